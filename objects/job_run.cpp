// Starting a job's process (Run) and reading its captured output (GetStdOut).
//
// Run, under the job's lock: the refusals of the job's state, the disabled job and (for a
// client) the job in no queue; the logged-on users rule; the capture file; the logon of the
// job's account; the command and environment; Pending Start; the script that runs before the
// process (without the lock); the process. Its outcome is Running, or Startup Failure with the
// failure reported to the event log, the caller's error information and the job's log.
//
// The process: a new session (so that Terminate can signal its whole group), the nice value of
// the job's priority class, the account's identity, the command's working directory (the
// account's home folder, or "/", when the job names none), standard input on /dev/null, standard
// output and error on the capture file or /dev/null (a job's output never reaches the service), and
// exactly the job's environment block.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "automation/server/call_context.h"
#include "exec/capture_file.h"
#include "log/log_flags.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "platform/event_log.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexJob";

// The nice value of a priority class; nullopt leaves the service's.
std::optional<int> NiceValue(int32_t priority) {
  switch (priority) {
    case kPriorityNormal:
      return 0;
    case kPriorityIdle:
      return 19;
    case kPriorityHigh:
      return -10;
    case kPriorityRealTime:
      return -20;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view Job::RunRefusal() const {
  switch (state_.load()) {
    case kJobRunning:
      return "Unable to run Job - It is currently running.";
    case kJobPendingResource:
      return "Unable to run Job - Currently pending resource.";
    case kJobPendingRetry:
      return "Unable to run Job - Currently pending retry.";
    case kJobPendingTermination:
      return "Unable to run Job - Currently pending termination.";
    case kJobRunningScript:
      return "Unable to run Job - Currently running ActiveScript.";
    default:
      return {};
  }
}

HRESULT Job::Run() { return RunJob(/*from_client=*/CurrentCall() != nullptr); }

void Job::RunFromEngine() { RunJob(/*from_client=*/false); }

HRESULT Job::RunJob(bool from_client) {
  if (from_client) RETURN_IF_FAILED(CheckExecute());
  MutexLock guard(lock());
  if (new_run_date_pending_) run_date_ = runtime().clock().NowOle();
  std::string_view refusal = RunRefusal();
  if (refusal.empty() && (flags() & kJobEnabled) == 0) {
    new_run_date_pending_ = true;
    return S_FALSE;
  }
  if (refusal.empty() && from_client && !JobQueue::AnyQueueHolds(runtime().catalogue(), id())) {
    refusal = "Unable to run Job - It is not assigned to a JobQueue.";
  }
  if (!refusal.empty()) {
    LogRun(kLogError, std::string(refusal));
    new_run_date_pending_ = true;
    return Fail(E_ACCESSDENIED, std::string(refusal));
  }
  JobLaunchServices* services = runtime().job_launch();
  if (services == nullptr) return Fail(E_UNEXPECTED, "Jobs cannot run on this server.");
  if ((flags() & kJobSkipIfUsersLoggedOn) != 0 && services->logged_on_users() > 1) {
    new_run_date_pending_ = true;
    return S_FALSE;
  }

  const bool capture = CapturesOutput(flags());
  if (capture) {
    const CaptureHeader header{name(),
                               record_.account,
                               record_.application_name,
                               record_.application_parameters,
                               record_.working_directory,
                               record_.key_strokes,
                               run_date_};
    // Without its capture file the job still runs; its output then goes nowhere.
    if (auto file =
            CreateCaptureFile(CaptureFilePath(services->capture_folder, run_date_, id()), header);
        file.ok()) {
      run_.capture = std::move(file.value());
    } else {
      ORVEX_REPORT(kReportWarning, "Unable to create the capture file of Job '" + name() +
                                       "': " + file.status().message());
    }
  }

  const std::optional<std::string> user = LogonUserName(record_.account, runtime().computer_name());
  auto session = user ? services->logon.LogOn(*user, record_.password)
                      : Result<std::unique_ptr<LogonSession>>(Status::Error("unknown account"));
  if (!session.ok()) {
    return StartupFailure("Job Startup Failure.  OrvexSvc unable to logon as user " +
                              record_.account + ".  Password may be invalid",
                          static_cast<uint32_t>(session.status().sys_errno()));
  }
  run_.session = std::move(session.value());

  const auto command = BuildLaunchCommand(
      {record_.application_name, record_.application_parameters, record_.working_directory},
      services->launch_context);
  if (const auto* failure = std::get_if<LaunchCommandFailure>(&command)) {
    return StartupFailure(failure->text, static_cast<uint32_t>(failure->error_code));
  }
  const LaunchCommand& launch = std::get<LaunchCommand>(command);
  SetState(kJobPendingStart);
  if (record_.script_condition == kScriptBeforeProcess) {
    // The script's outcome does not stop the launch. Pending Start comes back under the lock,
    // so no other Run can take the job in between.
    const LogonSession* session = run_.session.get();
    const int output = run_.capture.valid() ? run_.capture.get() : -1;
    SetState(kJobRunningScript);
    guard.Unlock();
    RunScriptUnlocked(session, output);
    guard.Lock();
    SetState(kJobPendingStart);
  }

  SpawnOptions options;
  options.program = launch.program;
  options.argv = launch.argv;
  options.environment =
      JobEnvironment(record_.environment_block, services->launch_context.environment);
  options.working_directory = launch.working_directory.empty() ? HomeOrRoot(run_.session->home())
                                                               : launch.working_directory;
  options.account = run_.session->account_switch();
  options.nice = NiceValue(record_.priority);
  options.group = ProcessGroup::kNewSession;
  options.stdio[0] = StdioAction::DevNull();
  options.stdio[1] = capture && run_.capture.valid() ? StdioAction::Fd(run_.capture.get())
                                                     : StdioAction::DevNull();
  options.stdio[2] = options.stdio[1];
  auto process = services->launcher.Launch(options);
  satisfied_predecessors_.clear();
  if (!process.ok()) {
    const uint32_t error = static_cast<uint32_t>(process.status().sys_errno());
    return StartupFailure("Job Startup Failure.  OrvexSvc unable to run process as '" +
                              record_.account + "'.  Error Code " + std::to_string(error),
                          error);
  }
  run_.process = std::move(process.value());
  process_times_ = ProcessTimes{};
  process_times_.created = OleDate::FromTimePoint(run_.process->start_time());
  SetState(kJobRunning);
  SetOutcome(0);
  LogRun(kLogStatus, "Job Running");
  return S_OK;
}

HRESULT Job::StartupFailure(const std::string& text, uint32_t error_code) {
  exit_code_.store(error_code);
  run_.session.reset();
  ORVEX_REPORT(kReportError, text);
  SetState(kJobStartupFailure);
  SetOutcome(kOutputFailure);
  LogRun(kLogError, text);
  new_run_date_pending_ = true;
  // A retry is counted from the failed start.
  retry_due_ = OleDate(runtime().clock().NowOle().value() + record_.retry_interval / 1440.0);
  return Fail(E_ACCESSDENIED, text);
}

HRESULT Job::GetStdOut(double* run_date, Bstr* text) {
  RETURN_IF_FAILED(CheckRead());
  if (run_date == nullptr || !OleDate(*run_date).valid()) {
    return Fail(E_INVALIDARG,
                "The 'pRunDate' parameter passed to GetStdOut() function is not valid.");
  }
  JobLaunchServices* services = runtime().job_launch();
  auto output =
      services == nullptr
          ? Result<std::string>(Status::Error("no capture folder"))
          : ReadCapturedOutput(CaptureFilePath(services->capture_folder, OleDate(*run_date), id()));
  if (!output.ok()) {
    return Fail(E_FAIL, "A 'stdout' file does not exist for this Job on the given date.");
  }
  *text = Bstr(output.value());
  return S_OK;
}

}  // namespace orvex
