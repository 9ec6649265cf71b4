// Child processes: starting a program with explicit descriptor actions, environment, folder,
// account, priority and process group, and a move-only handle that owns the child until it is
// reaped.
//
// Design: Spawn prepares everything that allocates or consults files (argument and environment
// arrays, /dev/null, pipes, the account's groups) before fork(2); between fork and execve the
// child makes only async-signal-safe system calls. All signals are blocked across the fork so
// that no handler of this process ever runs in the child; the child resets every disposition to
// its default and starts the program with an empty mask. A close-on-exec error pipe carries the
// step that failed and its errno back to the parent, so a chdir, setuid or exec failure is a
// failure of Spawn, not a child that exits with some code. Every descriptor this file makes is
// close-on-exec; the child marks every descriptor above its standard three and the extra ones it
// was asked to pass (SpawnOptions::extra_fds) close-on-exec before exec, so a program inherits
// only those.
//
// A ChildProcess owns a pidfd (pidfd_open) to wait with a time-out; the child is reaped with
// wait4, which gives its exit status and resource usage. Signals are sent only while the child
// is unreaped, so its pid cannot have been reused. A ChildProcess is used by one thread at a
// time; nothing else in the process may reap its child (SIGCHLD must not be ignored).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace orvex {

// What one standard descriptor of the child becomes.
struct StdioAction {
  enum class Kind {
    kInherit,  // this process's descriptor of the same number
    kDevNull,  // /dev/null (read-write)
    kFd,       // a descriptor of this process, duplicated; the caller keeps owning it
    kPipe,     // a new pipe; the parent's end is taken with ChildProcess::TakePipe
  };
  Kind kind = Kind::kInherit;
  int fd = -1;  // kFd only

  static StdioAction Inherit() { return {}; }
  static StdioAction DevNull() { return {Kind::kDevNull, -1}; }
  static StdioAction Fd(int fd) { return {Kind::kFd, fd}; }
  static StdioAction Pipe() { return {Kind::kPipe, -1}; }
};

// The standard descriptors, to index SpawnOptions::stdio and name pipes.
enum class StdStream { kIn = 0, kOut = 1, kErr = 2 };

// The identity a child takes before exec (needs root): supplementary groups, group, user.
struct AccountSwitch {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The identity of the account named `user` (its primary group and every group that lists it),
// looked up now, as initgroups would; fails when the account is unknown.
Result<AccountSwitch> AccountSwitchFor(const std::string& user);

enum class ProcessGroup {
  kInherit,     // stays in this process's group
  kNewGroup,    // leads a new process group (setpgid)
  kNewSession,  // leads a new session and process group (setsid), without a terminal
};

struct SpawnOptions {
  std::string program;            // the file executed; no PATH search
  std::vector<std::string> argv;  // argv[0] included; empty: just `program`
  // "NAME=value" entries given to the program exactly; nullopt: this process's environment.
  std::optional<std::vector<std::string>> environment;
  std::string working_directory;  // empty: this process's
  std::optional<AccountSwitch> account;
  std::optional<int> nice;  // the child's nice value (setpriority); a negative one needs root
  ProcessGroup group = ProcessGroup::kInherit;
  StdioAction stdio[3];  // indexed by StdStream
  // Descriptors of this process that the program gets as 3, 4, ... in this order (a result pipe
  // of a helper program, say); the caller keeps owning them.
  std::vector<int> extra_fds;
};

// What ended a child, as wait4 reported it.
struct ChildExit {
  int wait_status = 0;  // the raw status
  // The exit status, or 128+N for a child ended by signal N (as shells report it).
  int exit_code = 0;
  std::optional<int> signal;  // the signal that ended it
  rusage usage{};             // the child's resource usage (and its reaped descendants')
};

class ChildProcess {
 public:
  ChildProcess() = default;  // no child
  // Never leaves a zombie: a child that is still unreaped is killed (SIGKILL, to its whole
  // group when it leads one) and reaped, which waits for the kernel to end it. Release gives
  // a child up without that.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The pidfd, readable once the child has ended, for a caller that waits on many children at
  // once; -1 when there is none (kernels before 5.3, or pidfd_open failed).
  int pidfd() const { return pidfd_.get(); }
  // True when the child leads a process group of its own (ProcessGroup other than kInherit).
  bool leads_group() const { return leads_group_; }
  // Set once the child has been reaped.
  const std::optional<ChildExit>& exit() const { return exit_; }

  // The parent's end of a StdioAction::Pipe descriptor (write end for kIn, read end
  // otherwise); an empty UniqueFd when there is none or it was taken already.
  UniqueFd TakePipe(StdStream stream);

  // Reaps the child if it has ended; never waits.
  std::optional<ChildExit> TryReap();
  // Waits until the child ends (reaping it) or `timeout` passes (negative: however long it
  // takes); nullopt on time-out.
  std::optional<ChildExit> Wait(std::chrono::milliseconds timeout);

  // Sends `signo` to the child, or to its whole process group. Fails once the child is reaped
  // (its pid may belong to another process by then), and SignalGroup fails for a child that
  // does not lead a group.
  Status Signal(int signo);
  Status SignalGroup(int signo);

  // Ends the child: SIGTERM (to its group when it leads one), up to `grace` for it to exit,
  // then SIGKILL likewise; returns how it ended.
  ChildExit EndGracefully(std::chrono::milliseconds grace);

  // Gives the child up without signalling or reaping it: the handle becomes empty and the
  // child runs on, watched by nobody (once it ends it stays a zombie until this process ends or
  // something else reaps it). For a service that stops and leaves its children running.
  void Release();

 private:
  friend Result<ChildProcess> Spawn(const SpawnOptions& options);
  friend Result<ChildProcess> ForkFunction(std::function<int()> function);
  ChildProcess(pid_t pid, bool leads_group);

  void Reset();

  pid_t pid_ = -1;
  bool leads_group_ = false;
  UniqueFd pidfd_;  // invalid on kernels without pidfd_open; waits poll then
  UniqueFd pipes_[3];
  std::optional<ChildExit> exit_;
};

// Starts `options.program`. Fails, with the step that failed and its errno, when the child
// could not be set up or the program could not be executed; no child remains then.
Result<ChildProcess> Spawn(const SpawnOptions& options);

// Runs `function` in a forked copy of this process, which then exits with its result (0..255).
// The copy has only the calling thread, so `function` must not need a lock that another thread
// held at the fork. Meant for tests that kill a process in the middle of real work, and for work
// that must change identity without affecting this process. Signal dispositions and mask are
// this process's.
Result<ChildProcess> ForkFunction(std::function<int()> function);

// Runs `command` with /bin/sh -c (so the shell searches PATH), its standard descriptors on
// /dev/null, and waits for its end. Fails only when the shell cannot be started.
Result<ChildExit> RunQuietShellCommand(const std::string& command);

// Writes to a pipe (or socket) without raising SIGPIPE: a reader that is gone gives EPIPE. The
// number of bytes written (possibly fewer than `data` holds, or EAGAIN for a non-blocking
// descriptor that is full).
Result<size_t> WriteNoSigpipe(int fd, std::string_view data);

}  // namespace orvex
