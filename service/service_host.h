// The service's lifetime: start-up in a fixed order, the engine threads, the control handler
// and the orderly shut-down.
//
// DESIGN. Run starts the automation server (the class objects of every served class, on the
// local socket) and reads the configuration in both modes. In service mode it then initialises
// the server log, empties the catalogue, loads the object store into it, opens the master
// performance query (which the engine collects at the start of every cycle), creates the message
// manager and the engine's events and threads, reports "Scheduling Engine started" and waits on
// the main thread until the control handler asks it to quit; the shut-down joins the engine
// threads, saves the object store (forced), disconnects the message manager and every catalogued
// object from their clients, empties the catalogue, closes the server log and stops the
// automation server. The server log, the counter source and the engine come from the
// ServiceParts given at construction (the real ones in OrvexSvc, fakes in tests). In proxy mode
// (started from a shell, or registered without LocalService) nothing of the engine is started and
// every object call is refused. Control requests arrive as signals on a watcher thread: SIGTERM and
// SIGINT stop, SIGHUP is an interrogation (nothing to do), SIGUSR1 and SIGUSR2 are control codes
// the service does not know.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "automation/server/automation_server.h"
#include "automation/server/class_factory.h"
#include "log/server_log.h"
#include "objects/object_runtime.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "service/configuration.h"
#include "service/service_parts.h"
#include "store/catalogue.h"
#include "store/object_store.h"

namespace orvex {

enum class ServiceState { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

enum ControlCode : uint32_t {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlInterrogate = 4,
  kControlShutdown = 5,
};

// The control code a signal stands for; SIGUSR1/SIGUSR2 map to codes the handler refuses.
uint32_t ControlCodeForSignal(int signo);

class ServiceHost : public ObjectRuntime {
 public:
  enum class Mode { kService, kProxy };

  // `parts` builds the server log, the counter source and the engine when Run needs them.
  ServiceHost(Registry& registry, const Clock& clock, Mode mode,
              std::unique_ptr<ServiceParts> parts);
  ~ServiceHost() override;
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // The service entry: installs the control handler, runs the service and reports it stopped.
  // Returns the process's exit status.
  int ServiceMain();

  // Runs until a stop request (both modes). Returns 0, or 1 after a start-up failure.
  int Run();

  // The control handler; callable from any thread.
  void HandleControl(uint32_t code);

  // Receives a line of progress (where clients connect, ready, stopped) for a terminal; call
  // before ServiceMain. None by default.
  void set_progress(std::function<void(const std::string&)> progress) {
    progress_ = std::move(progress);
  }

  ServiceState state() const;
  Mode mode() const { return mode_; }
  const Configuration& configuration() const { return config_; }

  // ObjectRuntime
  Catalogue& catalogue() override { return catalogue_; }
  const Clock& clock() const override { return clock_; }
  // When the engine started; valid once the service runs.
  OleDate start_time() const override;
  std::shared_ptr<AutomationObject> message_manager() override;
  ServerLog* server_log() override { return server_log_.get(); }
  std::string computer_name() const override { return computer_name_; }
  HrOr<std::shared_ptr<AutomationObject>> CreateInstance(const ClassInfo& class_info) override;
  void SaveObjectStore() override;
  bool ObjectStoreHasRoomFor(uint64_t growth) override;
  std::shared_ptr<PerfQuery> performance_query() override;
  JobLaunchServices* job_launch() override { return job_launch_ ? &*job_launch_ : nullptr; }
  AlertMailSettings alert_mail() const override;

 private:
  void SetServiceStatus(ServiceState state);
  void Progress(const std::string& line) const {
    if (progress_) progress_(line);
  }
  // The factories of every class this server serves.
  void RegisterClasses();
  // Registers the class objects and starts listening for clients.
  Status StartAutomationServer();
  // Reports the stop request and returns failure from Run at once.
  int StartupFailure();
  void Shutdown();
  void PurgeOldRecords();

  // The engine, once created by Run (service mode only); null otherwise.
  ServiceEngine* engine();

  Registry& registry_;
  const Clock& clock_;
  const Mode mode_;
  const std::unique_ptr<ServiceParts> parts_;
  Configuration config_;
  std::function<void(const std::string&)> progress_;  // set before ServiceMain
  Catalogue catalogue_;
  SignalWatcher signals_;
  ManualResetEvent quit_;  // the main thread's "message loop" ends when set
  const std::string computer_name_;
  const std::string host_name_;  // greets the mail server
  // Filled by the constructor, read-only afterwards.
  const std::shared_ptr<ClassFactoryTable> factories_ = std::make_shared<ClassFactoryTable>();
  std::unique_ptr<ServerLog> server_log_;
  // Service mode: created by Run before the automation server starts, constant afterwards.
  std::unique_ptr<ObjectStore> store_;
  // Service mode: creations wait here until the start-up is complete (opened by Run), or are
  // refused when it fails. Outlives the automation server, which leaves work waiting in it.
  const std::shared_ptr<StartGate> start_gate_ = std::make_shared<StartGate>();
  AutomationServer automation_server_;
  // Service mode: made by Run before the automation server starts, constant afterwards.
  std::unique_ptr<ProcessLauncher> launcher_;
  std::unique_ptr<Logon> logon_;
  std::optional<JobLaunchServices> job_launch_;
  // Ends the active scripts that run when the service stops.
  std::stop_source scripts_stop_;

  mutable Mutex lock_;
  ServiceState state_ GUARDED_BY(lock_) = ServiceState::kStopped;
  OleDate start_time_ GUARDED_BY(lock_) = OleDate::Invalid();
  std::unique_ptr<ServiceEngine> engine_ GUARDED_BY(lock_);  // (created and reset by Run)
  std::shared_ptr<AutomationObject> message_manager_ GUARDED_BY(lock_);
  std::shared_ptr<PerfQuery> performance_query_ GUARDED_BY(lock_);
};

}  // namespace orvex
