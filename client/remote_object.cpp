/*
 * Implements late-bound calls on one server object. Each call is sent through the owning
 * Connection by DISPID. A name is first resolved to a DISPID in the type-library interface found
 * at construction. Failures found locally, such as an unknown name or the wrong member kind,
 * return without sending anything and set the thread's error information. Replies are copied into
 * InvokeResult together with the member that was called.
 */
#include "client/remote_object.h"

#include <utility>

#include "automation/wire/messages.h"
#include "platform/text.h"

namespace orvex::client {
namespace {

// The event interface of the class whose default interface is `interface_name`.
const InterfaceInfo* EventInterfaceOf(const TypeLibrary& library, std::string_view interface_name) {
  // Takes the first class whose default interface matches and that declares a source interface.
  // Null when none does or the library lacks that interface.
  for (const ClassInfo& c : library.classes()) {
    if (EqualsIgnoreCase(c.interface_name, interface_name) && !c.source_interface.empty()) {
      return library.FindInterface(c.source_interface);
    }
  }
  return nullptr;
}

// Anything other than a property get or put is sent as a method call.
uint16_t FlagsOf(MemberKind kind) {
  switch (kind) {
    case MemberKind::kPropertyGet:
      return wire::kDispatchPropertyGet;
    case MemberKind::kPropertyPut:
      return wire::kDispatchPropertyPut;
    case MemberKind::kMethod:
      break;
  }
  return wire::kDispatchMethod;
}

const char* KindText(MemberKind kind) {
  switch (kind) {
    case MemberKind::kPropertyGet:
      return "a readable property";
    case MemberKind::kPropertyPut:
      return "a writable property";
    case MemberKind::kMethod:
      break;
  }
  return "a method";
}

InvokeResult FromCall(CallResult call, const MemberInfo* member) {
  InvokeResult r;
  r.hr = call.hr;
  r.error = std::move(call.error);
  r.result = std::move(call.result);
  r.outputs = std::move(call.outputs);
  r.member = member;
  return r;
}

// A local failure gets no server reply to carry error information, so it sets the thread's error
// information here.
InvokeResult LocalFailure(HRESULT hr, std::string description, std::string_view interface_name) {
  InvokeResult r;
  r.hr = hr;
  r.error = ErrorInfo{std::move(description), std::string(kClientErrorSource),
                      std::string(interface_name)};
  SetErrorInfo(*r.error);
  return r;
}

}  // namespace

// Counts only out and in/out parameters. For params (in a, out b, inout c), i = 1 skips a, stops
// at b with i becoming 0, then returns c.
const ParamInfo* InvokeResult::OutputParam(size_t i) const {
  if (member == nullptr) return nullptr;
  for (const ParamInfo& p : member->params) {
    if (p.dir != ParamDir::kOut && p.dir != ParamDir::kInOut) continue;
    if (i == 0) return &p;
    --i;
  }
  return nullptr;
}

std::shared_ptr<RemoteObject> InvokeResult::object() const { return AsRemoteObject(result); }

RemoteObject::RemoteObject(std::shared_ptr<Connection> connection, uint32_t handle,
                           std::string interface_name)
    : connection_(std::move(connection)),
      handle_(handle),
      interface_name_(std::move(interface_name)),
      interface_(connection_->type_library().FindInterface(interface_name_)),
      event_interface_(EventInterfaceOf(connection_->type_library(), interface_name_)) {}

RemoteObject::~RemoteObject() { connection_->Forget(*this); }

InvokeResult RemoteObject::Invoke(DISPID dispid, MemberKind kind, std::vector<Variant> args) {
  // With no type-library entry the call is still sent, and the result's member stays null.
  const MemberInfo* member = interface_ ? interface_->FindMember(dispid, kind) : nullptr;
  return FromCall(connection_->Invoke(*this, dispid, FlagsOf(kind), std::move(args)), member);
}

InvokeResult RemoteObject::Invoke(std::string_view name, MemberKind kind,
                                  std::vector<Variant> args) {
  if (interface_ == nullptr) {
    return LocalFailure(DISP_E_UNKNOWNNAME,
                        "The interface " + interface_name_ +
                            " is not in the type library, so its members cannot be called "
                            "by name.",
                        interface_name_);
  }
  // One name can match several members, such as a property's get and put, so the kind decides
  // which one is called.
  const std::vector<const MemberInfo*> found = interface_->FindMembersByName(name);
  if (found.empty()) {
    return LocalFailure(DISP_E_UNKNOWNNAME,
                        interface_name_ + " has no member named '" + std::string(name) + "'.",
                        interface_name_);
  }
  for (const MemberInfo* m : found) {
    if (m->kind == kind) return Invoke(m->dispid, kind, std::move(args));
  }
  // Uses the type library's spelling of the name, giving e.g. "IOrvexJob.ID is not a writable
  // property."
  return LocalFailure(DISP_E_MEMBERNOTFOUND,
                      std::string(interface_name_) + "." + std::string(found.front()->name) +
                          " is not " + KindText(kind) + ".",
                      interface_name_);
}

HrOr<uint32_t> RemoteObject::Advise(EventCallback callback) {
  // `event_interface_` may be null; the connection decides what that means.
  const CallResult r = connection_->Advise(*this, std::move(callback), event_interface_);
  if (Failed(r.hr)) return HrError{r.hr};
  return r.value;
}

HRESULT RemoteObject::Unadvise(uint32_t cookie) { return connection_->Unadvise(*this, cookie).hr; }

// Anything other than VT_DISPATCH, or a dispatch object of another class, gives null.
std::shared_ptr<RemoteObject> AsRemoteObject(const Variant& value) {
  const std::optional<DispatchPtr> object = value.GetDispatch();
  if (!object) return nullptr;
  return std::dynamic_pointer_cast<RemoteObject>(*object);
}

}  // namespace orvex::client
