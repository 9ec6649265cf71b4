// Desktop entry files (*.desktop): the shortcuts of this platform and the applications of the
// desktop database. Only the [Desktop Entry] group's Exec= and Path= matter here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace orvex {

// Only this much of a desktop entry file is read; keys after it are not seen.
inline constexpr size_t kMaxDesktopEntryBytes = 64 * 1024;

struct DesktopEntry {
  std::optional<std::string> exec;  // Exec=, string escapes undone
  std::optional<std::string> path;  // Path= (the working folder), string escapes undone
};

// Reads the desktop entry at `file`. Fails with the errno of the open or read, or, with errno
// 0, when the file holds no [Desktop Entry] group.
Result<DesktopEntry> ReadDesktopEntry(const std::string& file);

// The words of an Exec= value. Words are separated by blanks; a part in double quotes keeps its
// blanks, a backslash in it escaping " ` $ and \ (any other backslash stays). Field codes are
// dropped: "%%" is "%", "%" and a letter (%f %F %u %U %i %c %k and the deprecated ones) vanish,
// and a word made only of field codes is no word at all; any other "%" stays. Fails when a
// double quote is never closed.
Result<std::vector<std::string>> SplitExecValue(std::string_view exec);

}  // namespace orvex
