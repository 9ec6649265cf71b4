// Output capture files: one file per run of a non-interactive job with StdoutCapture, in the
// TemporaryStore folder, named after the run's minute and the job's ID
// ("YYYYMMDDhhmm-ID.orvxlog").
//
// Layout: 4 bytes N (unsigned 32-bit little-endian: the header template's length plus the
// lengths of the six texts, so that N bytes from offset 0 cover the whole header), then the
// header (CR LF lines: an empty line, a frame of 70 asterisks, "*  Orvex Job Information ",
// Name, Credentials, AppName, Parameters, Working Dir, Keystrokes, Start, and the placeholders
// "YYYYMMDD - 00:00:00" and "XXXXXXXXXX" for stop time and exit code), then the process's
// standard output and standard error as it wrote them. At close-out the first 4 bytes become
// four blanks and the placeholders are replaced in place by the stop time and the exit code
// ("%-10lu"), so the file's length never changes.
//
// The file is created with mode 0600 (the job's output may be private) and the process writes
// straight into it through its inherited descriptor; the service flushes it at close-out, not
// at every write. Names planted in the folder are never followed: a symbolic link, folder or
// FIFO at a capture file's name makes creating and reading it fail.
//
// Not thread-safe for one file: creation and close-out of a run happen under its job's lock;
// ReadCapturedOutput may run at any time and then sees the size field N and the placeholders.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ole_date.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace orvex {

// The capture file of job `job_id`'s run stamped `run_date` (its minute; seconds do not count)
// in `folder` (which ends in "/"). An invalid date stands for 1899-12-30 00:00.
std::string CaptureFilePath(const std::string& folder, OleDate run_date, int32_t job_id);

// The six texts of the header, in order, and the run's start.
struct CaptureHeader {
  std::string name;
  std::string account;
  std::string application_name;
  std::string application_parameters;
  std::string working_directory;
  std::string key_strokes;
  OleDate run_date;
};

// Creates (or replaces) the file at `path` and writes N and the header. The descriptor is
// positioned after the header, is close-on-exec, and becomes the process's standard output
// and error. A regular file of that name is replaced by a new one (nothing of its owner, mode
// or hard links carries over). Fails when the file cannot be created or N would exceed 1 MiB;
// a failed write of the header is ignored (the descriptor is returned all the same, and
// close-out then leaves the file unpatched).
Result<UniqueFd> CreateCaptureFile(const std::string& path, const CaptureHeader& header);

// Flushes the file and fills in the stop time (`exit_time`, local) and `exit_code`, within the
// N bytes read from its start: the size field becomes four blanks and each placeholder is
// replaced on the header's own "Stop:" and "ExitCode:" lines (a job text that happens to hold a
// placeholder is not touched). An invalid `exit_time` leaves the stop placeholder in place. A
// file whose N cannot be read or exceeds 1 MiB, or whose first N bytes lack either placeholder
// line (a header never written whole, or closed out already), is left as it is and an error
// returned. The caller still owns and closes `fd`.
Status PatchCaptureHeader(int fd, OleDate exit_time, uint32_t exit_code);

// What GetStdOut returns of the file at `path`: everything after the first 4 bytes, up to the
// first NUL byte and at most 32 MiB (the rest of a longer output is left out, so the text
// always fits one reply to a client). Fails when the file cannot be opened or read, or is not a
// regular file.
Result<std::string> ReadCapturedOutput(const std::string& path);

}  // namespace orvex
