/*
 * Decides how a named computer is reached. ConnectToComputer normalizes the name and sends local
 * names to the server's Unix socket. For any other name it checks the name, takes a command
 * template from the environment, the registry or the default, fills in the quoted host, and starts
 * the command as a pipe transport. Either transport then goes to Connection::Open. Each failure
 * becomes a Status whose message names the step that failed and the computer.
 */
#include "client/target_computer.h"

#include <cstdlib>

#include "automation/server/socket_path.h"
#include "client/transport.h"
#include "platform/computer_name.h"
#include "platform/text.h"

namespace orvex::client {
bool IsValidHostName(std::string_view host) {
  // The name is later passed through the shell and then to the command, and a leading "-" would
  // reach ssh as an option even inside quotes.
  if (host.empty() || host.front() == '-') return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '@' || c == '[' ||
                    c == ']';
    if (!ok) return false;
  }
  return true;
}

std::string NormalizeComputerName(std::string_view name) {
  // Example: "  \\SERVER1 " becomes "SERVER1"; only the first "\\" is removed.
  std::string s = TrimWhitespace(name);
  if (s.starts_with("\\\\")) s.erase(0, 2);
  return s;
}

bool IsLocalComputer(std::string_view name) {
  if (name.empty() || name == "." || EqualsIgnoreCase(name, "localhost")) return true;
  const std::string local = LocalComputerName();
  return !local.empty() && EqualsIgnoreCase(name, local);
}

Result<std::string> TransportCommandTemplate(const Registry& registry) {
  // An empty ORVEX_TRANSPORT counts as unset.
  if (const char* env = std::getenv("ORVEX_TRANSPORT"); env != nullptr && *env != '\0') {
    return std::string(env);
  }
  Result<std::optional<RegValue>> value = registry.GetValue(kClientKey, kTransportCommandValue);
  // A registry read error is returned as an error; it does not fall back to the default.
  if (!value.ok()) return value.status();
  if (value->has_value()) {
    const RegValue& v = **value;
    // A value of any other type, or an empty string, gives the default.
    if ((v.type == RegType::kSz || v.type == RegType::kExpandSz) && !v.text.empty()) {
      return v.text;
    }
  }
  return std::string(kDefaultTransportCommand);
}

std::string ExpandTransportCommand(std::string_view command_template, std::string_view host) {
  std::string quoted = "'";
  for (const char c : host) {
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so "it's" becomes
    // 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  quoted += "'";
  std::string out;
  for (size_t i = 0; i < command_template.size(); ++i) {
    // A "%" in the last position, or before any letter but s or %, is copied unchanged.
    if (command_template[i] == '%' && i + 1 < command_template.size()) {
      if (command_template[i + 1] == 's') {
        out += quoted;
        ++i;
        continue;
      }
      if (command_template[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += command_template[i];
  }
  return out;
}

Result<std::shared_ptr<Connection>> ConnectToComputer(
    std::string_view computer, ConnectionOptions options, const std::string& registry_root,
    const std::optional<CommandIdentity>& identity) {
  const std::string name = NormalizeComputerName(computer);
  // A local name skips the host-name check and the registry.
  if (IsLocalComputer(name)) {
    const std::string path = DefaultSocketPath();
    Result<std::unique_ptr<Transport>> transport = ConnectUnixSocket(path);
    if (!transport.ok()) {
      return Status::Error(
          "Cannot reach the Orvex server on this computer (is OrvexSvc "
          "running?): " +
          transport.status().message());
    }
    Result<std::shared_ptr<Connection>> connection =
        Connection::Open(std::move(*transport), std::move(options));
    if (!connection.ok()) {
      return Status::Error("The Orvex server on this computer did not accept the connection: " +
                           connection.status().message());
    }
    return connection;
  }
  if (!IsValidHostName(name)) {
    return Status::Error("'" + name + "' is not a valid computer name");
  }
  // The registry is opened only for remote names.
  const Registry registry(registry_root.empty() ? Registry::DefaultRoot() : registry_root);
  Result<std::string> command_template = TransportCommandTemplate(registry);
  if (!command_template.ok()) {
    return Status::Error("Cannot read the transport command for " + name + ": " +
                         command_template.status().message());
  }
  const std::string command = ExpandTransportCommand(*command_template, name);
  Result<std::unique_ptr<Transport>> transport = StartTransportCommand(command, identity);
  if (!transport.ok()) {
    // The message includes the expanded command so that the exact command that failed can be seen.
    return Status::Error("Cannot start the transport command for " + name + " (" + command +
                         "): " + transport.status().message());
  }
  Result<std::shared_ptr<Connection>> connection =
      Connection::Open(std::move(*transport), std::move(options));
  if (!connection.ok()) {
    return Status::Error("Cannot reach the Orvex server on " + name + ": " +
                         connection.status().message());
  }
  return connection;
}

}  // namespace orvex::client
