/*
 * Calls objects on this server or on another computer's server through one interface. MemberCaller
 * holds either a local AutomationObject, called through the dispatcher, or a client::RemoteObject,
 * called through its connection. Both paths leave a failure's error text as the thread's error
 * information. To reach another computer, RemoteCall::Begin first works out the transport identity
 * (TransportIdentityOf) and then admits a remote operation. CreateInstanceOn then connects with
 * that identity and creates the object there. Remote objects handed to a client are wrapped in
 * ForwardingObject. Each forwarder's destructor passes its remote object to the single
 * RemoteReleaser thread, which drops the objects one at a time.
 */
#include "objects/remote_server.h"

#include <unistd.h>

#include <deque>
#include <thread>
#include <utility>

#include "automation/error_info.h"
#include "automation/server/dispatcher.h"
#include "automation/wire/messages.h"
#include "client/target_computer.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_accounts.h"

namespace orvex {
namespace {

// Any kind other than a property get or put is dispatched as a method call.
uint16_t DispatchFlags(MemberKind kind) {
  switch (kind) {
    case MemberKind::kPropertyGet:
      return wire::kDispatchPropertyGet;
    case MemberKind::kPropertyPut:
      return wire::kDispatchPropertyPut;
    default:
      return wire::kDispatchMethod;
  }
}

// The class whose default interface `remote` has, in this server's type library.
const ClassInfo* ClassOfInterface(std::string_view interface_name) {
  // Only classes marked as served by the service are considered. The first whose interface name
  // matches, ignoring case, is returned.
  for (const ClassInfo& c : OrvexTypeLibrary().classes()) {
    if (c.served_by_service && EqualsIgnoreCase(c.interface_name, interface_name)) return &c;
  }
  return nullptr;
}

// A value as this server can hand it on: objects of the other server become forwarders.
Variant ForClient(Variant value) {
  auto object = value.GetDispatch();
  // Non-object values, null objects and objects of this server are passed through unchanged.
  if (!object || !*object) return value;
  auto remote = std::dynamic_pointer_cast<client::RemoteObject>(*object);
  if (!remote) return value;
  // If the interface is not in this server's library, ToClient yields null and the client receives
  // a null object.
  return Variant::FromDispatch(MemberCaller(std::move(remote)).ToClient());
}

// Drops remote objects on its own thread (see ForwardingObject). It lives as long as the
// process: its thread may still be waiting when static objects are destroyed at exit.
class RemoteReleaser {
 public:
  static RemoteReleaser& Instance() {
    // The function-local static is created once, even with concurrent first calls, and that
    // creation starts the thread. The pointer is never deleted.
    static RemoteReleaser* const releaser = new RemoteReleaser();
    return *releaser;
  }

  void Hand(std::shared_ptr<client::RemoteObject> object) {
    {
      MutexLock guard(lock_);
      queue_.push_back(std::move(object));
    }
    // Notifying after the lock is released lets the woken thread take the lock at once.
    changed_.NotifyOne();
  }

 private:
  RemoteReleaser() {
    // The detached thread runs Run for the rest of the process.
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    MutexLock guard(lock_);
    for (;;) {
      while (queue_.empty()) changed_.Wait(lock_);
      std::shared_ptr<client::RemoteObject> object = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released while the object is dropped, so Hand can keep queuing while a slow
      // release waits for its transport command to end.
      guard.Unlock();
      object.reset();
      guard.Lock();
    }
  }

