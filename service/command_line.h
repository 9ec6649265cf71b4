// The command line of OrvexSvc: the first "-" or "/" is looked for, and the rest of the line
// after it is compared, ignoring case and as a whole, with the keywords "Unreg", "Proxy" and
// "Service"; when it matches none, the search goes on from the next "-" or "/". The line is the
// program's arguments joined by single spaces (the program's own path is not part of it).
#pragma once

#include <string>
#include <string_view>

namespace orvex {

enum class CommandKeyword { kNone, kUnreg, kProxy, kService };

CommandKeyword ParseCommandLine(std::string_view line);

// The arguments (argv[1] on) joined by single spaces.
std::string JoinArguments(int argc, const char* const* argv);

}  // namespace orvex
