/*
 * Wraps POSIX file calls so that each failure comes back as a Status carrying errno and a
 * description of the call. OpenFile is where descriptors are opened: it adds O_CLOEXEC and retries
 * EINTR, and the other openers build on it. CreateReplacingFile alternates an exclusive create
 * with unlinking a regular file of that name. KeepDamagedCopy chains CopyToNewFile (OpenFile,
 * StatFile, CopyBytes over ReadAt and WriteAll, SyncFile) with SyncParentFolder, so both the copy
 * and its name reach the disk.
 */
#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"

namespace orvex {
namespace {

// How many "-N" names KeepDamagedCopy tries before it gives up.
constexpr int kMaxAsideNames = 100;
// How often CreateReplacingFile removes a name that another process keeps creating again.
constexpr int kMaxReplaceAttempts = 8;

// Gives a 14-digit local stamp, year through seconds. When the clock's time cannot be converted,
// fourteen zeros keep the name the same shape.
std::string AsideStamp() {
  const auto t = ProcessClock().NowOle().ToLocal();
  if (!t) return "00000000000000";
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t->year, t->month, t->day, t->hour,
                t->minute, t->second);
  return stamp;
}

// Copies the whole of `from` to a new file `to`, synced; fails with EEXIST when `to` exists.
Status CopyToNewFile(const std::string& from, const std::string& to, mode_t mode) {
  auto src = OpenFile(from, O_RDONLY);
  if (!src.ok()) return src.status();
  // The size is taken once at the start; if the source shrinks during the copy, CopyBytes fails
  // with ENODATA.
  auto info = StatFile(src->get());
  if (!info.ok()) return info.status();
  // O_EXCL makes a taken name fail with EEXIST, which KeepDamagedCopy reads as a signal to try the
  // next name.
  auto dst = OpenFile(to, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!dst.ok()) return dst.status();
  Status s = CopyBytes(src->get(), dst->get(), info->size);
  if (s.ok()) s = SyncFile(dst->get());
  // Close's status is kept, so a failure at close is returned like any other.
  if (s.ok()) s = dst->Close();
  return s;
}

}  // namespace

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is added to whatever flags the caller passes, and an open interrupted by a signal
    // is tried again.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::FromErrno("open " + path, errno);
  return UniqueFd(fd);
}

Result<UniqueFd> OpenRegularFile(const std::string& path, int flags) {
  // O_NONBLOCK so that opening a FIFO never waits for a writer; it is dropped again below.
  Result<UniqueFd> fd = OpenFile(path, flags | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.ok()) return fd;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Status::FromErrno("fstat " + path, errno);
  // fstat on the opened descriptor checks the file actually opened, not whatever the name may
  // point to later.
  if (!S_ISREG(st.st_mode)) {
    return Status::FromErrno("open " + path + " (not a regular file)", EINVAL);
  }
  // A caller's own O_NONBLOCK is kept; only the flag added above is cleared, so later reads block
  // or not as the caller asked.
  if ((flags & O_NONBLOCK) == 0) {
    const int status_flags = ::fcntl(fd->get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(fd->get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
      return Status::FromErrno("fcntl " + path, errno);
    }
  }
  return fd;
}

Result<UniqueFd> CreateReplacingFile(const std::string& path, mode_t mode) {
  // Up to eight rounds of create, inspect and unlink; a name recreated by someone else every round
  // ends in the EEXIST below.
  for (int attempt = 0; attempt < kMaxReplaceAttempts; ++attempt) {
    // O_EXCL never follows a symbolic link and never opens what was there before.
    Result<UniqueFd> fd = OpenFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd.ok()) {
      if (Status s = ChangeMode(fd->get(), mode); !s.ok()) return s;  // the umask may narrow it
      return fd;
    }
    // Only EEXIST leads to removal; any other open failure is returned as it is.
    if (fd.status().sys_errno() != EEXIST) return fd;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return Status::FromErrno("lstat " + path, errno);
    }
    // lstat looks at the name itself, so a symbolic link there is refused with ELOOP instead of
    // being removed or followed.
    if (S_ISLNK(st.st_mode)) {
      return Status::FromErrno("create " + path + " (a symbolic link has that name)", ELOOP);
    }
    if (!S_ISREG(st.st_mode)) {
      return Status::FromErrno("create " + path + " (not a regular file)", EEXIST);
    }
    // ENOENT from unlink means the name vanished meanwhile, and the next round simply tries the
    // create again.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Status::FromErrno("unlink " + path, errno);
    }
  }
  return Status::FromErrno("create " + path + " (the name keeps coming back)", EEXIST);
}

