// The one door through which the service starts job processes, and the reaper that watches
// them.
//
// A ProcessLauncher starts a program (Spawn's options: argv, exact environment, folder,
// account, nice value, new session, standard descriptors) and hands back a LaunchedProcess that
// the job keeps for the run. The real launcher owns one reaper thread that waits on the pidfds
// of every child it started and reaps each child as soon as it ends, recording its exit code,
// the Clock's time of the end and its resource usage; the engine reads them at its next cycle.
// Nothing else in the service reaps these children. A LaunchedProcess can be signalled (its
// whole process group: the child leads a session of its own) until it has been reaped, never
// after, so a signal can never reach a process that reused the pid.
//
// Shut-down leaves running children alive: destroying the launcher stops the reaper and
// forgets the children without signalling them (a restarted service no longer watches them).
//
// A fake of this door (process_launcher_testing.h) lets the dispatcher's tests run without real
// processes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/status.h"

namespace orvex {

// How a launched process ended.
struct ProcessEnd {
  // The exit status, or 128+N for a process ended by signal N.
  int exit_code = 0;
  std::optional<int> signal;  // the signal that ended it
  TimePoint exit_time;        // the Clock's time when the reaper saw the end
  // Resource usage (user and system time...) of the process and of the descendants it reaped.
  rusage usage{};
};

class LaunchedProcess {
 public:
  virtual ~LaunchedProcess() = default;
  virtual pid_t pid() const = 0;
  // The Clock's time at which the process was started.
  virtual TimePoint start_time() const = 0;
  // Set once the process has ended and been reaped; nullopt while it runs (and for good once
  // the launcher is gone). Thread-safe: any thread may read it while the reaper sets it.
  virtual std::optional<ProcessEnd> end() const = 0;
  // Sends `signo` to the process's group. Fails once the process has been reaped (or the
  // launcher is gone). Thread-safe.
  virtual Status SignalGroup(int signo) = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `options.program` as Spawn does (options.group is always a new session). Fails,
  // with the step that failed and its errno (Status::sys_errno), when the process could not be
  // set up or executed; nothing is left running then.
  virtual Result<std::shared_ptr<LaunchedProcess>> Launch(const SpawnOptions& options) = 0;
};

// The real launcher: Spawn, and a reaper thread stamping ends with `clock`, which must outlive
// the launcher. Thread-safe. A kernel without pidfd_open (before 5.3) gives no pidfds to wait
// on: the reaper then polls each child every 20 ms, so an end is seen up to that much later.
std::unique_ptr<ProcessLauncher> NewReapingLauncher(const Clock& clock);

// The same launcher as on a kernel without pidfds: every child is polled (tests only).
std::unique_ptr<ProcessLauncher> TEST_NewPollingLauncher(const Clock& clock);

}  // namespace orvex
