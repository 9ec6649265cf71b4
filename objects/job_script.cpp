// The job's active script: RunScript for a client, the script before the process (from Run)
// and after it (from the job update), and GetSupportedScriptEngines.
//
// A script runs in a child process of its own (exec/script_runner.h) as the job's account:
// before and after a run under the run's logon session with its output on the run's capture
// file; for a client under a logon of the job's account and password made for it, its output
// going nowhere. A client never runs a script as the service's account: that would hand root to
// anyone with the EXECUTE right on a job.
//
// While a script runs the job is in state 10 (Running ActiveScript): the job update skips the
// job, Run and RunScript refuse it, and deletion is refused. The caller sets state 10 and puts
// back the state it found under the job's lock, and runs the script without the lock, so that
// the job's other calls (and the script's own calls on the job) go on while it runs.
//
// Reports. A failure is reported to the event log (Warning), set as the error information and
// logged on the job as an Error at its run date. An error inside the script is logged first as
// "ActiveScript Error in line N : description", with the engine's source, line and code in the
// error information. A run-time error fails the call (DISP_E_EXCEPTION with the engine's text):
// a script that stopped half-way did not run.
#include <cstdio>

#include "exec/program_file.h"
#include "exec/script_runner.h"
#include "log/log_flags.h"
#include "objects/job.h"
#include "platform/event_log.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexJob";

std::string_view EngineName(int16_t engine) {
  switch (engine) {
    case kScriptEngineVbScript:
      return "VBScript";
    case kScriptEngineJScript:
      return "JScript";
    default:
      return "PerlScript";
  }
}

std::string_view StateRefusal(int32_t state) {
  switch (state) {
    case kJobRunning:
      return "Unable to run Job ActiveScript - Job is currently running.";
    case kJobPendingResource:
      return "Unable to run Job ActiveScript - Job is currently pending resource.";
    case kJobPendingTermination:
      return "Unable to run Job ActiveScript - Job is currently pending termination.";
    case kJobRunningScript:
      return "Unable to run Job ActiveScript - ActiveScript is currently running.";
    default:
      return {};
  }
}

}  // namespace

HRESULT Job::GetSupportedScriptEngines(int16_t* engines) {
  RETURN_IF_FAILED(CheckRead());
  *engines = static_cast<int16_t>(BuiltScriptEngines());
  return S_OK;
}

HRESULT Job::RunScript() {
  RETURN_IF_FAILED(CheckExecute());
  MutexLock guard(lock());
  const int32_t found = state_.load();
  if (const std::string_view refusal = StateRefusal(found); !refusal.empty()) {
    LogRun(kLogError, std::string(refusal));
    return Fail(S_FALSE, std::string(refusal));
  }
  SetState(kJobRunningScript);
  guard.Unlock();
  const HRESULT hr = RunScriptUnlocked(nullptr, -1);
  guard.Lock();
  SetState(found);
  return hr;
}

HRESULT Job::RunScriptUnlocked(const LogonSession* session, int output_fd) {
  JobRecord record;
  {
    MutexLock guard(lock());
    record = record_;
  }
  const int16_t engine = record.script_engine;
  if (record.script.empty() || engine == kScriptNone || !ValidScriptEngine(engine)) {
    return Fail(E_INVALIDARG, "The Job has no ActiveScript to run.");
  }
  if ((BuiltScriptEngines() & static_cast<uint16_t>(engine)) == 0) {
    return ScriptFailure(CO_E_CLASSSTRING, "Script Failure.  Unable to get CLSID for " +
                                               std::string(EngineName(engine)) + " Engine");
  }
  JobLaunchServices* services = runtime().job_launch();
  if (services == nullptr) return Fail(E_UNEXPECTED, "Jobs cannot run on this server.");

  // A client's script runs under a logon of its own.
  std::unique_ptr<LogonSession> own_session;
  if (session == nullptr) {
    const std::optional<std::string> user =
        LogonUserName(record.account, runtime().computer_name());
    auto logon = user ? services->logon.LogOn(*user, record.password)
                      : Result<std::unique_ptr<LogonSession>>(Status::Error("unknown account"));
    if (!logon.ok()) {
      return ScriptFailure(E_ACCESSDENIED,
                           "Job Startup Failure.  OrvexSvc unable to logon as user " +
                               record.account + ".  Password may be invalid");
    }
    own_session = std::move(logon.value());
    session = own_session.get();
  }

  ScriptRun run;
  run.engine = engine;
  run.script = record.script;
  run.account = session->account_switch();
  run.environment = JobEnvironment(record.environment_block, services->launch_context.environment);
  run.working_directory = HomeOrRoot(session->home());
  if (!record.working_directory.empty()) {
    const std::string folder =
        ExpandEnvironmentReferences(record.working_directory, services->launch_context.environment);
    if (ProbePath(folder).kind == PathProbe::Kind::kFolder) run.working_directory = folder;
  }
  run.output_fd = output_fd;
  run.server_socket = services->server_socket;
  run.time_limit = services->script_time_limit;
  const ScriptOutcome outcome = RunScriptInChild(run, services->stop);

  using Kind = ScriptOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kSucceeded:
      return S_OK;
    case Kind::kSyntaxError:
      OnScriptError(outcome);
      return ScriptFailure(
          OLESCRIPT_E_SYNTAX,
          "Script Failure.  An unspecified syntax error occurred in the scriptlet.");
    case Kind::kRuntimeError:
      OnScriptError(outcome);
      return ScriptFailure(DISP_E_EXCEPTION,
                           "Script Failure.  Orvex unable to run script.  Error from Script "
                           "Engine was: " +
                               outcome.description);
    case Kind::kEngineMissing:
      return ScriptFailure(CO_E_CLASSSTRING, "Script Failure.  Unable to get CLSID for " +
                                                 std::string(EngineName(engine)) + " Engine");
    case Kind::kTimedOut: {
      const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(run.time_limit).count();
      return ScriptFailure(E_ABORT,
                           "Script Failure.  The script ran longer than its time limit "
                           "of " +
                               std::to_string(minutes) + " minutes and was ended.");
    }
    case Kind::kStopped:
      return ScriptFailure(
          E_ABORT, "Script Failure.  The script was ended because the service is stopping.");
    case Kind::kHostFailed:
      break;
  }
  return ScriptFailure(
      E_FAIL,
      "Script Failure.  Unable to create an instance of the requested ActiveScript "
      "Engine.  " +
          outcome.description);
}

void Job::OnScriptError(const ScriptOutcome& outcome) {
  {
    MutexLock guard(lock());
    LogRun(kLogError, "ActiveScript Error in line " + std::to_string(outcome.line) + " : " +
                          outcome.description);
  }
  char code[16];
  std::snprintf(code, sizeof code, "%x", static_cast<uint32_t>(outcome.code));
  Fail(DISP_E_EXCEPTION, outcome.description + "\nSrc: " + outcome.source +
                             "\nLine:" + std::to_string(outcome.line) +
                             " Error:" + std::to_string(outcome.code) + " Scode:" + code);
}

HRESULT Job::ScriptFailure(HRESULT hr, const std::string& text) {
  ORVEX_REPORT(kReportWarning, text);
  {
    MutexLock guard(lock());
    LogRun(kLogError, text);
  }
  return Fail(hr, text);
}

}  // namespace orvex
