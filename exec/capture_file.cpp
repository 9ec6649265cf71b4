#include "exec/capture_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file.h"

namespace orvex {
namespace {

// The header as a printf format. N counts this text as written (placeholders included), so
// that N exceeds the formatted header by at least 20 bytes and a read of N bytes from the
// start of the file always covers the size field and the whole header.
constexpr char kHeaderFormat[] =
    "\r\n"
    "**********************************************************************\r\n"
    "*  Orvex Job Information \r\n"
    "**********************************************************************\r\n"
    "*  Name:         %s \r\n"
    "*  Credentials:  %s \r\n"
    "*  AppName:      %s \r\n"
    "*  Parameters:   %s \r\n"
    "*  Working Dir:  %s \r\n"
    "*  Keystrokes:   %s \r\n"
    "*  Start:        %d%02d%02d - %02d:%02d:%02d         \r\n"
    "*  Stop:         YYYYMMDD - 00:00:00                 \r\n"
    "*  ExitCode:     XXXXXXXXXX                          \r\n"
    "**********************************************************************\r\n";
constexpr size_t kHeaderFormatLength = sizeof kHeaderFormat - 1;
static_assert(kHeaderFormatLength == 542);

// The size field before the header: N while the run lasts, four blanks after close-out.
constexpr size_t kSizeFieldBytes = 4;
constexpr std::string_view kClosedSizeField = "    ";

// N above this is refused at creation and taken for damage at close-out. The six texts are
// bounded far below it by the job's own limits.
constexpr uint32_t kMaxHeaderBytes = 1u << 20;

// GetStdOut returns no more than this of a file; the text must fit, with room to spare, into
// one reply of the automation protocol.
constexpr size_t kMaxOutputBytes = size_t{32} << 20;
constexpr size_t kReadBlockBytes = size_t{64} << 10;

// A header field that close-out fills in: the label that precedes it on its line (line end of
// the previous line included) and its placeholder.
struct PatchField {
  std::string_view label;
  std::string_view placeholder;
};
constexpr PatchField kStopField{"\r\n*  Stop:         ", "YYYYMMDD - 00:00:00"};
constexpr PatchField kExitCodeField{"\r\n*  ExitCode:     ", "XXXXXXXXXX"};

constexpr bool InHeaderFormat(const PatchField& field) {
  const std::string_view format(kHeaderFormat, kHeaderFormatLength);
  const size_t at = format.find(field.label);
  return at != std::string_view::npos &&
         format.substr(at + field.label.size()).starts_with(field.placeholder);
}
static_assert(InHeaderFormat(kStopField) && InHeaderFormat(kExitCodeField));

// The calendar fields of `date`; an invalid date stands for day zero (1899-12-30 00:00).
LocalDateTime FieldsOf(OleDate date) { return date.ToLocal().value_or(LocalDateTime{}); }

// The bytes of `text` that %s prints: up to a NUL byte, which no text should hold.
size_t PrintedLength(const std::string& text) { return std::strlen(text.c_str()); }

std::string FormatHeader(const CaptureHeader& header) {
  const LocalDateTime start = FieldsOf(header.run_date);
  auto print = [&](char* out, size_t size) {
    return std::snprintf(out, size, kHeaderFormat, header.name.c_str(), header.account.c_str(),
                         header.application_name.c_str(), header.application_parameters.c_str(),
                         header.working_directory.c_str(), header.key_strokes.c_str(), start.year,
                         start.month, start.day, start.hour, start.minute, start.second);
  };
  std::string text(static_cast<size_t>(print(nullptr, 0)), '\0');
  print(text.data(), text.size() + 1);  // writes the terminating NUL into text's own
  return text;
}

void EncodeLittleEndian32(uint32_t value, char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t DecodeLittleEndian32(const char* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

// Where `field`'s placeholder starts in `buffer`, on the last line that carries it with its
// label; npos when there is none. The last such line is the header's own: a job's texts come
// before it, and the output that a read of N bytes takes in after the header (at most 17 bytes)
// is shorter than a label with its placeholder.
size_t FindPlaceholder(const std::string& buffer, const PatchField& field) {
  std::string line(field.label);
  line += field.placeholder;
  const size_t at = buffer.rfind(line);
  return at == std::string::npos ? at : at + field.label.size();
}

// Puts `value`, padded with blanks or cut to the placeholder's width so that the file's length
// never changes, in place of `field`'s placeholder at `at`.
void Fill(std::string& buffer, size_t at, const PatchField& field, std::string_view value) {
  std::string padded(value.substr(0, field.placeholder.size()));
  padded.resize(field.placeholder.size(), ' ');
  buffer.replace(at, padded.size(), padded);
}

}  // namespace

std::string CaptureFilePath(const std::string& folder, OleDate run_date, int32_t job_id) {
  const LocalDateTime t = FieldsOf(run_date);
  char name[96];
  std::snprintf(name, sizeof name, "%d%02d%02d%02d%02d-%ld.orvxlog", t.year, t.month, t.day, t.hour,
                t.minute, static_cast<long>(job_id));
  return folder + name;
}

Result<UniqueFd> CreateCaptureFile(const std::string& path, const CaptureHeader& header) {
  const uint64_t n = kHeaderFormatLength + PrintedLength(header.name) +
                     PrintedLength(header.account) + PrintedLength(header.application_name) +
                     PrintedLength(header.application_parameters) +
                     PrintedLength(header.working_directory) + PrintedLength(header.key_strokes);
  if (n > kMaxHeaderBytes) {
    return Status::Error("capture header of " + std::to_string(n) + " bytes for " + path +
                         " is longer than " + std::to_string(kMaxHeaderBytes));
  }
  Result<UniqueFd> fd = CreateReplacingFile(path, 0600);
  if (!fd.ok()) return fd;
  std::string bytes(kSizeFieldBytes, '\0');
  EncodeLittleEndian32(static_cast<uint32_t>(n), bytes.data());
  bytes += FormatHeader(header);
  // A header that cannot be written is no reason to run the job without its output: the
  // process may still have room to write, and close-out leaves a header it cannot find alone.
  WriteAll(fd->get(), bytes).IgnoreError();
  return fd;
}

Status PatchCaptureHeader(int fd, OleDate exit_time, uint32_t exit_code) {
  const Status synced = SyncFileData(fd);
  Result<FileInfo> info = StatFile(fd);
  if (!info.ok()) return info.status();
  char size_field[kSizeFieldBytes];
  Result<size_t> got = ReadAt(fd, size_field, sizeof size_field, 0);
  if (!got.ok()) return got.status();
  if (*got < sizeof size_field) return Status::Error("capture file shorter than its size field");
  // The N bytes cover the header and a few bytes of output; a file with no output ends
  // before them.
  const uint32_t n = DecodeLittleEndian32(size_field);
  if (n < kSizeFieldBytes || n > kMaxHeaderBytes) {
    return Status::Error("capture file header size " + std::to_string(n) + " out of range");
  }
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(n, info->size)), '\0');
  got = ReadAt(fd, buffer.data(), buffer.size(), 0);
  if (!got.ok()) return got.status();
  buffer.resize(*got);
  // A header without both placeholder lines was never written whole, or was closed out already
  // (its four blanks read as an N far above the limit, so it does not even get here).
  const size_t stop_at = FindPlaceholder(buffer, kStopField);
  const size_t exit_code_at = FindPlaceholder(buffer, kExitCodeField);
  if (stop_at == std::string::npos || exit_code_at == std::string::npos) {
    return Status::Error("capture file holds no header to close out");
  }

