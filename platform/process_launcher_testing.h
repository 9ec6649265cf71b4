// FakeProcessLauncher: a ProcessLauncher for tests that starts nothing. It records the options
// of every launch, can fail the next launch with a given errno, and hands out
// FakeLaunchedProcess objects whose end the test decides: set directly (End), or on a signal the
// process was told to end on (EndOn), as a real one killed by that signal would (128+N).
// Every signal sent while the process runs is recorded; like a reaped real process, an ended one
// refuses signals. Thread-safe: the code under test may launch, read and signal from its own
// threads while the test sets ends.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process_launcher.h"

namespace orvex {

class FakeLaunchedProcess final : public LaunchedProcess {
 public:
  // `clock` stamps the ends that signals cause; it must outlive the process.
  FakeLaunchedProcess(pid_t pid, TimePoint start_time, const Clock& clock)
      : pid_(pid), start_time_(start_time), clock_(clock) {}

  pid_t pid() const override { return pid_; }
  TimePoint start_time() const override { return start_time_; }
  std::optional<ProcessEnd> end() const override {
    MutexLock hold(lock_);
    return end_;
  }
  Status SignalGroup(int signo) override {
    MutexLock hold(lock_);
    if (end_) return Status::Error("process " + std::to_string(pid_) + " has ended");
    signals_.push_back(signo);
    if (ending_signals_.count(signo) != 0) {
      end_ = ProcessEnd{128 + signo, signo, clock_.Now(), {}};
    }
    return Status::Ok();
  }

  // Ends the process with `exit_code` at `exit_time`, as the reaper would record it.
  void End(int exit_code, TimePoint exit_time) {
    MutexLock hold(lock_);
    end_ = ProcessEnd{exit_code, std::nullopt, exit_time, {}};
  }
  // Makes the process end when it is sent `signo` (SIGTERM: it closes gracefully; SIGKILL: it
  // only dies when killed). By default no signal ends it.
  void EndOn(int signo) {
    MutexLock hold(lock_);
    ending_signals_.insert(signo);
  }
  // The signals sent to the process's group so far, in order.
  std::vector<int> signals() const {
    MutexLock hold(lock_);
    return signals_;
  }

 private:
  const pid_t pid_;
  const TimePoint start_time_;
  const Clock& clock_;

  mutable Mutex lock_;
  std::optional<ProcessEnd> end_ GUARDED_BY(lock_);
  std::set<int> ending_signals_ GUARDED_BY(lock_);
  std::vector<int> signals_ GUARDED_BY(lock_);
};

class FakeProcessLauncher final : public ProcessLauncher {
 public:
  // `clock` stamps the start times and must outlive the launcher and its processes.
  explicit FakeProcessLauncher(const Clock& clock) : clock_(clock) {}

  Result<std::shared_ptr<LaunchedProcess>> Launch(const SpawnOptions& options) override {
    MutexLock hold(lock_);
    SpawnOptions recorded = options;
    recorded.group = ProcessGroup::kNewSession;
    launches_.push_back(std::move(recorded));
    if (fail_next_errno_ != 0) {
      const int sys_errno = std::exchange(fail_next_errno_, 0);
      return Status::FromErrno("starting " + options.program + ": " + fail_next_step_, sys_errno);
    }
    auto process = std::make_shared<FakeLaunchedProcess>(next_pid_++, clock_.Now(), clock_);
    processes_.push_back(process);
    return std::shared_ptr<LaunchedProcess>(std::move(process));
  }

  // Makes the next launch fail as Spawn does when the step `step` fails with `sys_errno`.
  void FailNextLaunch(int sys_errno, std::string step = "execve") {
    MutexLock hold(lock_);
    fail_next_errno_ = sys_errno;
    fail_next_step_ = std::move(step);
  }
  // The options of every launch so far, failed ones included, in order (group always a new
  // session, as the real launcher makes it).
  std::vector<SpawnOptions> launches() const {
    MutexLock hold(lock_);
    return launches_;
  }
  // The processes handed out so far, in order.
  std::vector<std::shared_ptr<FakeLaunchedProcess>> processes() const {
    MutexLock hold(lock_);
    return processes_;
  }
  // The last process handed out; null when there is none.
  std::shared_ptr<FakeLaunchedProcess> last() const {
    MutexLock hold(lock_);
    return processes_.empty() ? nullptr : processes_.back();
  }

 private:
  const Clock& clock_;

  mutable Mutex lock_;
  std::vector<SpawnOptions> launches_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<FakeLaunchedProcess>> processes_ GUARDED_BY(lock_);
  int fail_next_errno_ GUARDED_BY(lock_) = 0;
  std::string fail_next_step_ GUARDED_BY(lock_);
  pid_t next_pid_ GUARDED_BY(lock_) = 10000;
};

}  // namespace orvex
