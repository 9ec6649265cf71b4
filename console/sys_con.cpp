#include "console/sys_con.h"

#include <chrono>


namespace orvex::console {

bool SysCon::ConnectToServer(const std::string& server_name) {
  client::ConnectionOptions options;
  options.client_name = "OrvexClient";
  // A server that stops answering is given up after this long, so that its window learns that
  // it is gone instead of waiting for ever.
  options.call_timeout = std::chrono::minutes(2);
  auto manager = std::make_shared<client::OrvexSvcMgr>(options);
  if (const HRESULT hr = manager->SetTargetComputer(Bstr(server_name.c_str())); Failed(hr)) {
    failure_ = TakeFailure(hr);
    svc_mgr_.reset();
    return false;
  }
  failure_ = {};
  svc_mgr_ = std::move(manager);
  server_name_ = server_name;
  return true;
}

}  // namespace orvex::console
