// The users logged on to this computer, as the login accounting file (utmp) lists them.
#pragma once

#include <string>

namespace orvex {

// The number of USER_PROCESS entries of the utmp file at `path` whose process still exists.
// A missing or unreadable file counts 0.
int CountLoggedOnUsers(const std::string& path = "/var/run/utmp");

}  // namespace orvex
