/*
 * Reads raw figures for the counters through plain system calls on paths prefixed with root_. It
 * returns the whole text of a regular file up to kMaxPerfFileSize bytes, a count of all-digit
 * folder entries up to kMaxPerfFolderEntries, and statvfs figures turned into bytes. Each call
 * opens and closes its own handles and keeps no state between calls.
 */
#include "platform/perf/perf_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/unique_fd.h"

namespace orvex {
namespace {

bool AllDigits(const char* name) {
  // An empty name is not a number.
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

}  // namespace

Result<std::string> RootedPerfSource::ReadFile(std::string_view path) const {
  const std::string full = root_ + std::string(path);
  // O_NONBLOCK: a FIFO or device in the file's place fails the read instead of blocking it.
  UniqueFd fd(open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return Status::FromErrno("cannot open " + full, errno);
  struct stat info {};
  // The check runs on the open descriptor, so the file examined is the file that is read.
  if (fstat(fd.get(), &info) != 0) return Status::FromErrno("cannot examine " + full, errno);
  if (!S_ISREG(info.st_mode)) return Status::Error(full + " is not a regular file");

  // Files of /proc report a size of 0, so the file is read until its end.
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return Status::FromErrno("cannot read " + full, errno);
    }
    if (n == 0) break;
    // The check comes before appending, so text never grows past the limit; a file of exactly
    // kMaxPerfFileSize bytes is accepted.
    if (text.size() + static_cast<size_t>(n) > kMaxPerfFileSize) {
      return Status::Error(full + " is larger than " + std::to_string(kMaxPerfFileSize) + " bytes");
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

Result<uint64_t> RootedPerfSource::CountNumericEntries(std::string_view folder) const {
  const std::string full = root_ + std::string(folder);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(full.c_str()), closedir);
  if (!dir) return Status::FromErrno("cannot list " + full, errno);
  uint64_t count = 0;
  while (const dirent* entry = readdir(dir.get())) {
    // Counting stops once kMaxPerfFolderEntries is reached, so a huge folder is never listed to
    // its end.
    if (AllDigits(entry->d_name) && ++count >= kMaxPerfFolderEntries) break;
  }
  return count;
}

Result<FileSystemSpace> RootedPerfSource::Space(std::string_view mount_point) const {
  const std::string full = root_ + std::string(mount_point);
  struct statvfs info {};
  if (statvfs(full.c_str(), &info) != 0) return Status::FromErrno("cannot examine " + full, errno);
  // f_blocks and f_bavail count units of f_frsize, or of f_bsize when f_frsize is 0. For example,
  // 1000 blocks of 4096 bytes give 4096000 total bytes.
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return FileSystemSpace{static_cast<uint64_t>(info.f_blocks) * unit,
                         static_cast<uint64_t>(info.f_bavail) * unit};
}

}  // namespace orvex
