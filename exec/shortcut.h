// What a job's shortcut starts: a desktop entry file (its Exec= program and arguments, its Path=
// folder) or a symbolic link (its target, no arguments, no folder). A symbolic link whose
// resolved target is itself named like a shortcut (see shortcut_path.h) is read as that desktop
// entry, so a link to an installed application's entry starts the application.
//
// The failures, each with the job's startup failure text:
// - the file cannot be opened or read, or is no desktop entry: "Unable to load LNK file."
// - a link whose target does not exist, or an Exec= program that is not found (a name without
//   "/" is searched in PATH; a relative one is taken from Path=): "Unable to resolve LNK target."
// - no Exec=, or one without any word: "Unable to get link path from LNK file."
// - an Exec= whose double quotes are not balanced: "Unable to get Arguments from LNK file."
// - a Path= longer than a path may be (PATH_MAX), or naming a file that is not a folder:
//   "Unable to get WorkingDir from LNK file." A Path= that does not exist (yet) is kept: the
//   process's start fails on it then, with its own error.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exec/launch_command.h"

namespace orvex {

struct ShortcutTarget {
  std::string program;                 // the link's target or the Exec= program as found
  std::vector<std::string> arguments;  // Exec='s other words, field codes dropped
  std::string working_directory;       // Path=; empty when none
};

std::variant<ShortcutTarget, LaunchCommandFailure> ResolveShortcut(const std::string& shortcut,
                                                                   std::string_view search_path);

}  // namespace orvex
