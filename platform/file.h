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
// Opens an existing regular file, never through a symbolic link at `path` (ELOOP) and never a
// folder, FIFO, socket or device (EINVAL; a FIFO is not waited on): for files in a folder that
// others might plant names in.
Result<UniqueFd> OpenRegularFile(const std::string& path, int flags);
// Creates a new, empty regular file at `path` with exactly `mode` (whatever the umask), open
// read-write. A regular file of that name is removed first, so nothing of it carries over: not
// its owner or mode, and not its contents as seen through its other hard links. A symbolic link
// at `path` is never followed (ELOOP) and any other kind of file is refused (EEXIST).
Result<UniqueFd> CreateReplacingFile(const std::string& path, mode_t mode);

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
// Writes all of `data` at `offset`, retrying short writes; the file position does not move.
Status WriteAllAt(int fd, std::string_view data, uint64_t offset);

// Copies the first `length` bytes of `from` (read from offset 0) to the current position of
// `to`; fails with ENODATA when `from` is shorter.
Status CopyBytes(int from, int to, uint64_t length);

Status SyncFile(int fd);
// fdatasync: the data, and the metadata needed to read it back, reach the disk.
Status SyncFileData(int fd);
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
