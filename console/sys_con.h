// SysCon: a server window's connection to one server: the client-side manager bound to it.
//
// ConnectToServer makes blocking calls (it starts a transport command for another computer):
// the console runs it off the GUI thread.
#pragma once

#include <memory>
#include <string>

#include "automation/hresult.h"
#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "editors/call_failure.h"

namespace orvex::console {

class SysCon {
 public:
  // Creates a new manager and selects the server `server_name` with SetTargetComputer. True on
  // success; on failure failure() tells why and the connection holds no manager.
  bool ConnectToServer(const std::string& server_name);

  const std::string& ServerName() const { return server_name_; }
  const std::shared_ptr<client::OrvexSvcMgr>& SvcMgr() const { return svc_mgr_; }
  // Kept for callers; ConnectToServer does not fill it.
  const std::shared_ptr<client::RemoteObject>& MsgMgr() const { return msg_mgr_; }
  const CallFailure& failure() const { return failure_; }

 private:
  std::string server_name_;
  std::shared_ptr<client::OrvexSvcMgr> svc_mgr_;
  std::shared_ptr<client::RemoteObject> msg_mgr_;
  CallFailure failure_;
};

}  // namespace orvex::console
