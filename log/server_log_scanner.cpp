/*
 * Reads the log's records in file order through one reusable window buffer. Next reads the 4-byte
 * length at offset_ through ReadLength. For a record larger than a block, it first checks the
 * field lengths with small direct reads, then fills the window with the whole record and decodes
 * it. Skip advances by the length field alone. A failure stores its defect or file-error cause and
 * returns without moving offset_. Only success advances offset_ and records_.
 */
#include "server_log_scanner.h"

#include <algorithm>
#include <new>

#include "platform/file.h"

namespace orvex {

using log_format::RecordDefect;

LogScanner::LogScanner(int fd, uint64_t file_length) : fd_(fd), file_length_(file_length) {}

// Stores the reason for defect() and returns the step, so callers can fail in one expression.
LogScanner::Step LogScanner::Damaged(RecordDefect defect) {
  defect_ = defect;
  return Step::kDamaged;
}

LogScanner::Step LogScanner::FileError(FileErrorCause cause) {
  cause_ = cause;
  return Step::kFileError;
}

LogScanner::Step LogScanner::Fill(uint64_t at, size_t n, std::string_view* out) {
  // A span wholly inside the current window is served without a read.
  if (at >= window_start_ && at + n <= window_start_ + window_length_) {
    *out = std::string_view(buffer_.data() + (at - window_start_), n);
    return Step::kRecord;
  }
  // At least one block, or n if larger, but never past the file's end. Example: file_length_ 100,
  // at 42, n 58 gives min(max(1 MiB, 58), 58) = 58.
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(std::max(kBlockSize, n), file_length_ - at));
  if (buffer_.size() < want) {
    try {
      // Clearing first leaves resize no old contents to copy, and shrink_to_fit asks the vector to
      // drop the old allocation before the new one is made.
      buffer_.clear();
      buffer_.shrink_to_fit();
      buffer_.resize(want);
    } catch (const std::bad_alloc&) {
      // The buffer no longer holds the old window, so a later Fill must not serve from it.
      window_length_ = 0;
      return Step::kNoMemory;
    }
  }
  window_start_ = at;
  // Empty until the read succeeds, so a failed read leaves no window claiming bytes at the new
  // start.
  window_length_ = 0;
  auto got = ReadAt(fd_, buffer_.data(), want, at);
  if (!got.ok()) return FileError(FileErrorCauseFromErrno(got.status().sys_errno()));
  window_length_ = *got;
  // The file was shorter than when the scan began.
  if (window_length_ < n) return FileError(FileErrorCause::kEndOfFile);
  *out = std::string_view(buffer_.data(), n);
  return Step::kRecord;
}

LogScanner::Step LogScanner::ReadLength(int32_t* length) {
  const uint64_t available = file_length_ - offset_;
  std::string_view head;
  // Near the end fewer than 4 bytes are read, and DecodeRecordLength also receives the bytes
  // available to judge them.
  if (Step s = Fill(offset_, static_cast<size_t>(std::min<uint64_t>(4, available)), &head);
      s != Step::kRecord) {
    return s;
  }
  if (RecordDefect d = log_format::DecodeRecordLength(head, available, length);
      d != RecordDefect::kNone) {
    return Damaged(d);
  }
  return Step::kRecord;
}

// Reads straight into the caller's storage, bypassing buffer_, so checking a large record does not
// grow the buffer.
LogScanner::Step LogScanner::ReadSmall(uint64_t at, char* out, size_t n) {
  auto got = ReadAt(fd_, out, n, at);
  if (!got.ok()) return FileError(FileErrorCauseFromErrno(got.status().sys_errno()));
  if (*got < n) return FileError(FileErrorCause::kEndOfFile);
  return Step::kRecord;
}

// Each field position is derived from the previous, already checked length. The buffer is grown to
// length only after all of them agree.
LogScanner::Step LogScanner::CheckLargeRecord(int32_t length) {
  using namespace log_format;
  char field[4];
  if (Step s = ReadSmall(offset_ + kNameLengthOffset, field, 4); s != Step::kRecord) return s;
  const int32_t n1 = GetInt32(field);
  if (RecordDefect d = CheckNameLength(length, n1); d != RecordDefect::kNone) return Damaged(d);
  const uint64_t n2_at = offset_ + kNameOffset + static_cast<uint64_t>(n1);
  if (Step s = ReadSmall(n2_at, field, 4); s != Step::kRecord) return s;
  const int32_t n2 = GetInt32(field);
  if (RecordDefect d = CheckMessageLength(length, n1, n2); d != RecordDefect::kNone) {
    return Damaged(d);
  }
  // Skips the 4-byte message-length field and the n2 message bytes.
  const uint64_t n3_at = n2_at + 4 + static_cast<uint64_t>(n2);
  if (Step s = ReadSmall(n3_at, field, 4); s != Step::kRecord) return s;
  const int32_t n3 = GetInt32(field);
  // Zero-filled so CheckTag sees defined bytes when the tag is not read.
  char tag[4] = {};
  // Only a record whose lengths add up holds the tag's 4 bytes at its end.
  if (n3 == kTagLength && kFixedPartSize + n1 + n2 + n3 == static_cast<uint64_t>(length)) {
    if (Step s = ReadSmall(n3_at + 4, tag, 4); s != Step::kRecord) return s;
  }
  if (RecordDefect d = CheckTag(length, n1, n2, n3, std::string_view(tag, 4));
      d != RecordDefect::kNone) {
    return Damaged(d);
  }
  return Step::kRecord;
}

LogScanner::Step LogScanner::Next() {
  if (offset_ >= file_length_) return Step::kEnd;
  int32_t length = 0;
  if (Step s = ReadLength(&length); s != Step::kRecord) return s;
  // Records up to one block fit the block-sized buffer and are checked by DecodeRecord alone.
  if (static_cast<size_t>(length) > kBlockSize) {
    if (Step s = CheckLargeRecord(length); s != Step::kRecord) return s;
  }
  std::string_view bytes;
  if (Step s = Fill(offset_, static_cast<size_t>(length), &bytes); s != Step::kRecord) return s;
  if (RecordDefect d = log_format::DecodeRecord(bytes, &record_); d != RecordDefect::kNone) {
    return Damaged(d);
  }
  // raw_ views buffer_, which the next Fill may overwrite or reallocate.
  raw_ = bytes;
  // Advanced only on success, so after any failure offset() names the first byte of the failing
  // record.
  offset_ += static_cast<uint64_t>(length);
  ++records_;
  return Step::kRecord;
}

// The body is neither read nor decoded, so defects inside it go unnoticed.
LogScanner::Step LogScanner::Skip() {
  if (offset_ >= file_length_) return Step::kEnd;
  int32_t length = 0;
  if (Step s = ReadLength(&length); s != Step::kRecord) return s;
  offset_ += static_cast<uint64_t>(length);
  ++records_;
  return Step::kRecord;
}

}  // namespace orvex
