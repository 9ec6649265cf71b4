/*
 * Turns a job's shortcut into the program, arguments and working folder to start. A symbolic link
 * is resolved first: a target not named like a shortcut is returned alone. Otherwise the file, or
 * the link's target, is read as a desktop entry. Its Exec= words give the program, which is
 * located through the search path and Path=, and the remaining arguments. Each failure returns a
 * fixed startup text with an errno-style code, or 0 when no system error applies.
 */
#include "exec/shortcut.h"

#include <cerrno>
#include <climits>

#include "exec/desktop_entry.h"
#include "exec/program_file.h"
#include "exec/shortcut_path.h"

namespace orvex {
namespace {

constexpr const char* kLoadFailed = "Job Startup Failure.  Unable to load LNK file.";
constexpr const char* kResolveFailed = "Job Startup Failure.  Unable to resolve LNK target.";
constexpr const char* kNoLinkPath = "Job Startup Failure.  Unable to get link path from LNK file.";
constexpr const char* kNoArguments = "Job Startup Failure.  Unable to get Arguments from LNK file.";
constexpr const char* kNoWorkingDir =
    "Job Startup Failure.  Unable to get WorkingDir from LNK file.";

LaunchCommandFailure Failure(const char* text, int error_code) {
  return LaunchCommandFailure{text, error_code};
}

}  // namespace

std::variant<ShortcutTarget, LaunchCommandFailure> ResolveShortcut(const std::string& shortcut,
                                                                   std::string_view search_path) {
  std::string entry_file = shortcut;
  if (IsSymbolicLink(shortcut)) {
    Result<std::string> target = ResolvedPath(shortcut);
    if (!target.ok()) return Failure(kResolveFailed, target.status().sys_errno());
    // A plain link target is returned without looking in the search path and without arguments or
    // folder.
    if (!NamesShortcut(*target)) return ShortcutTarget{*target, {}, ""};
    entry_file = *target;
  }
  Result<DesktopEntry> entry = ReadDesktopEntry(entry_file);
  if (!entry.ok()) return Failure(kLoadFailed, entry.status().sys_errno());
  if (!entry->exec) return Failure(kNoLinkPath, 0);
  Result<std::vector<std::string>> words = SplitExecValue(*entry->exec);
  if (!words.ok()) return Failure(kNoArguments, 0);
  // Exec= can parse to no words at all, for example when it holds only field codes; this counts as
  // a missing link path, not as bad arguments.
  if (words->empty()) return Failure(kNoLinkPath, 0);

  std::string folder = entry->path.value_or("");
  std::optional<std::string> program = LocateProgram(words->front(), search_path, folder);
  if (!program) return Failure(kResolveFailed, ENOENT);
  // PATH_MAX counts the terminating null, so a Path= of exactly PATH_MAX bytes is already refused.
  if (folder.size() >= PATH_MAX) return Failure(kNoWorkingDir, ENAMETOOLONG);
  // Only a Path= that probes as a regular file is refused; a Path= that does not exist passes.
  if (!folder.empty() && ProbePath(folder).kind == PathProbe::Kind::kFile) {
    return Failure(kNoWorkingDir, ENOTDIR);
  }
  // The first word is the program, so removing it leaves only the arguments.
  words->erase(words->begin());
  return ShortcutTarget{std::move(*program), std::move(*words), std::move(folder)};
}

}  // namespace orvex
