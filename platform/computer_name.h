// The name of this computer as the system shows and compares it.
#pragma once

#include <string>

namespace orvex {

// The short host name (up to the first '.') in upper case, at most 31 characters; empty when
// the system has none. Account domains, the server's answer to a client and the client's test
// for "this machine" all use this one form.
std::string LocalComputerName();

}  // namespace orvex
