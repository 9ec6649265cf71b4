// The reaping launcher.
//
// Design: one reaper thread per launcher waits with epoll on the pidfd of every child that has
// not been reaped yet, and on an eventfd. A pidfd becomes readable when its child ends; the
// reaper then reaps the child (wait4, through ChildProcess::TryReap) under the child's own lock,
// stamps the end with the Clock, takes the pidfd out of the epoll set and drops the child from
// its table. SignalGroup takes the same lock, so a signal is either sent before the reap (when
// the pid still names the child, a zombie at worst, and its group) or refused after it.
//
// The eventfd wakes the reaper when a child is added (so that it recomputes how long it may
// sleep) and at shut-down. A child without a pidfd (kernels before 5.3 lack pidfd_open) cannot
// be waited on: while there is one, the reaper wakes every kPollPeriod and tries to reap each
// such child, so its end is seen at most that much later.
//
// Locks: the launcher's lock_ (its table of children) is taken before a child's lock, never
// after; a child's lock is held only for a non-blocking wait4 or a kill.
#include "platform/process_launcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace orvex {
namespace {

constexpr std::chrono::milliseconds kPollPeriod(20);
constexpr uint64_t kWakeTag = 0;  // the eventfd's epoll tag; a child's tag is its pid (> 0)

// How the reaper learns that a child has ended.
enum class Watch { kPidfd, kPoll };

class ReapedProcess final : public LaunchedProcess {
 public:
  ReapedProcess(ChildProcess child, TimePoint start_time)
      : pid_(child.pid()),
        pidfd_(child.pidfd()),
        start_time_(start_time),
        child_(std::move(child)) {}

  pid_t pid() const override { return pid_; }
  TimePoint start_time() const override { return start_time_; }

  std::optional<ProcessEnd> end() const override {
    MutexLock hold(lock_);
    return end_;
  }

  Status SignalGroup(int signo) override {
    MutexLock hold(lock_);
    if (end_) return Status::Error("process " + std::to_string(pid_) + " has ended");
    if (forgotten_) {
      return Status::Error("process " + std::to_string(pid_) + " is no longer watched");
    }
    return child_.SignalGroup(signo);
  }

  // The child's pidfd, open until the handle is closed or the child forgotten; -1 when it has
  // none.
  int pidfd() const { return pidfd_; }

  // Reaps the child if it has ended, stamping its end with `clock`; true once it has ended.
  bool TryReap(const Clock& clock) {
    MutexLock hold(lock_);
    if (end_) return true;
    const std::optional<ChildExit> exit = child_.TryReap();
    if (!exit) return false;
    end_ = ProcessEnd{exit->exit_code, exit->signal, clock.Now(), exit->usage};
    return true;
  }

  // Closes the handle of a reaped child (its pidfd): the end stays known.
  void CloseHandle() {
    MutexLock hold(lock_);
    child_ = ChildProcess();
  }

  // Gives the child up, still running, without signalling it.
  void Forget() {
    MutexLock hold(lock_);
    forgotten_ = true;
    child_.Release();
  }

 private:
  // Constant after construction.
  const pid_t pid_;
  const int pidfd_;
  const TimePoint start_time_;

  mutable Mutex lock_;
  ChildProcess child_ GUARDED_BY(lock_);
  std::optional<ProcessEnd> end_ GUARDED_BY(lock_);
  bool forgotten_ GUARDED_BY(lock_) = false;
};

class ReapingLauncher final : public ProcessLauncher {
 public:
  ReapingLauncher(const Clock& clock, Watch watch);
  ~ReapingLauncher() override;

  Result<std::shared_ptr<LaunchedProcess>> Launch(const SpawnOptions& options) override;

 private:
  struct Child {
    std::shared_ptr<ReapedProcess> process;
    bool polled;  // no pidfd in the epoll set: tried at every poll period
  };

  void Run();
  void Wake();
  // Reaps the child `pid` if it has ended and drops it from the table then.
  void Reap(pid_t pid) EXCLUDES(lock_);
  // Tries every child that the epoll set does not watch (all of them when `all`).
  void ReapPolled(bool all) EXCLUDES(lock_);
  void DropLocked(std::map<pid_t, Child>::iterator it) REQUIRES(lock_);

  // Constant after construction.
  const Clock& clock_;
  const Watch watch_;
  UniqueFd epoll_;
  UniqueFd wake_;
  Status setup_;  // why the reaper could not be set up; launches fail with it

