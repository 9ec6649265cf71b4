// OrvexSvcMgr: the client-side service manager (class OrvexSvc.OrvexSvcMgr, interface
// IOrvexSvcMgr), through which a client picks a server and works on its objects.
//
// SetTargetComputer connects to the server of a computer (target_computer.h) and creates that
// server's OrvexSvc.OrvexSvcMgrInternal; every other member of IOrvexSvcMgrInternal (CreateJob,
// GetJobFromName, DeleteJob, GetVersion, GetEnumerator, ...) is inherited from its typed proxy
// and runs on that server. Until a SetTargetComputer succeeds those calls fail with E_POINTER.
//
// The Edit... members belong to the console, which shows the property editors; here they fail
// with E_NOTIMPL and error information that says so. Creation methods create the object on the
// server and show no editor.
//
// A manager is used from one thread at a time; the objects it returns may be used from any.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "automation/bstr.h"
#include "automation/hresult.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "orvex_proxies.h"

namespace orvex::client {

class OrvexSvcMgr : public OrvexSvcMgrInternalProxy {
 public:
  static constexpr std::string_view kProgId = "OrvexSvc.OrvexSvcMgr";
  static constexpr std::string_view kManagerInterfaceName = "IOrvexSvcMgr";

  // `options` apply to every connection the manager opens; `registry_root` names the registry
  // folder that holds TransportCommand (Registry::DefaultRoot() when empty).
  explicit OrvexSvcMgr(ConnectionOptions options = {}, std::string registry_root = "");

  // Selects the server of `bszComputerName` for the later calls (an empty or null name, ".",
  // "localhost" or this computer's name: the local server). On failure
  // (RPC_S_SERVER_UNAVAILABLE when the server cannot be reached, E_INVALIDARG for a name that
  // is no host name, or the server's failure to create its manager) the previous selection
  // stays.
  HRESULT SetTargetComputer(const Bstr& bszComputerName);

  HRESULT EditEventByID(int32_t lEventID, int32_t hWnd) const;
  HRESULT EditEventByName(const Bstr& bszEventName, int32_t hWnd) const;
  HRESULT EditJobByID(int32_t lJobID, int32_t hWnd) const;
  HRESULT EditJobByName(const Bstr& bszJobName, int32_t hWnd) const;
  HRESULT EditResourceByID(int32_t lResourceID, int32_t hWnd) const;
  HRESULT EditResourceByName(const Bstr& bszResourceName, int32_t hWnd) const;
  HRESULT EditAlertByID(int32_t lAlertID, int32_t hWnd) const;
  HRESULT EditAlertByName(const Bstr& bszAlertName, int32_t hWnd) const;
  HRESULT EditJobQueueByID(int32_t lJobQueueID, int32_t hWnd) const;
  HRESULT EditJobQueueByName(const Bstr& bszJobQueueName, int32_t hWnd) const;

  // Connects `callback` to the manager's events (DIOrvexSvcMgrEvents: UpdateRequired) on the
  // selected server. The cookie is valid until the next SetTargetComputer.
  HrOr<uint32_t> Advise(EventCallback callback) const;
  HRESULT Unadvise(uint32_t cookie) const;

  // The computer name given to the last successful SetTargetComputer, as given.
  const std::string& target_computer() const { return target_computer_; }
  // The connection to the selected server; null before the first successful SetTargetComputer.
  std::shared_ptr<Connection> connection() const;

 private:
  const ConnectionOptions options_;
  const std::string registry_root_;
  std::string target_computer_;
};

}  // namespace orvex::client
