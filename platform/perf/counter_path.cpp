/*
 * Turns a CounterPath into its path text and back. MakeCounterPath refuses parts that hold a
 * character reserved for their position, then joins them. ParseCounterPath takes the counter after
 * the last backslash and the instance between the first '(' and a ')' that ends the middle part,
 * so any text it accepts is rebuilt exactly by MakeCounterPath.
 */
#include "platform/perf/counter_path.h"

#include <algorithm>

namespace orvex {
namespace {

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool Holds(std::string_view text, std::string_view reserved) {
  return text.find_first_of(reserved) != std::string_view::npos;
}

Status Invalid(std::string_view why) {
  return Status::Error("Invalid counter path: " + std::string(why));
}

}  // namespace

Result<std::string> MakeCounterPath(const CounterPath& path) {
  if (path.object.empty()) return Invalid("the object name is empty");
  if (path.counter.empty()) return Invalid("the counter name is empty");
  if (Holds(path.machine, "\\")) return Invalid("the machine name holds a backslash");
  if (Holds(path.object, "\\()")) return Invalid("the object name holds '\\', '(' or ')'");
  if (Holds(path.counter, "\\")) return Invalid("the counter name holds a backslash");
  for (std::string_view part : {std::string_view(path.machine), std::string_view(path.object),
                                std::string_view(path.instance), std::string_view(path.counter)}) {
    if (HasControlCharacter(part)) return Invalid("a name holds a control character");
  }
  std::string text;
  if (!path.machine.empty()) text = "\\\\" + path.machine;
  text += "\\" + path.object;
  if (!path.instance.empty()) text += "(" + path.instance + ")";
  text += "\\" + path.counter;
  // The length is checked on the joined text because the separators add to it: machine "HOST",
  // object "Memory" and counter "Pages/sec" join to 23 bytes.
  if (text.size() > kMaxCounterPathLength) return Invalid("the path is too long");
  return text;
}

Result<CounterPath> ParseCounterPath(std::string_view text) {
  if (text.size() > kMaxCounterPathLength) return Invalid("the path is too long");
  if (HasControlCharacter(text)) return Invalid("the path holds a control character");
  if (text.empty() || text.front() != '\\') return Invalid("the path must begin with '\\'");

  CounterPath path;
  std::string_view rest = text;
  // A second leading backslash marks a machine part, which runs to the next backslash; text that
  // begins with three backslashes fails below as an empty machine.
  if (rest.size() >= 2 && rest[1] == '\\') {
    rest.remove_prefix(2);
    const size_t end = rest.find('\\');
    if (end == std::string_view::npos) return Invalid("nothing follows the machine name");
    if (end == 0) return Invalid("the machine name is empty");
    path.machine = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // In both branches rest now starts with a backslash: either the text's first character or the
  // one found after the machine.
  rest.remove_prefix(1);  // the backslash before the object

  // Splitting at the last backslash lets an instance hold backslashes, which works only because a
  // counter name may hold none.
  const size_t last = rest.rfind('\\');
  if (last == std::string_view::npos) return Invalid("the counter name is missing");
  path.counter = std::string(rest.substr(last + 1));
  if (path.counter.empty()) return Invalid("the counter name is empty");
  std::string_view middle = rest.substr(0, last);

  // The first '(' starts the instance, so the instance may hold more parentheses; for
  // "LogicalDisk(/mnt/a (1)\b)" open is 11 and the instance is "/mnt/a (1)\b".
  const size_t open = middle.find('(');
  if (open == std::string_view::npos) {
    if (Holds(middle, "\\)")) return Invalid("the object name holds '\\' or ')'");
    path.object = std::string(middle);
  } else {
    // middle is not empty here because it holds '('. A last character other than ')', as in
    // "O(x)y", means text follows the instance.
    if (middle.back() != ')') return Invalid("the instance name is not closed by ')'");
    path.object = std::string(middle.substr(0, open));
    if (Holds(path.object, "\\)")) return Invalid("the object name holds '\\' or ')'");
    // open < middle.size() - 1 because middle ends with ')' after the '('.
    path.instance = std::string(middle.substr(open + 1, middle.size() - open - 2));
    if (path.instance.empty()) return Invalid("the instance name is empty");
  }
  if (path.object.empty()) return Invalid("the object name is empty");
  return path;
}

}  // namespace orvex
