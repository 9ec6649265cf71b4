/*
 * Answers questions about paths with stat, lstat, realpath and a two-byte read, and searches a
 * PATH-style list for a program. ProbePath is the shared check: FindInSearchPath uses its
 * executable flag and LocateProgram its kind. FromFolder joins relative paths to the job's folder
 * for the calls that take one.
 */
#include "exec/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file.h"

namespace orvex {
namespace {

// Absolute paths, empty paths and an empty folder leave the path unchanged; "bin/x" with folder
// "/w" gives "/w/bin/x".
std::string FromFolder(const std::string& path, const std::string& folder) {
  return path.empty() || path.front() == '/' || folder.empty() ? path : folder + "/" + path;
}

}  // namespace

PathProbe ProbePath(const std::string& path, const std::string& folder) {
  struct stat st {};
  // An empty path is reported as missing without a system call.
  if (path.empty()) return {PathProbe::Kind::kMissing, false, ENOENT};
  if (::stat(FromFolder(path, folder).c_str(), &st) != 0) {
    const int err = errno;
    return {err == ENOENT ? PathProbe::Kind::kMissing : PathProbe::Kind::kUnreachable, false, err};
  }
  if (S_ISDIR(st.st_mode)) return {PathProbe::Kind::kFolder, false, 0};
  // Devices, sockets and FIFOs are kFile too, but only a regular file with some execute bit is
  // executable.
  return {PathProbe::Kind::kFile, S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0, 0};
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::string> ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Status::FromErrno("realpath " + path, errno);
  std::string out(resolved);
  // realpath given nullptr returns a malloc'd buffer, freed here after the copy.
  std::free(resolved);
  return out;
}

bool StartsWithInterpreterLine(const std::string& path, const std::string& folder) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer.
  Result<UniqueFd> fd = OpenFile(FromFolder(path, folder), O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return false;
  char head[2] = {};
  Result<size_t> got = ReadAt(fd->get(), head, sizeof head, 0);
  // A file shorter than two bytes gives false.
  return got.ok() && *got == 2 && head[0] == '#' && head[1] == '!';
}

std::optional<std::string> FindInSearchPath(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (!search_path.empty()) {
    const size_t colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    search_path.remove_prefix(colon == std::string_view::npos ? search_path.size() : colon + 1);
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    // Avoids a doubled slash for entries such as "/usr/bin/".
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    if (ProbePath(candidate).executable) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> LocateProgram(const std::string& name, std::string_view search_path,
                                         const std::string& folder) {
  if (name.find('/') == std::string::npos) return FindInSearchPath(name, search_path);
  // A name with "/" need not be executable, only an existing non-folder.
  if (ProbePath(name, folder).kind == PathProbe::Kind::kFile) return name;
  return std::nullopt;
}

}  // namespace orvex
