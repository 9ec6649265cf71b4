/*
 * Runs the service process through one sequence. The constructor fills the class-factory table;
 * ServiceMain starts a signal watcher that turns signals into control codes for HandleControl and
 * then calls Run. Run reads the configuration, starts the automation server and, in service mode
 * only, builds the server log, catalogue, performance query, message manager and engine in a fixed
 * order before opening the start gate. A stop request sets quit_, which ends Run's wait; Shutdown
 * then tears everything down engine-first. lock_ guards the state, engine, start time, message
 * manager and query, because signal and engine threads read them while Run writes them.
 */
#include "service_host.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "automation/server/automation_object.h"
#include "exec/stdout_purge.h"
#include "objects/message_manager.h"
#include "objects/object_lookup.h"
#include "objects/served_classes.h"
#include "platform/computer_name.h"
#include "platform/event_log.h"
#include "platform/logged_on_users.h"
#include "platform/mutex.h"
#include "platform/service_notify.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexSvc";
constexpr uint32_t kControlUnknown = 128;  // a user-defined code the service does not accept

}  // namespace

// Any signal other than these three gives kControlUnknown, which HandleControl reports as a bad
// request.
uint32_t ControlCodeForSignal(int signo) {
  switch (signo) {
    case SIGTERM:
    case SIGINT:
      return kControlStop;
    case SIGHUP:
      return kControlInterrogate;
    default:
      return kControlUnknown;
  }
}

// The computer and host names are read once here. The factories are registered before any server
// can start, so the table is only read afterwards.
ServiceHost::ServiceHost(Registry& registry, const Clock& clock, Mode mode,
                         std::unique_ptr<ServiceParts> parts)
    : registry_(registry),
      clock_(clock),
      mode_(mode),
      parts_(std::move(parts)),
      computer_name_(LocalComputerName()),
      host_name_(LocalHostName()) {
  RegisterClasses();
}

// The signal watcher stops first, so no HandleControl can reach the engine while it is being
// destroyed under the lock.
ServiceHost::~ServiceHost() {
  signals_.Stop();
  MutexLock guard(lock_);
  engine_.reset();
}

ServiceState ServiceHost::state() const {
  MutexLock guard(lock_);
  return state_;
}

OleDate ServiceHost::start_time() const {
  MutexLock guard(lock_);
  return start_time_;
}

// Returns a copy under the lock, so the caller keeps the manager alive even after Shutdown drops
// the host's own pointer. In proxy mode the pointer is null.
std::shared_ptr<AutomationObject> ServiceHost::message_manager() {
  MutexLock guard(lock_);
  return message_manager_;
}

std::shared_ptr<PerfQuery> ServiceHost::performance_query() {
  MutexLock guard(lock_);
  return performance_query_;
}

void ServiceHost::RegisterClasses() {
  RegisterServedClasses(*factories_, *this);
  // Every client reaches the one message manager, so that its sinks hear every broadcast; in
  // 'Proxy' mode, where none exists, a fresh one answers (and refuses every call).
  factories_->Register(
      MessageManager::Class(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
        if (auto manager = message_manager()) return manager;
        return std::shared_ptr<AutomationObject>(std::make_shared<MessageManager>(*this));
      });
}

// Classes without a factory in the table, meaning those the service does not serve, answer
// REGDB_E_CLASSNOTREG.
HrOr<std::shared_ptr<AutomationObject>> ServiceHost::CreateInstance(const ClassInfo& class_info) {
  const ObjectFactory* factory = factories_->Find(class_info.clsid);
  if (factory == nullptr) return HrError{REGDB_E_CLASSNOTREG};
  return (*factory)();
}

void ServiceHost::SaveObjectStore() {
  // store_ exists only in service mode, so in proxy mode this does nothing.
  if (store_) store_->SaveLoadData(StoreAction::kSave);
}

bool ServiceHost::ObjectStoreHasRoomFor(uint64_t growth) {
  // Without a store, as in proxy mode, any growth is allowed.
  return !store_ || store_->HasRoomFor(growth);
}

AlertMailSettings ServiceHost::alert_mail() const {
  AlertMailSettings mail;
  // The SMTP server is passed on only when its feature flag is set; otherwise the field keeps its
  // default. The HELO name is always the local host name.
  if ((config_.feature_flags & kFeatureSmtp) != 0) mail.smtp_server = config_.smtp_server;
  mail.helo_name = host_name_;
  return mail;
}

Status ServiceHost::StartAutomationServer() {
  AutomationServerOptions options;
  options.mode = mode_ == Mode::kService ? ProcessMode::kService : ProcessMode::kProxy;
  options.admin_group = config_.admin_group;
  options.factories = factories_;
  // Only service mode hands the gate to the server, so creations there wait until Run opens or
  // fails it.
  if (mode_ == Mode::kService) options.start_gate = start_gate_;
  options.resolver = std::make_shared<RegistryClassResolver>(registry_);
  return automation_server_.Start(std::move(options));
}

