// The environment of this process, as "NAME=value" entries in the order the C library keeps
// them. Entries without "=" (which execve permits) are returned as they are.
#pragma once

#include <string>
#include <vector>

namespace orvex {

std::vector<std::string> ProcessEnvironment();

}  // namespace orvex
