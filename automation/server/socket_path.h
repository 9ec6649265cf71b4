// Where the local automation server listens.
#pragma once

#include <string>

namespace orvex {

// ORVEX_SOCKET when set and not empty; else /run/orvex/OrvexSvc.sock for root; else
// $XDG_RUNTIME_DIR/orvex/OrvexSvc.sock (/run/user/<uid>/orvex/OrvexSvc.sock when the variable
// is not set). Clients use the same rule to find the server.
std::string DefaultSocketPath();

}  // namespace orvex
