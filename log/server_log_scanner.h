// Sequential reading of a server log file, oldest record first.
//
// The scanner reads the file through one buffer in large blocks and hands out each record as a
// view into that buffer. Every length is checked against the file length taken when the scan
// began before anything is read or allocated: a damaged record ends the scan with the offset of
// its first byte, so a caller knows exactly how much of the file is intact. The buffer grows
// beyond its block size only for a record whose field lengths were first found to agree with
// each other, and never beyond the file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "log/server_log_format.h"
#include "platform/file_error.h"

namespace orvex {

class LogScanner {
 public:
  enum class Step {
    kRecord,     // a well-formed record; see record() and raw()
    kEnd,        // the file ends after the last record
    kDamaged,    // the record at offset() is not well formed; see defect()
    kFileError,  // reading failed; see cause()
    kNoMemory,   // the buffer for a large record could not be allocated
  };

  // Bytes read per block, and the buffer size for records up to that size.
  static constexpr size_t kBlockSize = 1 << 20;

  // Reads `fd` (not owned) from offset 0 up to `file_length`.
  LogScanner(int fd, uint64_t file_length);

  // Decodes the next record.
  Step Next();
  // Passes over the next record using its length field alone (for counting).
  Step Skip();

  // The last record returned by Next; valid until the next call.
  const log_format::RecordView& record() const { return record_; }
  // The bytes of the last record returned by Next; valid until the next call.
  std::string_view raw() const { return raw_; }
  // The start of the next record: after kDamaged, kFileError or kNoMemory the end of the intact
  // records.
  uint64_t offset() const { return offset_; }
  // Records passed so far.
  int64_t records() const { return records_; }
  log_format::RecordDefect defect() const { return defect_; }
  FileErrorCause cause() const { return cause_; }

 private:
  // Makes the `n` bytes at `at` available as *out; `n` must not run past the file length.
  Step Fill(uint64_t at, size_t n, std::string_view* out);
  // Reads the record length at offset_ into *length.
  Step ReadLength(int32_t* length);
  // Checks a record larger than one block by reading its length fields and tag alone.
  Step CheckLargeRecord(int32_t length);
  Step ReadSmall(uint64_t at, char* out, size_t n);
  Step Damaged(log_format::RecordDefect defect);
  Step FileError(FileErrorCause cause);

  const int fd_;
  const uint64_t file_length_;
  std::vector<char> buffer_;
  uint64_t window_start_ = 0;  // file offset of buffer_[0]
  size_t window_length_ = 0;   // valid bytes in buffer_
  uint64_t offset_ = 0;
  int64_t records_ = 0;
  log_format::RecordView record_;
  std::string_view raw_;
  log_format::RecordDefect defect_ = log_format::RecordDefect::kNone;
  FileErrorCause cause_ = FileErrorCause::kNone;
};

}  // namespace orvex
