// The server log's record layout, in one place.
//
// The file is a plain concatenation of records, oldest first, with no file header. Integers are
// little-endian, doubles are IEEE 754 in little-endian byte order, and there is no padding.
// Offsets are from the start of the record:
//
//   offset      size  field
//   0           4     record length (int32): every byte of the record, 50 + N1 + N2 + N3
//   4           8     log time: OLE date (double), local time at which the record was written
//   12          4     log time status (int32): 0 = valid
//   16          8     run time: OLE date supplied by the writer
//   24          4     run time status (int32): always written as 0
//   28          2     object kind (int16): 1 Event, 2 Alert, 4 Resource, 8 Job, 16 JobQueue
//   30          4     object ID (int32)
//   34          4     log flags (int32)
//   38          4     N1 (int32): byte length of the object name field
//   42          N1    object name: UTF-8, NUL-terminated (N1 = byte length + 1)
//   42+N1       4     N2 (int32): byte length of the message field
//   46+N1       N2    message: UTF-8, NUL-terminated (N2 = byte length + 1)
//   46+N1+N2    4     N3 (int32): byte length of the tag field, always 4
//   50+N1+N2    4     tag "GAP\0": the record's end mark
//
// A record is well formed when every length agrees with the others and with the bytes that the
// file holds; DecodeRecord checks each length before it is used, so a damaged file can never
// make a reader run past a record or allocate more than the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::log_format {

inline constexpr size_t kLengthOffset = 0;
inline constexpr size_t kLogTimeOffset = 4;
inline constexpr size_t kLogTimeStatusOffset = 12;
inline constexpr size_t kRunTimeOffset = 16;
inline constexpr size_t kRunTimeStatusOffset = 24;
inline constexpr size_t kKindOffset = 28;
inline constexpr size_t kObjectIdOffset = 30;
inline constexpr size_t kFlagsOffset = 34;
inline constexpr size_t kNameLengthOffset = 38;
inline constexpr size_t kNameOffset = 42;
// Every byte of a record except the name, message and tag fields.
inline constexpr size_t kFixedPartSize = 50;
inline constexpr int32_t kTagLength = 4;
inline constexpr std::string_view kTag{"GAP\0", 4};
// The smallest well-formed record: empty name and message (one NUL each) and the tag.
inline constexpr size_t kMinRecordSize = kFixedPartSize + 1 + 1 + kTagLength;
inline constexpr int32_t kStatusValid = 0;

// The fixed-size fields of a record.
struct RecordHeader {
  double log_time = 0.0;  // OLE date
  int32_t log_time_status = kStatusValid;
  double run_time = 0.0;  // OLE date
  int32_t run_time_status = kStatusValid;
  int16_t kind = 0;
  int32_t object_id = 0;
  int32_t flags = 0;
};

// One record; the texts point into the bytes it was decoded from (or is encoded from).
struct RecordView {
  RecordHeader header;
  std::string_view name;
  std::string_view message;
};

// Why bytes are not a well-formed record.
enum class RecordDefect {
  kNone,
  kTruncatedLength,  // fewer than 4 bytes left for the record length
  kPastEnd,          // the record length runs past the end of the file
  kShortLength,      // record length below the fixed part of 50 bytes
  kLogTimeStatus,    // log time status is not 0
  kRunTimeStatus,    // run time status is not 0
  kNameLength,       // N1 negative or past the record
  kMessageLength,    // N2 negative or past the record
  kTagLength,        // N3 is not 4
  kLengthMismatch,   // 50 + N1 + N2 + N3 differs from the record length
  kBadTag,           // the tag is not "GAP\0"
};

// A short English description of a defect, for reports and documentation.
const char* RecordDefectText(RecordDefect defect);

// True for defects that mean the file simply ends inside its last record (a torn tail after a
// crash or a copy cut short), as opposed to bytes that were overwritten.
bool IsTornTail(RecordDefect defect);

// The text as it is stored: up to its first NUL, since the field is NUL-terminated.
std::string_view StoredText(std::string_view text);

// The encoded size of a record with these texts (each cut at its first NUL), or nullopt when
// the record would not fit the 32-bit record length.
std::optional<size_t> EncodedRecordSize(std::string_view name, std::string_view message);

// Appends the encoded record to `out`. The record's size must have been accepted by
// EncodedRecordSize.
void AppendRecord(const RecordView& record, std::string* out);

// Reads the record length from `head`, the first min(4, available) bytes of a record that has
// `available` bytes left before the end of the file: kNone with *length set when the length is
// at least kFixedPartSize and the record fits in `available`.
RecordDefect DecodeRecordLength(std::string_view head, uint64_t available, int32_t* length);

// Decodes exactly one record; `bytes` must be the record length's worth of bytes as accepted by
// DecodeRecordLength (at least kFixedPartSize). On kNone, *out refers into `bytes`.
RecordDefect DecodeRecord(std::string_view bytes, RecordView* out);

// The length checks of DecodeRecord one field at a time, for a record of `length` bytes (as
// accepted by DecodeRecordLength), so that a reader can check a large record's structure from a
// few small reads before it reads the whole record.
RecordDefect CheckNameLength(int32_t length, int32_t n1);
RecordDefect CheckMessageLength(int32_t length, int32_t n1, int32_t n2);
// `tag` is the 4 bytes at offset 50 + N1 + N2 when the record holds them (else anything).
RecordDefect CheckTag(int32_t length, int32_t n1, int32_t n2, int32_t n3, std::string_view tag);

// Little-endian fields.
void PutInt16(char* p, int16_t v);
void PutInt32(char* p, int32_t v);
void PutDouble(char* p, double v);
int16_t GetInt16(const char* p);
int32_t GetInt32(const char* p);
double GetDouble(const char* p);

}  // namespace orvex::log_format
