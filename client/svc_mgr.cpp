/*
 * Wraps the internal manager proxy, retargeting it at the manager on a chosen computer.
 * SetTargetComputer checks the name, connects, creates the internal manager there and replaces the
 * proxy's object. A failure at any of these steps leaves the previous target in place. The Edit
 * methods always fail with E_NOTIMPL. Advise and Unadvise check the held object first, so they
 * return E_POINTER until a target is set.
 */
#include "client/svc_mgr.h"

#include <utility>

#include "automation/error_info.h"
#include "client/target_computer.h"

namespace orvex::client {
namespace {

constexpr std::string_view kInternalProgId = "OrvexSvc.OrvexSvcMgrInternal";

// Errors raised here name the manager's ProgID as source and its interface, not the client
// library.
HRESULT Raise(HRESULT hr, const std::string& description) {
  return Fail(hr, description, std::string(OrvexSvcMgr::kProgId),
              std::string(OrvexSvcMgr::kManagerInterfaceName));
}

HRESULT NoEditor(std::string_view member) {
  return Raise(E_NOTIMPL, "OrvexSvcMgr::" + std::string(member) +
                              " shows a property editor, which the Orvex console provides; "
                              "liborvexclient has no user interface.");
}

}  // namespace

OrvexSvcMgr::OrvexSvcMgr(ConnectionOptions options, std::string registry_root)
    : options_(std::move(options)), registry_root_(std::move(registry_root)) {}

HRESULT OrvexSvcMgr::SetTargetComputer(const Bstr& bszComputerName) {
  const std::string name = NormalizeComputerName(bszComputerName.str());
  // A name that is neither the local computer nor a valid host name is refused before any
  // connection is tried.
  if (!IsLocalComputer(name) && !IsValidHostName(name)) {
    return Raise(E_INVALIDARG, "'" + name + "' is not a valid computer name.");
  }
  Result<std::shared_ptr<Connection>> connection =
      ConnectToComputer(name, options_, registry_root_);
  if (!connection.ok()) {
    // Every connection failure is reported as RPC_S_SERVER_UNAVAILABLE, with the status message as
    // its description.
    return Raise(RPC_S_SERVER_UNAVAILABLE, connection.status().message() + ".");
  }
  CallResult created = (*connection)->CreateInstance(kInternalProgId);
  // Error information is left untouched here, because the server's own information is already set.
  if (Failed(created.hr)) return created.hr;  // the server's error information is set
  // Only the proxy base is replaced, so the options and registry root given at construction stay.
  static_cast<OrvexSvcMgrInternalProxy&>(*this) = OrvexSvcMgrInternalProxy(created.object());
  // Stores the name as the caller gave it, not the normalized form used to connect.
  target_computer_ = bszComputerName.str();
  // Clears error information that an earlier failed attempt may have left.
  ClearErrorInfo();
  return S_OK;
}

HRESULT OrvexSvcMgr::EditEventByID(int32_t, int32_t) const { return NoEditor("EditEventByID"); }
HRESULT OrvexSvcMgr::EditEventByName(const Bstr&, int32_t) const {
  return NoEditor("EditEventByName");
}
HRESULT OrvexSvcMgr::EditJobByID(int32_t, int32_t) const { return NoEditor("EditJobByID"); }
HRESULT OrvexSvcMgr::EditJobByName(const Bstr&, int32_t) const { return NoEditor("EditJobByName"); }
HRESULT OrvexSvcMgr::EditResourceByID(int32_t, int32_t) const {
  return NoEditor("EditResourceByID");
}
HRESULT OrvexSvcMgr::EditResourceByName(const Bstr&, int32_t) const {
  return NoEditor("EditResourceByName");
}
HRESULT OrvexSvcMgr::EditAlertByID(int32_t, int32_t) const { return NoEditor("EditAlertByID"); }
HRESULT OrvexSvcMgr::EditAlertByName(const Bstr&, int32_t) const {
  return NoEditor("EditAlertByName");
}
HRESULT OrvexSvcMgr::EditJobQueueByID(int32_t, int32_t) const {
  return NoEditor("EditJobQueueByID");
}
HRESULT OrvexSvcMgr::EditJobQueueByName(const Bstr&, int32_t) const {
  return NoEditor("EditJobQueueByName");
}

HrOr<uint32_t> OrvexSvcMgr::Advise(EventCallback callback) const {
  // Before any target is set `object()` is null, and Check turns that into E_POINTER with error
  // information instead of dereferencing it.
  if (const HRESULT hr = proxy::Check(object().get(), OrvexSvcMgrInternalProxy::kInterfaceName);
      Failed(hr)) {
    return HrError{hr};
  }
  return object()->Advise(std::move(callback));
}

HRESULT OrvexSvcMgr::Unadvise(uint32_t cookie) const {
  if (const HRESULT hr = proxy::Check(object().get(), OrvexSvcMgrInternalProxy::kInterfaceName);
      Failed(hr)) {
    return hr;
  }
  return object()->Unadvise(cookie);
}

std::shared_ptr<Connection> OrvexSvcMgr::connection() const {
  // Null until SetTargetComputer has succeeded.
  return object() ? object()->connection() : nullptr;
}

}  // namespace orvex::client
