/*
 * Reads the start of a text file, at most limit bytes, as whole lines.
 */
#include "exec/text_lines.h"

#include <fcntl.h>

#include <string_view>

#include "platform/file.h"

namespace orvex {

Result<std::vector<std::string>> ReadTextLines(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO with no writer.
  Result<UniqueFd> fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return fd.status();
  // One byte more than the bound tells a file of exactly `limit` bytes from a longer one.
  std::string text(limit + 1, '\0');
  Result<size_t> got = ReadAt(fd->get(), text.data(), text.size(), 0);
  if (!got.ok()) return got.status();
  text.resize(*got);
  // A longer file is cut back to its last complete line. With limit 5 and content ab, new line,
  // cdef, new line, the read gives 6 bytes, and the text is cut to ab and its new line. With no
  // new line in the kept part, nothing is returned.
  if (text.size() > limit) {
    text.resize(limit);
    const size_t last_feed = text.rfind('\n');
    text.resize(last_feed == std::string::npos ? 0 : last_feed + 1);
  }
  std::vector<std::string> lines;
  std::string_view rest = text;
  // A final new line adds no empty line, a last line without one is kept, empty lines between are
  // kept, and one trailing carriage return per line is removed.
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace orvex
