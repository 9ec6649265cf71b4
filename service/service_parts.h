// The parts the service host builds when it starts the service: the server log, the source of
// the performance counters, the engine, and the launcher and logon through which jobs run. The host
// asks a ServiceParts for each, so that tests can drive the host's start-up and shut-down with
// fakes; OrvexSvc uses RealServiceParts.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"
#include "log/server_log.h"
#include "platform/clock.h"
#include "platform/logon.h"
#include "platform/perf/perf_source.h"
#include "platform/process_launcher.h"
#include "platform/status.h"
#include "store/catalogue.h"

namespace orvex {

// The engine as the host drives it. RequestStop may be called from any thread, also before
// Start; the rest from the thread that runs the host.
class ServiceEngine {
 public:
  virtual ~ServiceEngine() = default;  // stops and joins the engine threads
  // Starts the engine threads; on failure names the one that could not be created.
  virtual Status Start(Engine::ThreadName* failed) = 0;
  virtual void RequestStop() = 0;
  // Waits until the engine threads have ended.
  virtual void Join() = 0;
};

class ServiceParts {
 public:
  virtual ~ServiceParts() = default;
  // The server log at `path`, purging through the scratch file `scratch_path`; not yet opened.
  virtual std::unique_ptr<ServerLog> NewServerLog(const std::string& path,
                                                  const std::string& scratch_path) = 0;
  // The source the master performance query reads its counters from.
  virtual std::shared_ptr<const PerfSource> NewCounterSource() = 0;
  // The engine over `catalogue`, with every event signal reset; `purge` and `sample` are the
  // host's tasks it runs.
  virtual std::unique_ptr<ServiceEngine> NewEngine(Catalogue& catalogue, const Clock& clock,
                                                   Engine::PurgeTask purge,
                                                   Engine::SampleTask sample) = 0;
  // The door through which jobs start their processes; ends are stamped with `clock`.
  virtual std::unique_ptr<ProcessLauncher> NewProcessLauncher(const Clock& clock) = 0;
  // The logon of jobs' accounts.
  virtual std::unique_ptr<Logon> NewLogon() = 0;
};

// The real parts: the server log file, the counters of the running system (/proc, /sys), the
// scheduling engine, the reaping launcher and the PAM logon.
std::unique_ptr<ServiceParts> RealServiceParts();

}  // namespace orvex
