/*
 * Finds a keyword after a dash or slash in the joined argument line, and joins argv into that
 * line.
 */
#include "command_line.h"

#include "platform/text.h"

namespace orvex {

CommandKeyword ParseCommandLine(std::string_view line) {
  size_t pos = line.find_first_of("-/");
  while (pos != std::string_view::npos) {
    const std::string_view rest = line.substr(pos + 1);
    // The whole rest must match, so "-Service foo" or "/unregister" gives kNone unless a later
    // dash or slash starts an exact match.
    if (EqualsIgnoreCase(rest, "Unreg")) return CommandKeyword::kUnreg;
    if (EqualsIgnoreCase(rest, "Proxy")) return CommandKeyword::kProxy;
    if (EqualsIgnoreCase(rest, "Service")) return CommandKeyword::kService;
    pos = line.find_first_of("-/", pos + 1);
  }
  return CommandKeyword::kNone;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace orvex
