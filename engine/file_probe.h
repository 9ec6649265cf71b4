// Looking for the files that pulse a file-presence event.
//
// A presence pattern is a path whose last component may hold the wildcards `*` (any run of
// characters, a leading dot included) and `?` (one character); every other character, and the
// whole folder part, is taken literally. Every entry of the folder whose name matches counts,
// files, folders and symbolic links alike, except "." and "..". The probe streams through the
// folder, so a folder with any number of entries is examined in constant memory.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_error.h"
#include "platform/ole_date.h"

namespace orvex {

struct FileMatch {
  std::string_view name;  // the entry's name; valid only during the visit
  OleDate last_write;     // local time; invalid when the time cannot be represented
};

class FileProbe {
 public:
  using Visitor = std::function<void(const FileMatch&)>;

  virtual ~FileProbe() = default;

  // Calls `visit` for every entry that matches `pattern`, in the folder's enumeration order.
  // Finding nothing is not an error, whatever the reason (missing or unreadable folder, empty
  // pattern). Returns the cause when the last-write time of a matching entry cannot be read;
  // the enumeration stops there, so an error always means that a match exists.
  virtual std::optional<FileErrorCause> ForEachMatch(std::string_view pattern,
                                                     const Visitor& visit) const = 0;
};

// The probe over the local file system. Last-write times are the entries' own modification
// times (a symbolic link's, not its target's), read as instants of `clock` so that files age
// at the clock's pace, and given in local time. An entry that disappears between being listed
// and being examined is skipped. Thread-safe; `clock` must outlive the probe.
class LocalFileProbe : public FileProbe {
 public:
  explicit LocalFileProbe(const Clock& clock) : clock_(clock) {}

  std::optional<FileErrorCause> ForEachMatch(std::string_view pattern,
                                             const Visitor& visit) const override;

 private:
  const Clock& clock_;
};

}  // namespace orvex