  Mutex lock_;
  std::map<pid_t, Child> children_ GUARDED_BY(lock_);  // started and not reaped yet
  int polled_ GUARDED_BY(lock_) = 0;                   // children with `polled` set
  bool stopping_ GUARDED_BY(lock_) = false;

  std::thread reaper_;
};

ReapingLauncher::ReapingLauncher(const Clock& clock, Watch watch) : clock_(clock), watch_(watch) {
  epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) {
    setup_ = Status::FromErrno("starting the process reaper: epoll_create1", errno);
    return;
  }
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) {
    setup_ = Status::FromErrno("starting the process reaper: eventfd", errno);
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
    setup_ = Status::FromErrno("starting the process reaper: epoll_ctl", errno);
    return;
  }
  reaper_ = std::thread([this] { Run(); });
}

ReapingLauncher::~ReapingLauncher() {
  {
    MutexLock hold(lock_);
    stopping_ = true;
  }
  if (reaper_.joinable()) {
    Wake();
    reaper_.join();
  }
  // The children run on: a stopping service leaves its jobs alive.
  MutexLock hold(lock_);
  for (auto& [pid, child] : children_) child.process->Forget();
  children_.clear();
}

Result<std::shared_ptr<LaunchedProcess>> ReapingLauncher::Launch(const SpawnOptions& options) {
  if (!setup_.ok()) return setup_;
  SpawnOptions session = options;
  session.group = ProcessGroup::kNewSession;
  const TimePoint start_time = clock_.Now();
  Result<ChildProcess> spawned = Spawn(session);
  if (!spawned.ok()) return spawned.status();
  auto process = std::make_shared<ReapedProcess>(std::move(*spawned), start_time);
  {
    MutexLock hold(lock_);
    bool polled = true;
    if (watch_ == Watch::kPidfd && process->pidfd() >= 0) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = static_cast<uint64_t>(process->pid());
      polled = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, process->pidfd(), &event) != 0;
    }
    if (polled) ++polled_;
    children_.emplace(process->pid(), Child{process, polled});
  }
  Wake();
  return std::shared_ptr<LaunchedProcess>(std::move(process));
}

void ReapingLauncher::Wake() {
  const uint64_t one = 1;
  // A full counter (never reached) already wakes the reaper.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void ReapingLauncher::Run() {
  constexpr int kMaxEvents = 64;
  epoll_event events[kMaxEvents];
  for (;;) {
    int timeout_ms;
    {
      MutexLock hold(lock_);
      if (stopping_) return;
      timeout_ms = polled_ > 0 ? static_cast<int>(kPollPeriod.count()) : -1;
    }
    const int n = ::epoll_wait(epoll_.get(), events, kMaxEvents, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The epoll set cannot be read (never expected): every child is polled instead.
      std::this_thread::sleep_for(kPollPeriod);
      ReapPolled(/*all=*/true);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeTag) {
        uint64_t count;
        [[maybe_unused]] const ssize_t r = ::read(wake_.get(), &count, sizeof count);
      } else {
        Reap(static_cast<pid_t>(events[i].data.u64));
      }
    }
    ReapPolled(/*all=*/false);
  }
}

void ReapingLauncher::Reap(pid_t pid) {
  MutexLock hold(lock_);
  const auto it = children_.find(pid);
  if (it != children_.end() && it->second.process->TryReap(clock_)) DropLocked(it);
}

void ReapingLauncher::ReapPolled(bool all) {
  MutexLock hold(lock_);
  if (polled_ == 0 && !all) return;
  for (auto it = children_.begin(); it != children_.end();) {
    const auto next = std::next(it);
    if ((all || it->second.polled) && it->second.process->TryReap(clock_)) DropLocked(it);
    it = next;
  }
}

void ReapingLauncher::DropLocked(std::map<pid_t, Child>::iterator it) {
  if (it->second.polled) {
    --polled_;
  } else {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.process->pidfd(), nullptr);
  }
  it->second.process->CloseHandle();
  children_.erase(it);
}

}  // namespace

std::unique_ptr<ProcessLauncher> NewReapingLauncher(const Clock& clock) {
  return std::make_unique<ReapingLauncher>(clock, Watch::kPidfd);
}

std::unique_ptr<ProcessLauncher> TEST_NewPollingLauncher(const Clock& clock) {
  return std::make_unique<ReapingLauncher>(clock, Watch::kPoll);
}

}  // namespace orvex
