// The job's update in each pass of its queue, and the steps that finish a run: end detection
// and classification, retry, the run-time limit and window ends, Terminate, and the close-out.
//
// Retry. A run that failed (or failed to start) while retries are left moves to Pending Retry
// and gives up its process, logon session and capture file at once, keeping its resources. A
// pass of the queue starts it again once RetryInterval minutes have passed since the failure
// (0: the next pass), without a new event pulse or another look at the predecessors; its
// resources are acquired again (what it still holds is not charged twice).
#include <signal.h>

#include <cmath>
#include <string>
#include <string_view>

#include "exec/capture_file.h"
#include "log/log_flags.h"
#include "objects/event.h"
#include "objects/job.h"
#include "objects/resource.h"

namespace orvex {
namespace {

constexpr DISPID kStateChanged = 3;
constexpr int kGracefulCloseRequests = 5;
constexpr uint32_t kKilledExitCode = 9999;
constexpr double kMinutesPerDay = 1440.0;
constexpr double kHalfSecondInDays = 0.5 / 86400.0;

// An outcome message: "<head> Exit Status: '<name>' (<code>)".
std::string ExitStatusText(std::string_view head, std::string_view name, uint32_t code) {
  return std::string(head) + " Exit Status: '" + std::string(name) + "' (" + std::to_string(code) +
         ")";
}

double SecondsToDays(const timeval& t) {
  return (static_cast<double>(t.tv_sec) + t.tv_usec / 1e6) / 86400.0;
}

}  // namespace

void Job::UpdateJob(OleDate now, const std::function<void()>& done) {
  if (runtime().catalogue().Find(ObjectKind::kJob, id()) != nullptr) {
    MutexLock guard(lock());
    if (UpdateLocked(now)) {
      // The run's after-script, under the run's logon, with the queue no longer waiting; the
      // run's outcome comes back, and the run is finished, under the lock.
      const int32_t outcome = state_.load();
      const LogonSession* session = run_.session.get();
      const int output = run_.capture.valid() ? run_.capture.get() : -1;
      SetState(kJobRunningScript);
      guard.Unlock();
      done();
      RunScriptUnlocked(session, output);
      guard.Lock();
      SetState(outcome);
      FinishRun();
      return;
    }
  }
  done();
}

bool Job::UpdateLocked(OleDate now) {
  if (new_run_date_pending_) {
    run_date_ = now;
    new_run_date_pending_ = false;
  }
  const int32_t state = state_.load();
  if (state == kJobRunningScript) {
    ready_to_run_ = false;
    return false;
  }
  if (state == kJobStartupFailure) {
    if (retries_done_ < record_.retry_count) {
      ++retries_done_;
      SetState(kJobPendingRetry);
      SetOutcome(0);
      LogRun(kLogStatus, "Job Pending Retry");
      ReleaseRun(/*release_resources=*/false);
    } else {
      SetState(kJobUnknown);
      retries_done_ = 0;
      SetOutcome(0);
      satisfied_predecessors_.clear();
    }
    CloseOutStep();
    EndEvaluation();
    return false;
  }
  if (run_.process != nullptr && ProcessEnded()) {
    ClassifyExit();
    if (state_.load() == kJobFailed) DecideRetry();
    if (record_.script_condition == kScriptAfterProcess) {
      if (run_.session != nullptr) return true;
      LogRun(kLogError, "ActiveScript Failure.  Unable to impersonate user.");
    }
    FinishRun();
    return false;
  }
  switch (state) {
    case kJobPendingStart:
      return false;
    case kJobRunning:
      EnforceRunningLimits(now);
      return false;
    case kJobPendingTermination:
      RequestTermination(now);
      ready_to_run_ = false;
      return false;
    default:
      TestStartConditions(now);
      return false;
  }
}

bool Job::ProcessEnded() {
  process_times_.created = OleDate::FromTimePoint(run_.process->start_time());
  const std::optional<ProcessEnd> end = run_.process->end();
  if (!end) return false;
  process_times_.exited = OleDate::FromTimePoint(end->exit_time);
  process_times_.user_days = SecondsToDays(end->usage.ru_utime);
  process_times_.kernel_days = SecondsToDays(end->usage.ru_stime);
  exit_code_.store(static_cast<uint32_t>(end->exit_code));
  return true;
}

void Job::EnforceRunningLimits(OleDate now) {
  for (const auto& [object, values] :
       events_.Live(runtime().catalogue(), ObjectKind::kEvent, *this)) {
    const auto* event = dynamic_cast<const Event*>(object.get());
    if (event != nullptr && event->terminates_jobs_at_window_end() && !event->is_active()) {
      RequestTermination(now);
      EndEvaluation();
      return;
    }
  }
  if ((flags() & kJobAutoTerminate) != 0 && process_times_.created.valid()) {
    // Whole minutes the process has existed; half a second short of a minute counts as one.
    const double days = now.value() - process_times_.created.value() + kHalfSecondInDays;
    const double minutes = std::floor(days * kMinutesPerDay);
    if (minutes >= 0 &&
        static_cast<double>(static_cast<uint32_t>(record_.max_runtime)) <= minutes) {
      RequestTermination(now);
      EndEvaluation();
      return;
    }
  }
  ready_to_run_ = false;
}

void Job::TestStartConditions(OleDate now) {
  SetOutcome(0);
  if ((flags() & kJobEnabled) == 0) {
    EndEvaluation();
    return;
  }
  const int32_t state = state_.load();
  Catalogue& catalogue = runtime().catalogue();
  if (state == kJobPendingRetry) {
    if (retry_due_.valid() && now.value() < retry_due_.value()) {
      EndEvaluation();
      return;
    }
  } else {
    if (state != kJobPendingResource) {
      for (const auto& [object, values] : events_.Live(catalogue, ObjectKind::kEvent, *this)) {
        const auto* event = dynamic_cast<const Event*>(object.get());
        if (event != nullptr && !event->is_pulsing()) {
          SetState(kJobUnknown);
          EndEvaluation();
          return;
        }
      }
    }
    const auto predecessors = predecessors_.Live(*this);
    if (!predecessors.empty()) {
      std::erase_if(satisfied_predecessors_, [&](int32_t id) {
        return std::none_of(predecessors.begin(), predecessors.end(),
                            [id](const auto& p) { return p.first->id() == id; });
      });
      for (const auto& [object, link] : predecessors) {
        const auto* predecessor = dynamic_cast<const JobView*>(object.get());
        if (predecessor != nullptr &&
            PredecessorSatisfied(link, predecessor->active_output_interface(),
                                 predecessor->exit_code())) {
          satisfied_predecessors_.insert(object->id());
        }
      }
      if (satisfied_predecessors_.size() != predecessors.size()) {
        SetState(kJobUnknown);
        EndEvaluation();
        return;
      }
    }
  }

  if (ready_to_run_) {
    // Found ready by an earlier pass of this queue update: it stays ready.
    state_.store(kJobUnknown);
    return;
  }
  std::vector<int32_t> held;
  for (const auto& [object, quantity] : resources_.Live(catalogue, ObjectKind::kResource, *this)) {
    auto* resource = dynamic_cast<Resource*>(object.get());
    if (resource == nullptr || !resource->enabled()) continue;
    if (!resource->TryAcquire(id(), quantity)) {
      LogRun(kLogError, "Job Pending Resource");
      ReleaseJobResources(catalogue, id(), held);
      SetState(kJobPendingResource);
      ready_to_run_ = false;
      return;
    }
    held.push_back(object->id());
  }
  // A retry that is due, or a job whose resources came free, leaves its waiting state so that
  // Run takes it.
  if (state == kJobPendingRetry) SetState(kJobUnknown);
  ready_to_run_ = true;
}

void Job::ClassifyExit() {
  const uint32_t code = exit_code_.load();
  const int32_t stdout_flag = CapturesOutput(flags()) ? kLogStdoutAvailable : 0;
  const auto entry = exit_codes_.find(code);
  if (entry == exit_codes_.end()) {
    SetState(kJobUnknown);
    SetOutcome(kOutputUnknown);
    LogRun(kLogError | stdout_flag,
           ExitStatusText("Job Complete.", "Unrecognized Exit Code", code));
  } else if (entry->second.type == kExitCodeSuccess) {
    SetState(kJobSuccessful);
    SetOutcome(kOutputSuccess);
    LogRun(kLogStatus | stdout_flag, ExitStatusText("Job Success.", entry->second.name, code));
  } else if (entry->second.type == kExitCodeFailure) {
    SetState(kJobFailed);
    SetOutcome(kOutputFailure);
    LogRun(kLogError | stdout_flag, ExitStatusText("Job Failure.", entry->second.name, code));
  } else {
    SetState(kJobUnknown);
    SetOutcome(kOutputUnknown);
    LogRun(kLogStatus, "Job State Unknown");
  }
}

void Job::DecideRetry() {
  if (retries_done_ >= record_.retry_count) {
    retries_done_ = 0;
    return;
  }
  ++retries_done_;
  SetState(kJobPendingRetry);
  LogRun(kLogStatus, "Job Pending Retry");
  // Counted from the end of the failed run.
  const OleDate failed_at =
      process_times_.exited.valid() ? process_times_.exited : runtime().clock().NowOle();
  retry_due_ = OleDate(failed_at.value() + record_.retry_interval / kMinutesPerDay);
}

void Job::FinishRun() {
  // A run to be retried keeps its resources; any other is closed out.
  if (state_.load() == kJobPendingRetry) ReleaseRun(/*release_resources=*/false);
  CloseOutStep();
  EndEvaluation();
}

void Job::RequestTermination(OleDate now) {
  // Both passes of a queue update may reach a running job; it is asked once per minute, so
  // that a process gets five minutes to close before it is killed.
  if (termination_requested_for_ == now.value()) return;
  termination_requested_for_ = now.value();
  TerminateLocked();
}

HRESULT Job::Terminate() {
  RETURN_IF_FAILED(CheckExecute());
  MutexLock guard(lock());
  return TerminateLocked();
}

HRESULT Job::TerminateLocked() {
  const int32_t state = state_.load();
  if (state != kJobRunning && state != kJobPendingTermination) return S_OK;
  if (run_.process != nullptr && !ProcessEnded()) {
    if (close_attempts_ < kGracefulCloseRequests) {
      SetState(kJobPendingTermination);
      LogRun(kLogStatus, "Job Pending Termination");
      // A process group that is gone already ends the run at the next update.
      run_.process->SignalGroup(SIGTERM).IgnoreError();
      ++close_attempts_;
      return S_OK;
    }
    run_.process->SignalGroup(SIGKILL).IgnoreError();
    exit_code_.store(kKilledExitCode);
    process_times_.exited = runtime().clock().NowOle();
  }
  SetState(kJobTerminated);
  SetOutcome(kOutputTerminated);
  LogRun(kLogStatus, "Job Terminated");
  CloseOutStep();
  return S_OK;
}

void Job::CloseOutStep() {
  const int32_t state = state_.load();
  if (state != kJobUnknown && state != kJobSuccessful && state != kJobFailed &&
      state != kJobTerminated) {
    return;
  }
  ReleaseRun(/*release_resources=*/true);
  if (state != kJobFailed) retries_done_ = 0;
  close_attempts_ = 0;
}

void Job::ReleaseRun(bool release_resources) {
  if (release_resources) {
    std::vector<int32_t> ids;
    for (const auto& entry : resources_.entries()) ids.push_back(entry.id);
    ReleaseJobResources(runtime().catalogue(), id(), ids);
  }
  run_.process.reset();
  run_.session.reset();
  if (run_.capture.valid()) {
    const OleDate stop =
        process_times_.exited.valid() ? process_times_.exited : runtime().clock().NowOle();
    // A capture that cannot be patched keeps its placeholders; the output itself is intact.
    PatchCaptureHeader(run_.capture.get(), stop, exit_code_.load()).IgnoreError();
    run_.capture.Close().IgnoreError();
  }
}

void Job::SetState(int32_t state) {
  const int32_t old_state = state_.load();
  if (old_state == state) return;
  if (published()) {
    Fire(kStateChanged, {Variant::FromI2(static_cast<int16_t>(old_state)),
                         Variant::FromI2(static_cast<int16_t>(state))});
  }
  state_.store(state);
}

void Job::LogRun(int32_t log_flags, const std::string& text) {
  LogMessage(log_flags, run_date_, text);
}

void Job::EndEvaluation() {
  ready_to_run_ = false;
  new_run_date_pending_ = true;
}

ProcessTimes Job::process_times() const {
  MutexLock guard(lock());
  return process_times_;
}

int16_t Job::retries_done() const {
  MutexLock guard(lock());
  return retries_done_;
}

}  // namespace orvex
