#include "engine/file_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/unique_fd.h"

namespace orvex {
namespace {

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != name.npos; }

// The fnmatch pattern that treats only `*` and `?` as special: brackets and backslashes of a
// file name are escaped so that they match themselves.
std::string ToFnmatchPattern(std::string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (const char c : name) {
    if (c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A file time as an instant; nullopt when it lies outside the range a TimePoint can hold.
std::optional<TimePoint> FileTimeToTimePoint(const timespec& ts) {
  using std::chrono::duration_cast;
  constexpr auto kLimit =
      duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 1;
  if (ts.tv_sec > kLimit || ts.tv_sec < -kLimit) return std::nullopt;
  return TimePoint(duration_cast<TimePoint::duration>(std::chrono::seconds(ts.tv_sec)) +
                   duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ts.tv_nsec)));
}

// Errors of a look-up that mean the entry is not there (any more).
bool IsAbsent(int sys_errno) {
  return sys_errno == ENOENT || sys_errno == ENOTDIR || sys_errno == ENAMETOOLONG;
}

enum class Examined { kVisited, kAbsent, kFailed };

// Reads the last-write time of the entry `name` of the open folder and visits it.
Examined Examine(int folder_fd, const char* name, const Clock& clock,
                 const FileProbe::Visitor& visit, FileErrorCause* cause) {
  struct stat st {};
  if (fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (IsAbsent(err)) return Examined::kAbsent;
    *cause = FileErrorCauseFromErrno(err);
    return Examined::kFailed;
  }
  const std::optional<TimePoint> written = FileTimeToTimePoint(st.st_mtim);
  visit(FileMatch{
      name, written ? OleDate::FromTimePoint(clock.FromRealTime(*written)) : OleDate::Invalid()});
  return Examined::kVisited;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::optional<FileErrorCause> LocalFileProbe::ForEachMatch(std::string_view pattern,
                                                           const Visitor& visit) const {
  // A name cannot hold a NUL byte; such a pattern would otherwise be cut short by the C calls.
  if (pattern.find('\0') != pattern.npos) return std::nullopt;
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == pattern.npos ? std::string(".")
                             : slash == 0          ? std::string("/")
                                                   : std::string(pattern.substr(0, slash));
  const std::string name(slash == pattern.npos ? pattern : pattern.substr(slash + 1));
  if (name.empty()) return std::nullopt;

  Result<UniqueFd> opened = OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (!opened.ok()) return std::nullopt;
  UniqueFd folder_fd = std::move(*opened);
  FileErrorCause cause = FileErrorCause::kNone;

  if (!HasWildcard(name)) {
    // A plain name matches at most the one entry of that name: look it up directly instead of
    // listing the folder.
    if (name == "." || name == "..") return std::nullopt;
    if (Examine(folder_fd.get(), name.c_str(), clock_, visit, &cause) == Examined::kFailed) {
      return cause;
    }
    return std::nullopt;
  }

  std::unique_ptr<DIR, DirCloser> dir(fdopendir(folder_fd.get()));
  if (!dir) return std::nullopt;
  folder_fd.release();  // now owned by `dir`
  const std::string fn_pattern = ToFnmatchPattern(name);
  // A read error ends the listing like its end does: the entries seen so far were all there was.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    if (fnmatch(fn_pattern.c_str(), entry->d_name, 0) != 0) continue;
    if (Examine(dirfd(dir.get()), entry->d_name, clock_, visit, &cause) == Examined::kFailed) {
      return cause;
    }
  }
  return std::nullopt;
}

}  // namespace orvex
