// Which application opens a document, by the desktop database: the document's MIME type from
// the file-name patterns of the shared MIME database, then that type's default application.
//
// The MIME type: every "<data dir>/mime/globs2" ("weight:type:pattern[:flags]" lines) is read,
// the data folders in order of precedence. Patterns without wildcards are tried first, then
// "*.ext"-style ones (a "*" followed by plain text), then any other; the first of these tiers
// with a match decides, by the highest weight, then the longest pattern, then the first seen.
// Matching ignores ASCII case unless the flags hold "cs". A "type:__NOGLOBS__" line drops the
// type's patterns from the folders after its own.
//
// The default application: the [Default Applications] entry of the type in
// "<config dir>/mimeapps.list" for each config folder, then "<data dir>/applications/
// mimeapps.list" for each data folder, then the [MIME Cache] entry of each
// "<data dir>/applications/mimeinfo.cache"; each entry lists desktop file IDs separated by ";".
// The first ID that names an installed desktop entry wins. An ID "vendor-app.desktop" is
// "<data dir>/applications/vendor-app.desktop" or, failing that, ".../vendor/app.desktop".
//
// Unreadable, missing or malformed files and lines are skipped. Only the first kMax*Bytes of
// each file are read (see text_lines.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

inline constexpr size_t kMaxMimeGlobsBytes = 1024 * 1024;
inline constexpr size_t kMaxMimeAppsListBytes = 64 * 1024;
inline constexpr size_t kMaxMimeInfoCacheBytes = 1024 * 1024;

// The MIME type of a file named `file_name` (its last path component); nullopt when no
// pattern matches.
std::optional<std::string> MimeTypeOfFileName(std::string_view file_name,
                                              const std::vector<std::string>& data_dirs);

// The path of the desktop entry of the default application for `mime_type`; nullopt when none
// is installed.
std::optional<std::string> DefaultApplicationEntry(std::string_view mime_type,
                                                   const std::vector<std::string>& data_dirs,
                                                   const std::vector<std::string>& config_dirs);

}  // namespace orvex
