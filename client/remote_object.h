// RemoteObject: the client's reference to one object of a server.
//
// It names the object by its handle on one Connection and knows the object's interface from
// the connection's type library, found by the interface name that the server sent with the
// handle. Calls
// are late bound: by DISPID, or by member name looked up in the interface (the caller says
// whether a property is read or written). Typed proxies (orvex_proxies.h, generated from the
// type library) wrap a RemoteObject for compile-time checked calls.
//
// Lifetime: the object on the server stays referenced while the RemoteObject lives; its
// destruction removes the sinks it advised and sends Release, without waiting for anything.
// All members may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error_info.h"
#include "automation/hresult.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "client/connection.h"

namespace orvex::client {

// The outcome of a call: CallResult plus the member that was called.
struct InvokeResult {
  HRESULT hr = S_OK;
  std::optional<ErrorInfo> error;
  Variant result;                // the retval value; VT_EMPTY when the member has none
  std::vector<Variant> outputs;  // out and in/out parameters in declared order
  // The member called; null when called by a DISPID that the type library does not list.
  const MemberInfo* member = nullptr;

  // The parameter that outputs[i] belongs to; null when not known.
  const ParamInfo* OutputParam(size_t i) const;
  // The object in `result`, or null when it holds none.
  std::shared_ptr<RemoteObject> object() const;
};

class RemoteObject : public DispatchObject {
 public:
  ~RemoteObject() override;
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;

  uint32_t handle() const { return handle_; }
  // The interface name the server sent ("IOrvexJob").
  const std::string& interface_name() const { return interface_name_; }
  // The interface in the type library; null when the name is unknown to it.
  const InterfaceInfo* interface_info() const { return interface_; }
  // The event interface of the object's class; null when it has none or it is unknown.
  const InterfaceInfo* event_interface() const { return event_interface_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

  // Calls the member with this DISPID. `args` are its in and in/out parameters in declared
  // order (one value for a property put). A DISPID unknown to the type library is still sent;
  // the server decides.
  InvokeResult Invoke(DISPID dispid, MemberKind kind, std::vector<Variant> args);
  // Calls the member named `name` (any case) of the kind given. DISP_E_UNKNOWNNAME when the
  // interface has no member of that name, DISP_E_MEMBERNOTFOUND when it has one but not of
  // that kind (a put on a read-only property), both with error information.
  InvokeResult Invoke(std::string_view name, MemberKind kind, std::vector<Variant> args);

  // Connects `callback` to the object's events. Returns the cookie for Unadvise.
  HrOr<uint32_t> Advise(EventCallback callback);
  // Disconnects a sink. No callback starts after it returns (one already running may finish).
  HRESULT Unadvise(uint32_t cookie);

 private:
  friend class Connection;

  RemoteObject(std::shared_ptr<Connection> connection, uint32_t handle, std::string interface_name);

  // Constant after construction.
  const std::shared_ptr<Connection> connection_;
  const uint32_t handle_;
  const std::string interface_name_;
  const InterfaceInfo* const interface_;
  const InterfaceInfo* const event_interface_;
};

// The RemoteObject held by a VT_DISPATCH Variant; null for anything else.
std::shared_ptr<RemoteObject> AsRemoteObject(const Variant& value);

}  // namespace orvex::client
