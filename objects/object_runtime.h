// What the scheduled objects, the service manager and the enumerators need of the running
// service. The service host implements it; it outlives every object it hands out (the automation
// server stops, and with it every connection's references, before the host goes away).
#pragma once

#include <memory>
#include <string>

#include "alert/smtp_client.h"
#include "automation/hresult.h"
#include "automation/server/automation_object.h"
#include "automation/typelib.h"
#include "log/server_log.h"
#include "objects/job_launch_services.h"
#include "platform/clock.h"
#include "platform/ole_date.h"
#include "platform/perf/perf_query.h"
#include "store/catalogue.h"

namespace orvex {

// Where alert mail goes: the SMTPServer value ("host", "host:port"; empty while alert mail is
// off), the name the service greets the mail server with, and the time limits of the dialogue.
struct AlertMailSettings {
  std::string smtp_server;
  std::string helo_name;
  SmtpTimeouts timeouts;
};

class ObjectRuntime {
 public:
  virtual ~ObjectRuntime() = default;
  virtual Catalogue& catalogue() = 0;
  virtual const Clock& clock() const = 0;
  // When the engine started (invalid before).
  virtual OleDate start_time() const = 0;
  // The one message manager; null before it is created and in 'Proxy' mode.
  virtual std::shared_ptr<AutomationObject> message_manager() = 0;
  // The server log; null in 'Proxy' mode.
  virtual ServerLog* server_log() = 0;
  // This server's computer name, as objects record it in Home.
  virtual std::string computer_name() const = 0;
  // Creates a new instance of a class that this server serves, in this process (what the service
  // manager's creation methods, Clone and the enumerators' Clone do).
  virtual HrOr<std::shared_ptr<AutomationObject>> CreateInstance(const ClassInfo& class_info) = 0;
  // Records that a published object changed, so that the object store is written.
  virtual void SaveObjectStore() = 0;
  // Whether the object store can take a change that adds `growth` bytes and still be loaded at
  // the next start (ObjectStore::HasRoomFor); true without a store.
  virtual bool ObjectStoreHasRoomFor(uint64_t growth) = 0;
  // The master performance query, which the engine collects once per cycle and to which every
  // catalogued system resource adds its counter; null in 'Proxy' mode and while none is open.
  virtual std::shared_ptr<PerfQuery> performance_query() { return nullptr; }
  // What jobs start their processes with; null in 'Proxy' mode.
  virtual JobLaunchServices* job_launch() { return nullptr; }
  // Where alerts send their mail; alert mail is off unless a server is named.
  virtual AlertMailSettings alert_mail() const { return {}; }
};

}  // namespace orvex
