// Looking at the files a job's command names before its process is started: whether a path
// exists and what it is, and where a program name without "/" is found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace orvex {

struct PathProbe {
  enum class Kind {
    kMissing,      // no such file (ENOENT)
    kUnreachable,  // it cannot be looked at: sys_errno says why (ENOTDIR, ELOOP, EACCES, ...)
    kFolder,
    kFile,  // anything else that exists
  };
  Kind kind = Kind::kMissing;
  bool executable = false;  // a regular file with an execute bit (for anyone)
  int sys_errno = 0;        // kMissing and kUnreachable only
};

// What `path` names, following symbolic links. A relative path is taken from `folder` (where
// the job's process will run), or from this process's folder when `folder` is empty.
PathProbe ProbePath(const std::string& path, const std::string& folder = "");

// Whether `path` itself (its last component) is a symbolic link.
bool IsSymbolicLink(const std::string& path);

// `path` made absolute with every symbolic link resolved; fails with the errno of realpath(3)
// (ENOENT for a link whose target does not exist, ELOOP for a cycle).
Result<std::string> ResolvedPath(const std::string& path);

// Whether the file at `path` (relative ones from `folder`, as for ProbePath) starts with "#!":
// a script for an interpreter. False when it cannot be read.
bool StartsWithInterpreterLine(const std::string& path, const std::string& folder = "");

// The first "<folder>/<name>" that is an executable regular file, for the folders of
// `search_path` (a PATH value, folders separated by ":") in order. Only absolute folders are
// searched: an empty or relative entry would name the service's own folder, which means nothing
// to a job. nullopt when there is none, or when `name` is empty or holds a "/".
std::optional<std::string> FindInSearchPath(std::string_view name, std::string_view search_path);

// Where the program `name` is: a name with "/" is itself when it names a file other than a
// folder (relative ones from `folder`, as for ProbePath); a name without one is looked up with
// FindInSearchPath. nullopt when it is not found.
std::optional<std::string> LocateProgram(const std::string& name, std::string_view search_path,
                                         const std::string& folder = "");

}  // namespace orvex
