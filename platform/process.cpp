#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/user_accounts.h"

extern char** environ;

namespace orvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The steps of the child's set-up, as the error pipe reports them.
enum class Step : int { kGroup, kStdio, kNice, kGroups, kGid, kUid, kChdir, kExec };

const char* StepName(Step step, ProcessGroup group) {
  switch (step) {
    case Step::kGroup:
      return group == ProcessGroup::kNewSession ? "setsid" : "setpgid";
    case Step::kStdio:
      return "redirecting the standard descriptors";
    case Step::kNice:
      return "setpriority";
    case Step::kGroups:
      return "setgroups";
    case Step::kGid:
      return "setgid";
    case Step::kUid:
      return "setuid";
    case Step::kChdir:
      return "chdir";
    case Step::kExec:
      return "execve";
  }
  return "setting up";
}

// What the child writes to the error pipe before it gives up.
struct StepFailure {
  Step step;
  int sys_errno;
};

// Everything the child needs, prepared before the fork so that the child only makes system
// calls.
struct ChildPlan {
  const char* program = nullptr;
  std::vector<char*> argv;
  char** envp = nullptr;
  const char* working_directory = nullptr;  // null: stay
  const AccountSwitch* account = nullptr;
  std::optional<int> nice;
  ProcessGroup group = ProcessGroup::kInherit;
  int stdio[3] = {-1, -1, -1};  // the descriptor each standard one becomes; -1: inherited
  std::vector<int> extra_fds;   // become 3, 4, ...
  // Room for the child's copies of extra_fds, sized before the fork so the child allocates
  // nothing.
  std::vector<int> extra_copies;
  int error_fd = -1;
};

[[noreturn]] void FailInChild(int error_fd, Step step, int sys_errno) {
  const StepFailure failure{step, sys_errno};
  [[maybe_unused]] const ssize_t n = ::write(error_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only. The identity changes
// use the raw system calls, which act on this (the only) thread, as a freshly forked child
// needs.
[[noreturn]] void RunChild(ChildPlan& plan) {
  int error_fd = plan.error_fd;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo != SIGKILL && signo != SIGSTOP) ::sigaction(signo, &default_action, nullptr);
  }
  if (plan.group == ProcessGroup::kNewSession && ::setsid() < 0) {
    FailInChild(error_fd, Step::kGroup, errno);
  }
  if (plan.group == ProcessGroup::kNewGroup && ::setpgid(0, 0) != 0) {
    FailInChild(error_fd, Step::kGroup, errno);
  }
  // Each source (standard and extra) is first copied above every target number, so that a
  // source that is itself a target cannot be overwritten by another's dup2; the copies are
  // close-on-exec, and dup2 leaves each target inheritable. The error pipe moves up too, since a
  // target number may be its own.
  const int first_free = 3 + static_cast<int>(plan.extra_fds.size());
  if (const int moved = ::fcntl(error_fd, F_DUPFD_CLOEXEC, first_free); moved >= 0) {
    error_fd = moved;
  } else {
    FailInChild(error_fd, Step::kStdio, errno);
  }
  int high[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (plan.stdio[i] >= 0 && (high[i] = ::fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, first_free)) < 0) {
      FailInChild(error_fd, Step::kStdio, errno);
    }
  }
  for (size_t i = 0; i < plan.extra_fds.size(); ++i) {
    plan.extra_copies[i] = ::fcntl(plan.extra_fds[i], F_DUPFD_CLOEXEC, first_free);
    if (plan.extra_copies[i] < 0) FailInChild(error_fd, Step::kStdio, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (high[i] >= 0 && ::dup2(high[i], i) < 0) FailInChild(error_fd, Step::kStdio, errno);
  }
  for (size_t i = 0; i < plan.extra_copies.size(); ++i) {
    if (::dup2(plan.extra_copies[i], 3 + static_cast<int>(i)) < 0) {
      FailInChild(error_fd, Step::kStdio, errno);
    }
  }
  if (plan.nice && ::setpriority(PRIO_PROCESS, 0, *plan.nice) != 0) {
    FailInChild(error_fd, Step::kNice, errno);
  }
  if (plan.account != nullptr) {
    const AccountSwitch& account = *plan.account;
    if (::syscall(SYS_setgroups, account.groups.size(), account.groups.data()) != 0) {
      FailInChild(error_fd, Step::kGroups, errno);
    }
    if (::syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0) {
      FailInChild(error_fd, Step::kGid, errno);
    }
    if (::syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0) {
      FailInChild(error_fd, Step::kUid, errno);
    }
  }
  if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) {
    FailInChild(error_fd, Step::kChdir, errno);
  }
  // Descriptors some library opened without close-on-exec do not reach the program either
  // (kernels before 5.11 lack close_range; the program then inherits them).
  ::syscall(SYS_close_range, static_cast<unsigned>(first_free), ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv.data(), plan.envp);
  FailInChild(error_fd, Step::kExec, errno);
}

Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::FromErrno("pipe2", errno);
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

