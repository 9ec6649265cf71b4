// What the service's automation objects need of the running service. The service host
// implements it; it outlives every object it hands out (the automation server stops, and with
// it every connection's references, before the host goes away).
#pragma once

#include <memory>

#include "automation/server/automation_object.h"
#include "log/server_log.h"
#include "platform/clock.h"
#include "platform/ole_date.h"
#include "store/catalogue.h"

namespace orvex {

class ServiceRuntime {
 public:
  virtual ~ServiceRuntime() = default;
  virtual Catalogue& catalogue() = 0;
  virtual const Clock& clock() const = 0;
  // When the engine started (invalid before).
  virtual OleDate start_time() const = 0;
  // The one message manager; null before it is created and in 'Proxy' mode.
  virtual std::shared_ptr<AutomationObject> message_manager() = 0;
  // The server log; null in 'Proxy' mode.
  virtual ServerLog* server_log() = 0;
};

}  // namespace orvex
