// Reading the small text files of the desktop database (desktop entries, mimeapps.list,
// mimeinfo.cache, globs2) with a bound on what is read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/status.h"

namespace orvex {

// The lines of the first `limit` bytes of the file at `path`, without their line feeds and
// without a carriage return before one. When the file is longer, its line cut by the bound and
// everything after it are left out, so no partial line is ever seen. Opening never waits (a
// FIFO reads as empty). Fails with the errno of the open or the read (a folder fails with
// EISDIR).
Result<std::vector<std::string>> ReadTextLines(const std::string& path, size_t limit);

}  // namespace orvex