ServiceEngine* ServiceHost::engine() {
  MutexLock guard(lock_);
  return engine_.get();
}

// state_ is recorded in both modes, but only service mode sends notifications to the service
// manager. READY=1 marks the moment the start has completed.
void ServiceHost::SetServiceStatus(ServiceState state) {
  {
    MutexLock guard(lock_);
    state_ = state;
  }
  if (mode_ != Mode::kService) return;
  switch (state) {
    case ServiceState::kStartPending:
      NotifyServiceManager("STATUS=Starting");
      break;
    case ServiceState::kRunning:
      NotifyServiceManager("READY=1\nSTATUS=Scheduling Engine started");
      break;
    case ServiceState::kStopPending:
      NotifyServiceManager("STOPPING=1\nSTATUS=Stopping");
      break;
    case ServiceState::kStopped:
      NotifyServiceManager("STATUS=Stopped");
      break;
  }
}

int ServiceHost::ServiceMain() {
  SetServiceStatus(ServiceState::kStartPending);
  // If the signal handler cannot be installed, the process exits with 1 without running anything.
  if (!signals_.Start([this](int signo) { HandleControl(ControlCodeForSignal(signo)); }).ok()) {
    ORVEX_REPORT(kReportError, "Handler not installed");
    return 1;
  }
  SetServiceStatus(ServiceState::kStartPending);
  const int result = Run();
  signals_.Stop();
  SetServiceStatus(ServiceState::kStopped);
  // Run's result decides the closing progress line; 0 means a normal stop.
  Progress(result == 0 ? "stopped" : "stopped: the start failed (the reports above say why)");
  return result;
}

// Called from the signal watcher thread or from Run itself. A stop request reaches the engine
// under the lock if the engine exists. If it does not exist yet, setting quit_ is what ends Run:
// the check before the engine is created sees it, or Run's final wait returns at once.
void ServiceHost::HandleControl(uint32_t code) {
  switch (code) {
    case kControlStop: {
      ReportEvent(kReportInformation, "Service stop requested");
      SetServiceStatus(ServiceState::kStopPending);
      {
        MutexLock guard(lock_);
        if (engine_) engine_->RequestStop();
      }
      quit_.Set();
      break;
    }
    case kControlPause:
    case kControlContinue:
    case kControlInterrogate:
    case kControlShutdown:
      break;
    default:
      ORVEX_REPORT(kReportWarning, "Bad service request");
      break;
  }
}

// Failing the gate refuses any creations still waiting. The stop then goes through HandleControl,
// so the state becomes kStopPending and the stop is reported, just as for an outside request.
int ServiceHost::StartupFailure() {
  start_gate_->Fail("The Orvex service could not start; the event log tells why.");
  HandleControl(kControlStop);
  return 1;
}