  buffer.replace(0, kClosedSizeField.size(), kClosedSizeField);
  if (const auto t = exit_time.ToLocal()) {
    char stop[64];
    std::snprintf(stop, sizeof stop, "%d%02d%02d - %02d:%02d:%02d", t->year, t->month, t->day,
                  t->hour, t->minute, t->second);
    Fill(buffer, stop_at, kStopField, stop);
  }
  char code[16];
  std::snprintf(code, sizeof code, "%-10lu", static_cast<unsigned long>(exit_code));
  Fill(buffer, exit_code_at, kExitCodeField, code);
  if (Status s = WriteAllAt(fd, buffer, 0); !s.ok()) return s;
  return synced;
}

Result<std::string> ReadCapturedOutput(const std::string& path) {
  Result<UniqueFd> fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.ok()) return fd.status();
  std::string text;
  std::string block(kReadBlockBytes, '\0');
  uint64_t offset = kSizeFieldBytes;
  while (text.size() < kMaxOutputBytes) {
    const size_t want = std::min(block.size(), kMaxOutputBytes - text.size());
    Result<size_t> got = ReadAt(fd->get(), block.data(), want, offset);
    if (!got.ok()) return got.status();
    const std::string_view read(block.data(), *got);
    const size_t nul = read.find('\0');
    text += read.substr(0, nul);
    if (nul != std::string_view::npos || *got < want) break;
    offset += *got;
  }
  return text;
}

}  // namespace orvex
