// Reaching a server by computer name from inside the service: this server itself, or another
// computer through the client library's transport (what CloneEx and a multiple attach on an
// object whose Home is elsewhere do).
//
// A MemberCaller invokes members of one object by name, whether the object lives here (through
// the dispatcher, with the current caller's identity) or on the other server (through its
// connection, as the account the transport logs in with). A ForwardingObject hands an object of
// another server to this server's client: each call is passed on and its outcome returned.
// Events of such an object are not forwarded.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "objects/object_runtime.h"
#include "automation/server/automation_object.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "client/remote_object.h"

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

// Creates an instance of the class `class_info` on `computer`: in this process when it is this
// server, else on that computer's server. Fails with the creation's HRESULT.
HrOr<MemberCaller> CreateInstanceOn(ObjectRuntime& runtime, std::string_view computer,
                                    const ClassInfo& class_info);

class ForwardingObject : public AutomationObject {
 public:
  // `remote`'s interface must be in this server's type library (the interface of `class_info`).
  ForwardingObject(const ClassInfo& class_info, const InterfaceInfo& interface_info,
                   std::shared_ptr<client::RemoteObject> remote);
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

 private:
  const std::shared_ptr<client::RemoteObject> remote_;
};

}  // namespace orvex
