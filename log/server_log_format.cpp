/*
 * Encodes and decodes single log records in the layout described in server_log_format.h, using
 * byte-wise little-endian helpers that do not depend on the host's endianness or alignment.
 * AppendRecord writes the fixed part, then two length-prefixed NUL-terminated texts, then the tag.
 * Decoding has two stages: DecodeRecordLength checks a record's length against the bytes left in
 * the file, then DecodeRecord checks each field in layout order and returns the first defect it
 * finds. The per-field checks are exposed, so a reader can validate a large record from a few
 * small reads using the same rules.
 */
#include "server_log_format.h"

#include <bit>
#include <cstring>
#include <limits>

namespace orvex::log_format {
namespace {

// Assembles the value byte by byte, so the result is the same on any host and needs no aligned
// pointer.
uint32_t LoadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void StoreU32(char* p, uint32_t v) {
  // Stores the lowest byte first.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

// Appends a length-prefixed, NUL-terminated text field.
void AppendText(std::string_view text, std::string* out) {
  char n[4];
  // The stored length counts the terminating NUL, so "copy" gets 5. The int32 cast relies on the
  // caller having passed the size through EncodedRecordSize.
  PutInt32(n, static_cast<int32_t>(text.size() + 1));
  out->append(n, 4);
  out->append(text);
  out->push_back('\0');
}

}  // namespace

void PutInt16(char* p, int16_t v) {
  // Shifting the unsigned form keeps negative values well defined: -2 becomes 0xFFFE, stored as FE
  // then FF.
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<char>(u);
  p[1] = static_cast<char>(u >> 8);
}

void PutInt32(char* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }

void PutDouble(char* p, double v) {
  // bit_cast gives the IEEE 754 bits, and the low 32 bits are written first to keep the whole
  // double little-endian.
  const auto u = std::bit_cast<uint64_t>(v);
  StoreU32(p, static_cast<uint32_t>(u));
  StoreU32(p + 4, static_cast<uint32_t>(u >> 32));
}

int16_t GetInt16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  // Going through uint16 and then int16 turns a stored FE FF back into -2.
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
}

int32_t GetInt32(const char* p) { return static_cast<int32_t>(LoadU32(p)); }

double GetDouble(const char* p) {
  const uint64_t u = static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4))
                                                             << 32;
  return std::bit_cast<double>(u);
}

// The return after the switch covers values outside the listed enumerators.
const char* RecordDefectText(RecordDefect defect) {
  switch (defect) {
    case RecordDefect::kNone:
      return "no defect";
    case RecordDefect::kTruncatedLength:
      return "the file ends inside a record length";
    case RecordDefect::kPastEnd:
      return "the record runs past the end of the file";
    case RecordDefect::kShortLength:
      return "the record length is below 50";
    case RecordDefect::kLogTimeStatus:
      return "the log time status is not 0";
    case RecordDefect::kRunTimeStatus:
      return "the run time status is not 0";
    case RecordDefect::kNameLength:
      return "the object name length does not fit the record";
    case RecordDefect::kMessageLength:
      return "the message length does not fit the record";
    case RecordDefect::kTagLength:
      return "the tag length is not 4";
    case RecordDefect::kLengthMismatch:
      return "the field lengths do not add up to the record length";
    case RecordDefect::kBadTag:
      return "the tag is not \"GAP\"";
  }
  return "unknown defect";
}

// kShortLength is deliberately absent: a length that is present but below 50 (for example,
// trailing zeros) counts as overwritten bytes, not a cut-off file.
bool IsTornTail(RecordDefect defect) {
  return defect == RecordDefect::kTruncatedLength || defect == RecordDefect::kPastEnd;
}