Result<FileInfo> StatFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::FromErrno("fstat", errno);
  // Masking with 07777 drops the file-type bits and keeps permission, setuid, setgid and sticky
  // bits.
  return FileInfo{static_cast<uint64_t>(st.st_size), st.st_mode & 07777};
}

Result<size_t> ReadAt(int fd, char* buffer, size_t n, uint64_t offset) {
  size_t done = 0;
  // Each pread resumes at offset plus bytes done. EINTR is retried, and a return of 0 is end of
  // file, ending the loop with a short count.
  while (done < n) {
    const ssize_t r = ::pread(fd, buffer + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("pread", errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("write", errno);
    }
    // A short write leaves the remainder in data for the next round.
    data.remove_prefix(static_cast<size_t>(w));
  }
  return Status::Ok();
}

Status WriteAllAt(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t w = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("pwrite", errno);
    }
    data.remove_prefix(static_cast<size_t>(w));
    // The offset is advanced by hand because pwrite leaves the descriptor's position alone.
    offset += static_cast<uint64_t>(w);
  }
  return Status::Ok();
}

Status CopyBytes(int from, int to, uint64_t length) {
  constexpr size_t kBlock = 1 << 20;
  // The buffer holds min(1 MiB, length) bytes. For example, 2.5 MiB copies in blocks of 1, 1 and
  // 0.5 MiB, and length 0 allocates nothing and runs no rounds.
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(kBlock, length)), '\0');
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    // Reads come from offset done of from regardless of its file position, while writes go to the
    // current position of to.
    auto got = ReadAt(from, buffer.data(), n, done);
    if (!got.ok()) return got.status();
    // A short read means from ended before length bytes were copied.
    if (*got < n) return Status::FromErrno("copy: source ends early", ENODATA);
    if (Status s = WriteAll(to, std::string_view(buffer.data(), n)); !s.ok()) return s;
    done += n;
  }
  return Status::Ok();
}

Status SyncFile(int fd) {
  if (::fsync(fd) != 0) return Status::FromErrno("fsync", errno);
  return Status::Ok();
}

Status SyncFileData(int fd) {
  if (::fdatasync(fd) != 0) return Status::FromErrno("fdatasync", errno);
  return Status::Ok();
}

Status TruncateFile(int fd, uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return Status::FromErrno("ftruncate", errno);
  return Status::Ok();
}

Status ChangeMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return Status::FromErrno("fchmod", errno);
  return Status::Ok();
}

Status LockExclusive(int fd) {
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Status::FromErrno("flock", errno);
  return Status::Ok();
}

Status RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Status::FromErrno("rename " + from + " to " + to, errno);
  }
  return Status::Ok();
}

Status LinkFile(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return Status::FromErrno("link " + from + " to " + to, errno);
  }
  return Status::Ok();
}

Status SyncParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Takes everything before the last slash: "a/b/c" gives "a/b", "/x" gives "/", and a bare "x"
  // gives ".".
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  auto dir = OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (!dir.ok()) return dir.status();
  return SyncFile(dir->get());
}

Result<std::string> KeepDamagedCopy(const std::string& path, mode_t mode) {
  const std::string base = path + ".damaged-" + AsideStamp();
  std::string aside;
  // Seeded with EEXIST so the loop runs at least once. It goes on only while a name is taken, so
  // any other failure stops it at once.
  Status kept = Status::FromErrno("keep damaged file", EEXIST);
  for (int i = 1; i <= kMaxAsideNames && kept.sys_errno() == EEXIST; ++i) {
    // Names run base, base-2, up to base-100; once all 100 are taken, the last EEXIST is returned.
    aside = i == 1 ? base : base + "-" + std::to_string(i);
    kept = CopyToNewFile(path, aside, mode);
  }
  if (!kept.ok()) return kept;
  // Syncing the folder makes the new name, not only the copied data, survive power loss.
  if (Status s = SyncParentFolder(aside); !s.ok()) return s;
  return aside;
}

}  // namespace orvex
