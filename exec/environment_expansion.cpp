// "%NAME%" references and the job's environment block (declared in launch_command.h).
//
// A reference is the text between two "%": when the name is defined it is replaced by the value
// and scanning goes on after the closing "%"; an undefined or empty name is kept with both "%"
// and scanning also goes on after the second one, so "%UNSET%PATH%" stays as it is and "%%"
// stays "%%". A "%" without a partner stays. Values are not expanded again.
#include <cstddef>

#include "exec/launch_command.h"

namespace orvex {
namespace {

// The longest expansion kept. A longer result (a large variable referenced many times) counts
// as a failed expansion and the text stays unexpanded, as with a failed expansion elsewhere;
// 1 MiB is well above what one argument or a whole environment may hold on Linux.
constexpr size_t kMaxExpandedLength = 1 << 20;

}  // namespace

std::string ExpandEnvironmentReferences(std::string_view text,
                                        const EnvironmentLookup& environment) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (!name.empty()) value = environment(name);
    if (value) {
      out.append(*value);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    if (out.size() > kMaxExpandedLength) return std::string(text);
    i = close + 1;
  }
  return out;
}

// Each line is expanded on its own, so a value holding a line feed stays inside its entry
// instead of adding entries of its own.
std::vector<std::string> JobEnvironment(std::string_view block,
                                        const EnvironmentLookup& environment) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    std::string entry = ExpandEnvironmentReferences(line, environment);
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace orvex