int ServiceHost::Run() {
  // The configuration is read in both modes, before any part is built.
  config_ = ReadConfiguration(registry_);
  if (config_.feature_flags & kFeatureEventLogDest) SetEventLogDestination(config_.event_log_dest);
  if (mode_ == Mode::kService) {
    const auto factory = [this](ObjectKind kind) -> std::shared_ptr<CatalogObject> {
      return NewObjectOfKind(*this, kind);
    };
    // The store, launcher and logon exist before the automation server starts. That way, objects
    // created by clients always find them.
    store_ = std::make_unique<ObjectStore>(config_.object_store_path, catalogue_, factory);
    launcher_ = parts_->NewProcessLauncher(clock_);
    logon_ = parts_->NewLogon();
    // The server socket is left empty here and filled in once the server has a socket path.
    job_launch_.emplace(JobLaunchServices{
        *launcher_, *logon_, ServiceLaunchContext(), config_.temporary_store,
        [] { return CountLoggedOnUsers(); }, /*server_socket=*/"",
        std::chrono::minutes(config_.script_time_limit_minutes), scripts_stop_.get_token()});
  }
  if (const Status s = StartAutomationServer(); !s.ok()) {
    ORVEX_REPORT(kReportError, "Unable to start the automation server: " + s.message());
    return StartupFailure();
  }

  Progress("clients connect to " + automation_server_.socket_path());
  // A script's ActiveXObject reaches this server, whichever account the script runs as.
  if (job_launch_) job_launch_->server_socket = automation_server_.socket_path();

  // Proxy mode only waits for the stop request and closes the server; no Shutdown is needed
  // because no engine part was started.
  if (mode_ == Mode::kProxy) {
    Progress(
        "ready in proxy mode, which refuses every object call (service mode needs the '-Service' "
        "registration and a start by the service manager, or ORVEX_FOREGROUND=1); stop with "
        "Ctrl-C");
    quit_.Wait();
    automation_server_.Stop();
    return 0;
  }

  if (char host[128]; gethostname(host, sizeof host) != 0) {
    ORVEX_REPORT(kReportError, "Unable to get local machine's host name");
    return StartupFailure();
  }

  // Leftovers of an interrupted purge; the purge's scratch file lies beside the log.
  std::remove(config_.server_log_temp_path.c_str());
  const std::string purge_scratch = config_.object_store + "OrvexSvrLog.Temp";
  std::remove(purge_scratch.c_str());

  server_log_ = parts_->NewServerLog(config_.server_log_path, purge_scratch);
  // The server log reports its own failure, so StartupFailure adds no report of its own here.
  if (!server_log_->ServerLogInit()) return StartupFailure();

  // Clearing before loading leaves the catalogue holding exactly what the store contained.
  catalogue_.Clear();
  store_->SaveLoadData(StoreAction::kLoad);

  {
    MutexLock guard(lock_);
    performance_query_ = std::make_shared<PerfQuery>(parts_->NewCounterSource(), computer_name_);
    message_manager_ = std::make_shared<MessageManager>(*this);
  }

  Engine::ThreadName failed = Engine::ThreadName::kSleep;
  Status started;
  {
    MutexLock guard(lock_);
    // The quit check and the creation of the engine share the lock that HandleControl takes to
    // reach engine_. So either this check sees the stop, or the engine exists when HandleControl
    // looks and receives RequestStop.
    if (quit_.IsSet()) {  // stopped while starting
      start_gate_->Fail("The Orvex service is stopping.");
      server_log_->ServerLogClose();
      return 0;
    }
    engine_ = parts_->NewEngine(
        catalogue_, clock_, [this] { PurgeOldRecords(); },
        [this] {
          if (auto query = performance_query()) query->Collect();
        });
  }
  // If Start fails, it writes the thread that failed into failed; the kSleep initial value only
  // matters when Start leaves it unchanged.
  started = engine()->Start(&failed);
  if (!started.ok()) {
    ORVEX_REPORT(kReportError, failed == Engine::ThreadName::kSleep
                                   ? "Unable to create Sleep thread"
                                   : "Unable to create UpdateState thread");
    return StartupFailure();
  }

  {
    MutexLock guard(lock_);
    start_time_ = clock_.NowOle();
  }
  // Only now may clients create objects: the store is loaded and the engine runs.
  start_gate_->Open();
  ReportEvent(kReportInformation, "Scheduling Engine started");
  // A stop that arrived during the start skips the Running notification; the wait below then
  // returns at once.
  if (!quit_.IsSet()) {
    SetServiceStatus(ServiceState::kRunning);
    size_t objects = 0;
    // The count sums every object kind. For example, an empty store gives "ready, 0 objects
    // loaded".
    for (const ObjectKind kind : kAllObjectKinds) objects += catalogue_.Count(kind);
    Progress("ready, " + std::to_string(objects) + " objects loaded; stop with Ctrl-C");
  }

  quit_.Wait();
  Shutdown();
  return 0;
}

// The engine is stopped and joined before anything it uses is dropped; the catalogue is still
// whole when Join runs. After that comes the forced save, then the disconnections, then the log
// and the server.
void ServiceHost::Shutdown() {
  SetServiceStatus(ServiceState::kStopPending);
  scripts_stop_.request_stop();
  if (ServiceEngine* engine = this->engine()) {
    engine->RequestStop();
    engine->Join();
  }
  store_->SaveLoadData(StoreAction::kForcedSave);
  if (auto manager = message_manager()) CoDisconnectObject(*manager);
  // Clear returns the removed objects. Only those that are automation objects have clients to
  // disconnect.
  for (const auto& object : catalogue_.Clear()) {
    if (auto* automation = dynamic_cast<AutomationObject*>(object.get())) {
      CoDisconnectObject(*automation);
    }
  }
  {
    MutexLock guard(lock_);
    message_manager_.reset();
    // Closing the query drops the counters of every resource that was in the catalogue.
    performance_query_.reset();
  }
  server_log_->ServerLogClose();
  automation_server_.Stop();
}

void ServiceHost::PurgeOldRecords() {
  const OleDate now = clock_.NowOle();
  // OleDate values count days, so the hours are divided by 24. For example, logfile_hours 72 puts
  // the cutoff 3.0 days before now.
  const OleDate cutoff(now.value() - config_.logfile_hours / 24.0);
  if (!server_log_->ServerLogPurge(cutoff.value())) {
    ReportEvent(kReportWarning, "ServerLogPurge Failed", "OrvexThreadProcs", __LINE__);
  }
  if (!PurgeStdoutLogs(config_.temporary_store, cutoff, clock_)) {
    ReportEvent(kReportWarning, "PurgeStdoutLogs Failed", "OrvexThreadProcs", __LINE__);
  }
}

}  // namespace orvex
