// The local computer's name as the service shows and compares it.
#pragma once

#include <string>

namespace orvex {

// The short host name (up to the first dot) in upper case, at most 31 characters; empty when
// the system has none.
std::string LocalComputerName();

// The host name as the system has it (gethostname, at most 127 bytes), for greeting mail
// servers; empty when the system has none.
std::string LocalHostName();

}  // namespace orvex
