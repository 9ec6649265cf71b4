// The file operations of the service (server log, object store, registry), with errno turned
// into a Status in this one place. Every descriptor is opened close-on-exec, so that job
// processes started by the service never inherit the files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace orvex {

// open(2) with O_CLOEXEC added; `mode` applies when O_CREAT creates the file.
Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0);

struct FileInfo {
  uint64_t size = 0;
  mode_t mode = 0;  // permission bits only
};
Result<FileInfo> StatFile(int fd);

// Reads up to `n` bytes at `offset`, retrying short reads; fewer than `n` only at end of file.
Result<size_t> ReadAt(int fd, char* buffer, size_t n, uint64_t offset);
// Writes all of `data` at the file's current position (the end, for O_APPEND), retrying short
// writes. Normally this is a single write(2) call.
Status WriteAll(int fd, std::string_view data);

// Copies the first `length` bytes of `from` (read from offset 0) to the current position of
// `to`; fails with ENODATA when `from` is shorter.
Status CopyBytes(int from, int to, uint64_t length);

Status SyncFile(int fd);
Status TruncateFile(int fd, uint64_t size);
Status ChangeMode(int fd, mode_t mode);
// Takes an exclusive advisory lock (flock) without waiting; fails with EWOULDBLOCK while another
// open file holds it (the server log takes it so that two services never share one log).
Status LockExclusive(int fd);

Status RenameFile(const std::string& from, const std::string& to);
// A second name for an existing file; fails with EEXIST rather than replacing `to`.
Status LinkFile(const std::string& from, const std::string& to);
// fsync of the folder holding `path`, so that a rename or creation in it survives power loss.
Status SyncParentFolder(const std::string& path);

// Keeps a damaged file as it is: copies `path`, synced, to a new file
// "<path>.damaged-YYYYMMDDhhmmss" (the process clock's local time), or with "-2", "-3", ...
// appended when that name is taken, never over an existing file; then syncs the folder. The copy
// gets `mode`. Returns the copy's name.
Result<std::string> KeepDamagedCopy(const std::string& path, mode_t mode);

}  // namespace orvex