ChildExit ExitFrom(int wait_status, const rusage& usage) {
  ChildExit exit;
  exit.wait_status = wait_status;
  exit.usage = usage;
  if (WIFSIGNALED(wait_status)) {
    exit.signal = WTERMSIG(wait_status);
    exit.exit_code = 128 + *exit.signal;
  } else {
    exit.exit_code = WEXITSTATUS(wait_status);
  }
  return exit;
}

}  // namespace

Result<AccountSwitch> AccountSwitchFor(const std::string& user) {
  const std::optional<UserAccount> account = LookUpUser(user);
  if (!account) return Status::Error("unknown account " + user);
  return AccountSwitch{account->uid, account->primary_gid,
                       GroupsOfUser(account->name, account->primary_gid)};
}

ChildProcess::ChildProcess(pid_t pid, bool leads_group) : pid_(pid), leads_group_(leads_group) {
  // pidfd_open through syscall(2): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++. The pid
  // is ours and unreaped, so it names this child.
  pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

ChildProcess::~ChildProcess() { Reset(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      leads_group_(other.leads_group_),
      pidfd_(std::move(other.pidfd_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {
  for (int i = 0; i < 3; ++i) pipes_[i] = std::move(other.pipes_[i]);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Reset();
    pid_ = std::exchange(other.pid_, -1);
    leads_group_ = other.leads_group_;
    pidfd_ = std::move(other.pidfd_);
    exit_ = std::exchange(other.exit_, std::nullopt);
    for (int i = 0; i < 3; ++i) pipes_[i] = std::move(other.pipes_[i]);
  }
  return *this;
}

void ChildProcess::Reset() {
  if (valid() && !exit_) {
    ::kill(leads_group_ ? -pid_ : pid_, SIGKILL);
    Wait(milliseconds(-1));
  }
  pid_ = -1;
  leads_group_ = false;
  pidfd_ = UniqueFd();
  for (UniqueFd& pipe : pipes_) pipe = UniqueFd();
  exit_.reset();
}

void ChildProcess::Release() {
  pid_ = -1;  // Reset then leaves the child alone
  Reset();
}

UniqueFd ChildProcess::TakePipe(StdStream stream) {
  return std::move(pipes_[static_cast<int>(stream)]);
}

std::optional<ChildExit> ChildProcess::TryReap() {
  if (exit_ || !valid()) return exit_;
  int status = 0;
  rusage usage{};
  pid_t r;
  while ((r = ::wait4(pid_, &status, WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    exit_ = ExitFrom(status, usage);
  } else if (r < 0 && errno == ECHILD) {
    // Reaped behind our back (SIGCHLD set to SIG_IGN): ended, nothing known.
    exit_ = ChildExit{0, -1, std::nullopt, {}};
  }
  return exit_;
}

std::optional<ChildExit> ChildProcess::Wait(milliseconds timeout) {
  if (exit_ || !valid()) return exit_;
  const auto deadline = steady_clock::now() + timeout;
  const auto left_ms = [&] {
    if (timeout.count() < 0) return -1;
    const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };
  if (pidfd_.valid()) {
    // The pidfd becomes readable when the child ends; the reap then never blocks.
    for (;;) {
      pollfd fd{pidfd_.get(), POLLIN, 0};
      const int n = ::poll(&fd, 1, left_ms());
      if (n > 0) return TryReap();
      if (n == 0) return std::nullopt;
      if (errno != EINTR) break;  // fall back to polling the reap
    }
  }
  // Without a pidfd (kernels before 5.3) the exit is polled for.
  while (!TryReap()) {
    if (timeout.count() >= 0 && steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return exit_;
}

Status ChildProcess::Signal(int signo) {
  if (!valid() || exit_) return Status::Error("the child process has ended");
  if (::kill(pid_, signo) != 0) return Status::FromErrno("kill " + std::to_string(pid_), errno);
  return Status::Ok();
}

Status ChildProcess::SignalGroup(int signo) {
  if (!leads_group_) return Status::Error("the child process leads no process group");
  if (!valid() || exit_) return Status::Error("the child process has ended");
  if (::kill(-pid_, signo) != 0) {
    return Status::FromErrno("kill process group " + std::to_string(pid_), errno);
  }
  return Status::Ok();
}

ChildExit ChildProcess::EndGracefully(milliseconds grace) {
  for (int signo : {SIGTERM, SIGKILL}) {
    if (exit_) break;
    // Best effort: a signal fails only when the child has just ended, which the Wait below
    // sees.
    (leads_group_ ? SignalGroup(signo) : Signal(signo)).IgnoreError();
    Wait(signo == SIGTERM ? grace : milliseconds(-1));
  }
  return exit_.value_or(ChildExit{});
}

Result<ChildProcess> Spawn(const SpawnOptions& options) {
  ChildPlan plan;
  plan.program = options.program.c_str();
  if (options.argv.empty()) {
    plan.argv.push_back(const_cast<char*>(options.program.c_str()));
  } else {
    for (const std::string& arg : options.argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  }
  plan.argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.environment) {
    for (const std::string& entry : *options.environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    plan.envp = envp.data();
  } else {
    plan.envp = environ;
  }
  if (!options.working_directory.empty())
    plan.working_directory = options.working_directory.c_str();
  if (options.account) plan.account = &*options.account;
  plan.nice = options.nice;
  plan.group = options.group;
  plan.extra_fds = options.extra_fds;
  plan.extra_copies.resize(options.extra_fds.size());

  // The child's ends are closed here when Spawn returns; the parent's ends go to the handle.
  std::vector<UniqueFd> child_ends;
  UniqueFd parent_ends[3];
  UniqueFd dev_null;
  for (int i = 0; i < 3; ++i) {
    const StdioAction& action = options.stdio[i];
    switch (action.kind) {
      case StdioAction::Kind::kInherit:
        break;
      case StdioAction::Kind::kDevNull:
        if (!dev_null.valid()) {
          dev_null = UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
          if (!dev_null.valid()) return Status::FromErrno("open /dev/null", errno);
        }
        plan.stdio[i] = dev_null.get();
        break;
      case StdioAction::Kind::kFd:
        plan.stdio[i] = action.fd;
        break;
      case StdioAction::Kind::kPipe: {
        auto pipe = MakePipe();
        if (!pipe.ok()) return pipe.status();
        UniqueFd& child_end = i == 0 ? pipe->first : pipe->second;
        parent_ends[i] = std::move(i == 0 ? pipe->second : pipe->first);
        plan.stdio[i] = child_end.get();
        child_ends.push_back(std::move(child_end));
        break;
      }
    }
  }
  auto error_pipe = MakePipe();
  if (!error_pipe.ok()) return error_pipe.status();
  plan.error_fd = error_pipe->second.get();

  // No handler of this process may run in the child before it resets the dispositions.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(plan);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return Status::FromErrno("fork for " + options.program, fork_errno);

  ChildProcess child(pid, options.group != ProcessGroup::kInherit);
  error_pipe->second = UniqueFd();
  child_ends.clear();
  StepFailure failure{};
  ssize_t n;
  while ((n = ::read(error_pipe->first.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof failure)) {
    child.Wait(milliseconds(-1));
    return Status::FromErrno(
        std::string("starting ") + options.program + ": " + StepName(failure.step, options.group),
        failure.sys_errno);
  }
  for (int i = 0; i < 3; ++i) child.pipes_[i] = std::move(parent_ends[i]);
  return child;
}

Result<ChildProcess> ForkFunction(std::function<int()> function) {
  const pid_t pid = ::fork();
  if (pid < 0) return Status::FromErrno("fork", errno);
  if (pid == 0) {
    // Nothing may unwind out of here into the caller's copy of the stack.
    int code = 127;
    try {
      code = function();
    } catch (...) {
    }
    ::_exit(code);
  }
  return ChildProcess(pid, false);
}

Result<ChildExit> RunQuietShellCommand(const std::string& command) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.argv = {"sh", "-c", command};
  for (StdioAction& action : options.stdio) action = StdioAction::DevNull();
  Result<ChildProcess> child = Spawn(options);
  if (!child.ok()) return child.status();
  return *child->Wait(milliseconds(-1));
}

Result<size_t> WriteNoSigpipe(int fd, std::string_view data) {
  // SIGPIPE is blocked on this thread for the call, and one raised by it is taken back before
  // unblocking.
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  while ((n = ::write(fd, data.data(), data.size())) < 0 && errno == EINTR) {
  }
  const int saved_errno = errno;
  if (n < 0 && saved_errno == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (n < 0) return Status::FromErrno("write", saved_errno);
  return static_cast<size_t>(n);
}

}  // namespace orvex
