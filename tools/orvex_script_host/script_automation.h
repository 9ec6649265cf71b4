// What a script's ActiveXObject (JScript) and Orvex::Automation->new (Perl) stand on: objects
// of the local Orvex server, created by ProgID and called by member name.
//
// The connection is opened on the first Create, over the server's local socket, from this
// process, so the server sees the script's own account as the caller. Calls are late bound
// through the type library: a member is called as a method when the object's interface has a
// method of that name, else read as a property; a write is a property put. Every failure
// comes back as an HRESULT with the text a script shows for it: the server's error
// description when it gave one, else the HRESULT's name. Used by one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "client/connection.h"
#include "client/remote_object.h"

namespace orvex::script_host {

struct AutomationResult {
  HRESULT hr = S_OK;
  std::string error;  // what a script's exception says when hr failed
  Variant value;      // the retval, or the first output of a member without one
};

class ScriptAutomation {
 public:
  // `socket_path`: the server socket; empty for DefaultSocketPath().
  explicit ScriptAutomation(std::string socket_path) : socket_path_(std::move(socket_path)) {}
  ~ScriptAutomation() { Close(); }
  ScriptAutomation(const ScriptAutomation&) = delete;
  ScriptAutomation& operator=(const ScriptAutomation&) = delete;

  // Creates an instance of the class named by `prog_id` (or a CLSID); value holds the object.
  AutomationResult Create(std::string_view prog_id);

  // How `name` is used when it is read (obj.Name, obj.Name(...)): kMethod or kPropertyGet;
  // nullopt when the object's interface has no member of that name to read or call.
  static std::optional<MemberKind> ReadKind(const client::RemoteObject& object,
                                            std::string_view name);
  // True when the interface has a property put of that name.
  static bool CanWrite(const client::RemoteObject& object, std::string_view name);

  // Calls member `name` of `object` as `kind` with `args` (in declared order).
  AutomationResult Invoke(client::RemoteObject& object, std::string_view name, MemberKind kind,
                          std::vector<Variant> args);

  // Ends the connection (every object the script still holds is released with it).
  void Close();

 private:
  const std::string socket_path_;
  std::shared_ptr<client::Connection> connection_;
};

// The text of a failed call: the description of `error`, else the HRESULT's name and number.
std::string FailureText(HRESULT hr, const std::optional<ErrorInfo>& error);

}  // namespace orvex::script_host
