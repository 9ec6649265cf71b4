// Default folders of the service's own state.
#pragma once

#include <string>

namespace orvex {

// systemd's STATE_DIRECTORY (its first entry) when set, else /var/lib/orvex for root, else
// $XDG_STATE_HOME/orvex (~/.local/state/orvex). No trailing slash.
std::string DefaultStateDirectory();

// The same without systemd's STATE_DIRECTORY: /var/lib/orvex for root, else $XDG_STATE_HOME/orvex
// (~/.local/state/orvex). For state that every program must find at one place however it was
// started (the registry). No trailing slash.
std::string StateDirectoryForUser();

// The system's temporary folder: TMPDIR when set and not empty, else /tmp. No trailing slash.
std::string TemporaryDirectory();

}  // namespace orvex
