/*
 * Connects script objects to the Orvex server. Create opens the connection on first use and keeps
 * it in connection_, so every object of a run shares it. ReadKind and CanWrite consult only the
 * object's type-library interface, which lets a caller pick a member kind before Invoke sends the
 * call. Each failure becomes an AutomationResult holding the HRESULT and FailureText's message.
 * Close drops the connection, so a later Create would connect again.
 */
#include "tools/orvex_script_host/script_automation.h"

#include <cinttypes>
#include <cstdio>

#include "automation/server/socket_path.h"
#include "client/transport.h"

namespace orvex::script_host {
namespace {

// Builds a failed result; value is left at its default, so callers use only hr and error.
AutomationResult Failure(HRESULT hr, std::string error) {
  AutomationResult result;
  result.hr = hr;
  result.error = std::move(error);
  return result;
}

}  // namespace

std::string FailureText(HRESULT hr, const std::optional<ErrorInfo>& error) {
  if (error && !error->description.empty()) return error->description;
  char hex[16];
  // Sixteen bytes hold "0x", eight uppercase hex digits and the terminator. If HResultName yields
  // exactly this hex text, the message reads "Automation error 0x…"; otherwise it reads "NAME
  // (0x…)".
  std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<uint32_t>(hr));
  const std::string name = HResultName(hr);
  return name == hex ? "Automation error " + name : name + " (" + hex + ")";
}

AutomationResult ScriptAutomation::Create(std::string_view prog_id) {
  // A failed transport or handshake leaves connection_ empty, so the next Create tries to connect
  // again.
  if (!connection_) {
    const std::string path = socket_path_.empty() ? DefaultSocketPath() : socket_path_;
    auto transport = client::ConnectUnixSocket(path);
    if (!transport.ok()) {
      return Failure(RPC_S_SERVER_UNAVAILABLE,
                     "Cannot reach the Orvex server: " + transport.status().message());
    }
    client::ConnectionOptions options;
    options.client_name = "orvex-script-host";
    auto connection = client::Connection::Open(std::move(*transport), options);
    if (!connection.ok()) {
      return Failure(RPC_S_SERVER_UNAVAILABLE,
                     "Cannot reach the Orvex server: " + connection.status().message());
    }
    connection_ = *connection;
  }
  client::CallResult created = connection_->CreateInstance(prog_id);
  if (Failed(created.hr)) return Failure(created.hr, FailureText(created.hr, created.error));
  AutomationResult result;
  result.value = std::move(created.result);
  return result;
}

std::optional<MemberKind> ScriptAutomation::ReadKind(const client::RemoteObject& object,
                                                     std::string_view name) {
  const InterfaceInfo* interface = object.interface_info();
  if (interface == nullptr) return std::nullopt;
  std::optional<MemberKind> kind;
  for (const MemberInfo* member : interface->FindMembersByName(name)) {
    // A method wins over a property of the same name and ends the scan; a property get is only
    // remembered in case no method follows.
    if (member->kind == MemberKind::kMethod) return MemberKind::kMethod;
    if (member->kind == MemberKind::kPropertyGet) kind = MemberKind::kPropertyGet;
  }
  return kind;
}

bool ScriptAutomation::CanWrite(const client::RemoteObject& object, std::string_view name) {
  const InterfaceInfo* interface = object.interface_info();
  if (interface == nullptr) return false;
  for (const MemberInfo* member : interface->FindMembersByName(name)) {
    if (member->kind == MemberKind::kPropertyPut) return true;
  }
  return false;
}

AutomationResult ScriptAutomation::Invoke(client::RemoteObject& object, std::string_view name,
                                          MemberKind kind, std::vector<Variant> args) {
  client::InvokeResult call = object.Invoke(name, kind, std::move(args));
  if (Failed(call.hr)) return Failure(call.hr, FailureText(call.hr, call.error));
  AutomationResult result;
  // A non-EMPTY retval is returned as is; only an EMPTY retval with outputs returns the first
  // output instead.
  if (call.result.vt() != VT_EMPTY || call.outputs.empty()) {
    result.value = std::move(call.result);
  } else {
    result.value = std::move(call.outputs.front());
  }
  return result;
}

void ScriptAutomation::Close() {
  if (connection_) connection_->Close();
  connection_.reset();
}

}  // namespace orvex::script_host
