// Reaching a server by computer name from inside the service: this server itself, or another
// computer through the client library's transport (what CloneEx and a multiple attach on an
// object whose Home is elsewhere do).
//
// A MemberCaller invokes members of one object by name, whether the object lives here (through
// the dispatcher, with the current caller's identity) or on the other server (through its
// connection, as the account the transport logs in with). A ForwardingObject hands an object of
// another server to this server's client: each call is passed on and its outcome returned.
// Events of such an object are not forwarded.
//
// Another computer is reached on a client's behalf only within a RemoteCall: one of the bounded
// remote operations (automation/server/remote_operations.h), with the transport command run as
// the calling client (its uid, groups, HOME, USER, LOGNAME, SHELL and a plain PATH, from "/"),
// never as the service's account; work of the service itself (no call context) runs it as the
// service. Every connection the server opens to another computer waits at most
// kRemoteHelloTimeout for the greeting and kRemoteCallTimeout for each reply; past either the
// connection is lost and the transport command's whole process group ended.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "automation/server/automation_object.h"
#include "automation/server/call_context.h"
#include "automation/server/remote_operations.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "client/remote_object.h"
#include "client/transport.h"
#include "objects/object_runtime.h"
#include "platform/status.h"

namespace orvex {

// True when `computer` names this server: its computer name in any case, with the blanks and
// a leading "\\" that computer names may carry removed.
bool IsThisServer(const ObjectRuntime& runtime, std::string_view computer);

// The outcome of a call through a MemberCaller.
struct MemberCallResult {
  HRESULT hr = S_OK;
  Variant result;
  std::vector<Variant> outputs;
};

class MemberCaller {
 public:
  // An object of this server.
  explicit MemberCaller(std::shared_ptr<AutomationObject> local);
  // An object of another server.
  explicit MemberCaller(std::shared_ptr<client::RemoteObject> remote);

  // Calls the member `name` of kind `kind` with its inputs in declared order. A failure's
  // error text is left as the calling thread's error information.
  MemberCallResult Call(std::string_view name, MemberKind kind, std::vector<Variant> inputs) const;

  // The object as this server hands it to its client: the local object itself, or a forwarder.
  std::shared_ptr<AutomationObject> ToClient() const;

 private:
  std::shared_ptr<AutomationObject> local_;
  std::shared_ptr<client::RemoteObject> remote_;
};

inline constexpr std::chrono::seconds kRemoteHelloTimeout{30};
inline constexpr std::chrono::seconds kRemoteCallTimeout{60};

// The identity a transport command started for `caller` runs with: nullopt for the service's
// own work (no caller); else the caller's account and environment. Fails, with a text for the
// caller, when the caller's account cannot be looked up.
Result<std::optional<client::CommandIdentity>> TransportIdentityOf(const CallContext* caller);

// One operation of the current caller on another computer, from Begin to destruction. Used on
// the thread that began it.
class RemoteCall {
 public:
  // Nothing (nullopt) when `computer` is this server; else the admitted operation. Fails, with
  // the text to give the caller, when the caller or the server has too many operations on
  // other computers under way, or when the caller's account is unknown.
  static Result<std::optional<RemoteCall>> Begin(const ObjectRuntime& runtime,
                                                 std::string_view computer);

  const std::optional<client::CommandIdentity>& identity() const { return identity_; }

 private:
  RemoteCall(RemoteOperation operation, std::optional<client::CommandIdentity> identity)
      : operation_(std::move(operation)), identity_(std::move(identity)) {}

  RemoteOperation operation_;
  std::optional<client::CommandIdentity> identity_;
};

// Creates an instance of the class `class_info` on `computer`: in this process when it is this
// server, else on that computer's server within `remote` (required then). Fails with the
// creation's HRESULT.
HrOr<MemberCaller> CreateInstanceOn(ObjectRuntime& runtime, std::string_view computer,
                                    const ClassInfo& class_info, const RemoteCall* remote);

// The last reference to a connection to another server may be dropped anywhere, often on the
// server's I/O thread (a client's Release, a closing connection), and ending the connection
// waits for its transport command to exit (seconds, for one that lingers). So a
// ForwardingObject lets go of its remote object on a thread of its own, one connection after the
// other.
class ForwardingObject : public AutomationObject {
 public:
  // `remote`'s interface must be in this server's type library (the interface of `class_info`).
  ForwardingObject(const ClassInfo& class_info, const InterfaceInfo& interface_info,
                   std::shared_ptr<client::RemoteObject> remote);
  ~ForwardingObject() override;
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

 private:
  std::shared_ptr<client::RemoteObject> remote_;  // never null until destruction
};

}  // namespace orvex