// A text with an embedded NUL is cut there ("a\0b" becomes "a"), so the written N1 or N2 agrees
// with where a reader finds the terminator.
std::string_view StoredText(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::optional<size_t> EncodedRecordSize(std::string_view name, std::string_view message) {
  // Summed in 64 bits so the comparison with the int32 limit holds for any text size. For example,
  // name "copy" with message "Job Running" gives 50 + 4 + 1 + 11 + 1 + 4 = 71.
  const uint64_t size = static_cast<uint64_t>(kFixedPartSize) + StoredText(name).size() + 1 +
                        StoredText(message).size() + 1 + kTagLength;
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  return static_cast<size_t>(size);
}

void AppendRecord(const RecordView& record, std::string* out) {
  const std::string_view name = StoredText(record.name);
  const std::string_view message = StoredText(record.message);
  // Recomputed without a limit check; it matches EncodedRecordSize's result, which the caller must
  // already have accepted.
  const size_t size = kFixedPartSize + name.size() + 1 + message.size() + 1 + kTagLength;
  const RecordHeader& h = record.header;
  // Holds offsets 0 to 37. N1 and everything after it are appended by AppendText and the tag code.
  char fixed[kNameLengthOffset];  // every field before the name's length
  PutInt32(fixed + kLengthOffset, static_cast<int32_t>(size));
  PutDouble(fixed + kLogTimeOffset, h.log_time);
  PutInt32(fixed + kLogTimeStatusOffset, h.log_time_status);
  PutDouble(fixed + kRunTimeOffset, h.run_time);
  PutInt32(fixed + kRunTimeStatusOffset, h.run_time_status);
  PutInt16(fixed + kKindOffset, h.kind);
  PutInt32(fixed + kObjectIdOffset, h.object_id);
  PutInt32(fixed + kFlagsOffset, h.flags);
  // Reserving the whole record once avoids regrowing the string for each of the appends below.
  out->reserve(out->size() + size);
  out->append(fixed, sizeof fixed);
  AppendText(name, out);
  AppendText(message, out);
  char n3[4];
  PutInt32(n3, kTagLength);
  out->append(n3, 4);
  out->append(kTag);
}

RecordDefect DecodeRecordLength(std::string_view head, uint64_t available, int32_t* length) {
  // A length needs 4 bytes both in the file and in the bytes actually read.
  if (available < 4 || head.size() < 4) return RecordDefect::kTruncatedLength;
  const int32_t n = GetInt32(head.data() + kLengthOffset);
  // Negative lengths fail here too, as kShortLength, before the unsigned comparison below.
  if (n < static_cast<int32_t>(kFixedPartSize)) return RecordDefect::kShortLength;
  // n is at least 50 at this point, so widening to uint64 is exact.
  if (static_cast<uint64_t>(n) > available) return RecordDefect::kPastEnd;
  *length = n;
  return RecordDefect::kNone;
}

RecordDefect CheckNameLength(int32_t length, int32_t n1) {
  // The name can use at most the record minus its 50 fixed bytes. Compared in int64, so a huge N1
  // cannot overflow. For a 71-byte record, N1 can be at most 21.
  if (n1 < 0 || static_cast<int64_t>(n1) > static_cast<int64_t>(length) - 50) {
    return RecordDefect::kNameLength;
  }
  return RecordDefect::kNone;
}

RecordDefect CheckMessageLength(int32_t length, int32_t n1, int32_t n2) {
  // The message gets what the name left: for a 71-byte record with N1 = 5, N2 can be at most 16.
  if (n2 < 0 || static_cast<int64_t>(n2) > static_cast<int64_t>(length) - 50 - n1) {
    return RecordDefect::kMessageLength;
  }
  return RecordDefect::kNone;
}

RecordDefect CheckTag(int32_t length, int32_t n1, int32_t n2, int32_t n3, std::string_view tag) {
  if (n3 != kTagLength) return RecordDefect::kTagLength;
  // Each length has already been bounded, but the sum is taken in int64 so that even a huge n3
  // cannot overflow it.
  if (static_cast<int64_t>(kFixedPartSize) + n1 + n2 + n3 != length) {
    return RecordDefect::kLengthMismatch;
  }
  if (tag != kTag) return RecordDefect::kBadTag;
  return RecordDefect::kNone;
}

RecordDefect DecodeRecord(std::string_view bytes, RecordView* out) {
  // Checked before any field is read, so every fixed offset below is inside `bytes`.
  if (bytes.size() < kFixedPartSize) return RecordDefect::kShortLength;
  const char* p = bytes.data();
  const int32_t length = GetInt32(p + kLengthOffset);
  // The record length must equal the bytes passed in exactly, which bounds every later offset.
  if (length < 0 || static_cast<size_t>(length) != bytes.size()) {
    return RecordDefect::kLengthMismatch;
  }
  RecordHeader h;
  h.log_time = GetDouble(p + kLogTimeOffset);
  h.log_time_status = GetInt32(p + kLogTimeStatusOffset);
  // Each status is checked as soon as it is read, so the defect returned follows the layout order.
  if (h.log_time_status != kStatusValid) return RecordDefect::kLogTimeStatus;
  h.run_time = GetDouble(p + kRunTimeOffset);
  h.run_time_status = GetInt32(p + kRunTimeStatusOffset);
  if (h.run_time_status != kStatusValid) return RecordDefect::kRunTimeStatus;
  h.kind = GetInt16(p + kKindOffset);
  h.object_id = GetInt32(p + kObjectIdOffset);
  h.flags = GetInt32(p + kFlagsOffset);

  const int32_t n1 = GetInt32(p + kNameLengthOffset);
  if (RecordDefect d = CheckNameLength(length, n1); d != RecordDefect::kNone) return d;
  // Because N1 ≤ length - 50, N2 at 42 + N1 ends at or before length - 4, so this read stays
  // inside the record.
  const size_t message_length_offset = kNameOffset + static_cast<size_t>(n1);
  const int32_t n2 = GetInt32(p + message_length_offset);
  if (RecordDefect d = CheckMessageLength(length, n1, n2); d != RecordDefect::kNone) return d;
  // Because N2 is at most length - 50 - N1, N3 starts at or before length - 4, so this read is in
  // range as well.
  const size_t tag_length_offset = message_length_offset + 4 + static_cast<size_t>(n2);
  const int32_t n3 = GetInt32(p + tag_length_offset);
  // The tag is only looked at once the lengths agree, which puts it inside the record.
  const size_t tag_offset = tag_length_offset + 4;
  // When the lengths agree, 50 + N1 + N2 equals the record length and the tag is the last 4 bytes.
  // Otherwise the empty view is never compared, because CheckTag reports kLengthMismatch first.
  const std::string_view tag =
      tag_offset + kTagLength == bytes.size() ? bytes.substr(tag_offset) : std::string_view();
  if (RecordDefect d = CheckTag(length, n1, n2, n3, tag); d != RecordDefect::kNone) return d;

  out->header = h;
  // StoredText drops the terminating NUL, and cuts a text short at any earlier NUL.
  out->name = StoredText(bytes.substr(kNameOffset, static_cast<size_t>(n1)));
  out->message = StoredText(bytes.substr(message_length_offset + 4, static_cast<size_t>(n2)));
  return RecordDefect::kNone;
}

}  // namespace orvex::log_format