  Mutex lock_;
  CondVar changed_;
  std::deque<std::shared_ptr<client::RemoteObject>> queue_ GUARDED_BY(lock_);
};

}  // namespace

bool IsThisServer(const ObjectRuntime& runtime, std::string_view computer) {
  // Both names are compared after normalizing only the given one, so the runtime's computer_name
  // is taken as already normalized.
  return EqualsIgnoreCase(client::NormalizeComputerName(computer), runtime.computer_name());
}

MemberCaller::MemberCaller(std::shared_ptr<AutomationObject> local) : local_(std::move(local)) {}
MemberCaller::MemberCaller(std::shared_ptr<client::RemoteObject> remote)
    : remote_(std::move(remote)) {}

MemberCallResult MemberCaller::Call(std::string_view name, MemberKind kind,
                                    std::vector<Variant> inputs) const {
  MemberCallResult out;
  std::optional<ErrorInfo> error;
  if (remote_) {
    client::InvokeResult r = remote_->Invoke(name, kind, std::move(inputs));
    out.hr = r.hr;
    out.result = std::move(r.result);
    out.outputs = std::move(r.outputs);
    error = std::move(r.error);
  } else {
    const MemberInfo* member = nullptr;
    // If several members share the name, the last one of the requested kind is used.
    for (const MemberInfo* m : local_->interface_info().FindMembersByName(name)) {
      if (m->kind == kind) member = m;
    }
    if (member == nullptr) {
      // A missing member fails without setting error information.
      out.hr = DISP_E_MEMBERNOTFOUND;
      return out;
    }
    DispatchResult r;
    out.hr = Dispatch(*local_, member->dispid, DispatchFlags(kind), std::move(inputs), r);
    out.result = std::move(r.result);
    out.outputs = std::move(r.outputs);
    error = std::move(r.error);
  }
  // Error information is set only on failure, and only when the callee supplied any.
  if (Failed(out.hr) && error) SetErrorInfo(std::move(*error));
  return out;
}

std::shared_ptr<AutomationObject> MemberCaller::ToClient() const {
  if (local_) return local_;
  const ClassInfo* class_info = ClassOfInterface(remote_->interface_name());
  const InterfaceInfo* interface_info = remote_->interface_info();
  // A forwarder needs both the served class and the interface description. Without either, there
  // is no client-side object.
  if (class_info == nullptr || interface_info == nullptr) return nullptr;
  return std::make_shared<ForwardingObject>(*class_info, *interface_info, remote_);
}

Result<std::optional<client::CommandIdentity>> TransportIdentityOf(const CallContext* caller) {
  // No call context means the service's own work, which yields an empty identity and runs the
  // command as the service.
  if (caller == nullptr) return std::optional<client::CommandIdentity>();
  const std::optional<UserAccount> account = LookUpUser(caller->uid);
  // The same text is used when the lookup fails and when the account switch cannot be prepared, so
  // the caller never learns which.
  const std::string unknown = "The account of " + caller->account + " (uid " +
                              std::to_string(caller->uid) +
                              ") cannot be looked up, so no other computer can be reached on its "
                              "behalf.";
  if (!account) return Status::Error(unknown);
  client::CommandIdentity identity;
  // The service's own account needs no switch (and one that is not root could not make it).
  if (caller->uid != geteuid()) {
    Result<AccountSwitch> account_switch = AccountSwitchFor(account->name);
    if (!account_switch.ok()) return Status::Error(unknown);
    identity.account = std::move(*account_switch);
  }
  identity.environment = {
      "HOME=" + account->home,
      "USER=" + account->name,
      "LOGNAME=" + account->name,
      "SHELL=" + (account->shell.empty() ? std::string("/bin/sh") : account->shell),
      "PATH=/usr/local/bin:/usr/bin:/bin",
  };
  return std::optional<client::CommandIdentity>(std::move(identity));
}

Result<std::optional<RemoteCall>> RemoteCall::Begin(const ObjectRuntime& runtime,
                                                    std::string_view computer) {
  // This server needs neither an identity nor an admitted operation.
  if (IsThisServer(runtime, computer)) return std::optional<RemoteCall>();
  const CallContext* caller = CurrentCall();
  // The identity is checked before admission, so an unknown account never takes up a
  // remote-operation slot.
  Result<std::optional<client::CommandIdentity>> identity = TransportIdentityOf(caller);
  if (!identity.ok()) return identity.status();
  Result<RemoteOperation> operation = RemoteOperationGate::Default().Admit(caller);
  if (!operation.ok()) return operation.status();
  return std::optional<RemoteCall>(RemoteCall(std::move(*operation), std::move(*identity)));
}

HrOr<MemberCaller> CreateInstanceOn(ObjectRuntime& runtime, std::string_view computer,
                                    const ClassInfo& class_info, const RemoteCall* remote) {
  // The local path ignores `remote`.
  if (IsThisServer(runtime, computer)) {
    auto local = runtime.CreateInstance(class_info);
    if (!local.ok()) return HrError{local.hr()};
    return MemberCaller(std::move(local.value()));
  }
  // Another computer can be reached only inside a RemoteCall.
  if (remote == nullptr) return HrError{E_UNEXPECTED};
  client::ConnectionOptions options;
  options.client_name = "OrvexSvc";
  options.hello_timeout = kRemoteHelloTimeout;
  options.call_timeout = kRemoteCallTimeout;
  auto connection = client::ConnectToComputer(computer, options, "", remote->identity());
  // Any connection failure becomes E_FAIL, whatever its cause.
  if (!connection.ok()) return HrError{E_FAIL};
  client::CallResult created = connection.value()->CreateInstance(class_info.prog_id);
  if (Failed(created.hr)) return HrError{created.hr};
  auto object = created.object();
  // A successful creation that returns no object is still treated as a failure.
  if (!object) return HrError{E_FAIL};
  return MemberCaller(std::move(object));
}

ForwardingObject::ForwardingObject(const ClassInfo& class_info, const InterfaceInfo& interface_info,
                                   std::shared_ptr<client::RemoteObject> remote)
    : AutomationObject(class_info, interface_info), remote_(std::move(remote)) {}

// Handing the remote object off keeps the destructor from waiting on the connection's teardown,
// wherever the last reference is dropped.
ForwardingObject::~ForwardingObject() { RemoteReleaser::Instance().Hand(std::move(remote_)); }

HRESULT ForwardingObject::Invoke(const MemberInfo& member, InvokeArgs& args) {
  // Each call waits on the other computer, so it counts among the caller's remote operations.
  Result<RemoteOperation> operation = RemoteOperationGate::Default().Admit(CurrentCall());
  // A refused admission returns E_FAIL with the gate's text, without contacting the other
  // computer.
  if (!operation.ok()) return Fail(E_FAIL, operation.status().message());
  std::vector<Variant> inputs;
  for (size_t i = 0; i < args.input_count(); ++i) inputs.push_back(args.Input(i));
  // Calls go by dispid, which works because the forwarder's interface is the one from this
  // server's library.
  client::InvokeResult r = remote_->Invoke(member.dispid, member.kind, std::move(inputs));
  // Outputs and the result pass through ForClient, so objects of the other server that a call
  // returns are also forwarded.
  for (size_t i = 0; i < r.outputs.size(); ++i)
    args.SetOutput(i, ForClient(std::move(r.outputs[i])));
  args.SetResult(ForClient(std::move(r.result)));
  if (Failed(r.hr) && r.error) SetErrorInfo(std::move(*r.error));
  return r.hr;
}

}  // namespace orvex
