// Reaching the automation server of a named computer.
//
// The local computer (an empty name, ".", "localhost" or this machine's computer name, in any
// case) is reached through the server's Unix socket (DefaultSocketPath of
// automation/server/socket_path.h, the rule the server listens by).
// Any other computer is reached by running a transport command that joins its standard input
// and output to that computer's server socket: ORVEX_TRANSPORT when set, else the value
// TransportCommand (REG_SZ) under HKEY_LOCAL_MACHINE\SOFTWARE\Orvex, else
// "ssh -T -o BatchMode=yes -o ConnectTimeout=10 %s orvex-bridge". In the command "%s" stands
// for the host name (quoted for the shell) and "%%" for "%". The default gives up on a computer
// that does not answer the TCP connection within 10 seconds, instead of the system's minutes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "client/transport.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace orvex::client {

inline constexpr std::string_view kDefaultTransportCommand =
    "ssh -T -o BatchMode=yes -o ConnectTimeout=10 %s orvex-bridge";
inline constexpr std::string_view kClientKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvex";
inline constexpr std::string_view kTransportCommandValue = "TransportCommand";

// The name as it is used: blanks around it and a leading "\\" removed.
std::string NormalizeComputerName(std::string_view name);

// True for the names that mean this machine (after NormalizeComputerName).
bool IsLocalComputer(std::string_view name);

// True for a name that can be handed to the transport command: letters, digits and
// . - _ : @ [ ] (user@host and IPv6 addresses included), not starting with "-".
bool IsValidHostName(std::string_view host);

// The transport command with its placeholders: ORVEX_TRANSPORT, the registry value, or the
// default. Fails when the registry cannot be read.
Result<std::string> TransportCommandTemplate(const Registry& registry);

// `command_template` with "%s" replaced by `host` in single quotes and "%%" by "%".
std::string ExpandTransportCommand(std::string_view command_template, std::string_view host);

// Opens a connection to the server of `computer`. A remote name must pass IsValidHostName; the
// transport command is read from the registry under `registry_root` (Registry::DefaultRoot() when
// empty) and runs as `identity` when given (StartTransportCommand).
Result<std::shared_ptr<Connection>> ConnectToComputer(
    std::string_view computer, ConnectionOptions options = {},
    const std::string& registry_root = "",
    const std::optional<CommandIdentity>& identity = std::nullopt);

}  // namespace orvex::client
