// Status reports to the service manager (systemd's notification protocol).
#pragma once

#include <string_view>

namespace orvex {

// Sends `state` (e.g. "READY=1\nSTATUS=Running") to the socket named by NOTIFY_SOCKET. Does
// nothing when the process was not started with one. Returns true when the message was sent.
bool NotifyServiceManager(std::string_view state);

}  // namespace orvex
