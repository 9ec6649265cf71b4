// Both transports wait in poll(2) together with an eventfd that Shutdown makes readable for
// good. So a reader, writer or watcher blocked on a silent peer wakes up at once, and descriptors
// are only closed by the destructor, when no thread can be using them any more. The one
// exception is the socket's reader, which waits in a blocking receive: that costs one system
// call per message instead of a poll and a receive, and the socket's own shutdown, which
// Shutdown makes, ends such a receive just as well. WatchForEnd polls for the hang-up alone
// (poll reports it whatever else is asked for), so that arriving data does not wake it, together
// with a second eventfd that InterruptWatch sets and the watch clears.
#include "transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "platform/unix_socket.h"

namespace orvex::client {
namespace {

// How much of a transport command's error output is kept for messages.
constexpr size_t kStderrKeep = 2048;
// How long a finished transport command gets to exit on its own before it is signalled.
constexpr int kExitGraceMs = 2000;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Status SetNonBlocking(int fd, bool non_blocking = true) {
  const int flags = fcntl(fd, F_GETFL);
  const int wanted = non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (flags < 0 || fcntl(fd, F_SETFL, wanted) < 0) {
    return Status::FromErrno("fcntl(O_NONBLOCK)", errno);
  }
  return Status::Ok();
}

Status ShutDownStatus() { return Status::Error("the connection was shut down"); }

// A wake-up descriptor: the one shared by the reader, writer and watcher of a transport, set
// for good by Shutdown, or the one of InterruptWatch, cleared by the watch it ends.
class WakeFd {
 public:
  WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() { CloseFd(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Set() {
    set_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
  // Takes back every Set so far.
  void Clear() {
    set_.store(false);
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }
  // Whether Set came (and no Clear since), without a system call: a reader or writer looks
  // before it starts.
  bool is_set() const { return set_.load(); }

 private:
  int fd_;
  std::atomic<bool> set_{false};
};

// Waits until `fd` is ready for `events` or the wake descriptor fires. False when woken (shut
// down); poll errors other than EINTR count as shut down too, since nothing could continue.
bool WaitReady(int fd, short events, const WakeFd& wake) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// The watch of WatchForEnd: waits until poll reports the hang-up or an error of `fd` (asked for
// `events`, which need not include them), or `wake` or `interrupt` fires; `interrupt` is cleared
// when it ended the watch. True when the stream ended. The descriptor that `extra_fd` gives
// before each wait, unless negative, is watched as well and `on_extra` called each time it is
// readable; a poll error counts as the end, since nothing could be watched any more.
template <typename ExtraFd, typename OnExtra>
bool WaitForEnd(int fd, short events, const WakeFd& wake, WakeFd& interrupt, ExtraFd extra_fd,
                OnExtra on_extra) {
  for (;;) {
    // poll skips a negative descriptor.
    pollfd fds[4] = {{fd, events, 0},
                     {wake.fd(), POLLIN, 0},
                     {interrupt.fd(), POLLIN, 0},
                     {extra_fd(), POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (fds[1].revents != 0) return false;
    if (fds[2].revents != 0) {
      interrupt.Clear();
      return false;
    }
    if (fds[3].revents != 0) on_extra();
    if (fds[0].revents != 0) return true;
  }
}

// A connected stream socket.
class SocketTransport : public Transport {
 public:
  SocketTransport(int fd, std::string description)
      : fd_(fd), description_(std::move(description)) {}
  ~SocketTransport() override { CloseFd(fd_); }

  Status Init() {
    if (!wake_.valid() || !interrupt_.valid()) return Status::FromErrno("eventfd", errno);
    // Blocking for the reader; the writer asks for a send that does not wait.
    return SetNonBlocking(fd_, false);
  }

  Result<size_t> Read(char* buffer, size_t size) override {
    for (;;) {
      if (wake_.is_set()) return ShutDownStatus();
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      // A receive that Shutdown ended reads the end of the stream.
      if (n == 0 && wake_.is_set()) return ShutDownStatus();
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      return Status::FromErrno("recv", errno);
    }
  }

  Status WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("send", errno);
      if (!WaitReady(fd_, POLLOUT, wake_)) return ShutDownStatus();
    }
    return Status::Ok();
  }

  void Shutdown() override {
    std::call_once(shutdown_once_, [this] {
      wake_.Set();  // first, so that a receive that the socket's shutdown ends knows why
      ::shutdown(fd_, SHUT_RDWR);
    });
  }

  bool WatchForEnd() override {
    // The peer's shutdown of its sending side; hang-up and errors come unasked.
    return WaitForEnd(
        fd_, POLLRDHUP, wake_, interrupt_, [] { return -1; }, [] {});
  }
  void InterruptWatch() override { interrupt_.Set(); }

  std::string Description() const override { return description_; }
  std::string Diagnostics() override { return ""; }

 private:
  int fd_;
  const std::string description_;
  WakeFd wake_;
  WakeFd interrupt_;
  std::once_flag shutdown_once_;
};

std::string DescribeExit(const ChildExit& exit) {
  if (exit.signal) {
    return "the transport command was ended by signal " + std::to_string(*exit.signal) + " (" +
           strsignal(*exit.signal) + ")";
  }
  if (exit.exit_code >= 0) {
    return "the transport command exited with status " + std::to_string(exit.exit_code);
  }
  return "the transport command ended";
}

// A child process reached through pipes.
class CommandTransport : public Transport {
 public:
  CommandTransport(std::string command, std::optional<CommandIdentity> identity)
      : command_(std::move(command)), identity_(std::move(identity)) {}

  ~CommandTransport() override {
    Shutdown();
    // The command sees the end of its input and can exit by itself; otherwise its whole group
    // (the shell and what it started, such as ssh) is ended.
    to_child_ = UniqueFd();
    from_child_ = UniqueFd();
    stderr_fd_ = UniqueFd();
    if (child_.valid() && !child_.Wait(std::chrono::milliseconds(kExitGraceMs))) {
      child_.EndGracefully(std::chrono::milliseconds(kExitGraceMs));
    }
  }

  Status Start() {
    if (!wake_.valid() || !interrupt_.valid()) return Status::FromErrno("eventfd", errno);
    SpawnOptions options;
    options.program = "/bin/sh";
    options.argv = {"/bin/sh", "-c", command_};
    options.group = ProcessGroup::kNewGroup;
    if (identity_) {
      options.account = identity_->account;
      options.environment = identity_->environment;
      options.working_directory = "/";
    }
    for (StdioAction& action : options.stdio) action = StdioAction::Pipe();
    Result<ChildProcess> child = Spawn(options);
    if (!child.ok()) return child.status();
    child_ = std::move(*child);
    to_child_ = child_.TakePipe(StdStream::kIn);
    from_child_ = child_.TakePipe(StdStream::kOut);
    stderr_fd_ = child_.TakePipe(StdStream::kErr);
    for (const UniqueFd* fd : {&to_child_, &from_child_, &stderr_fd_}) {
      if (Status s = SetNonBlocking(fd->get()); !s.ok()) return s;
    }
    return Status::Ok();
  }

  Result<size_t> Read(char* buffer, size_t size) override {
    for (;;) {
      if (wake_.is_set()) return ShutDownStatus();
      const ssize_t n = ::read(from_child_.get(), buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Status::FromErrno("read from the transport command", errno);
      // Waits for output, and meanwhile collects the error output so that the command never
      // blocks on a full stderr pipe.
      pollfd fds[3] = {
          {from_child_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}, {StderrFd(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
        return Status::FromErrno("poll", errno);
      }
      if (fds[1].revents != 0) return ShutDownStatus();
      if (fds[2].revents != 0) DrainStderr();
    }
  }

  Status WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (wake_.is_set()) return ShutDownStatus();
      const Result<size_t> n = WriteNoSigpipe(to_child_.get(), bytes);
      if (n.ok()) {
        bytes.remove_prefix(*n);
        continue;
      }
      if (n.status().sys_errno() != EAGAIN) {
        return Status::FromErrno("write to the transport command", n.status().sys_errno());
      }
      if (!WaitReady(to_child_.get(), POLLOUT, wake_)) return ShutDownStatus();
    }
    return Status::Ok();
  }

  void Shutdown() override { wake_.Set(); }

  bool WatchForEnd() override {
    // No events asked of the output pipe: poll reports its hang-up (the command closed it)
    // unasked. The error output is collected meanwhile while it is open, as Read does.
    return WaitForEnd(
        from_child_.get(), 0, wake_, interrupt_, [this] { return StderrFd(); },
        [this] { DrainStderr(); });
  }
  void InterruptWatch() override { interrupt_.Set(); }

  std::string Description() const override { return "command '" + command_ + "'"; }

  std::string Diagnostics() override {
    MutexLock lock(diagnostics_lock_);
    // The command usually exits right after its output ends; give it that moment, so that its
    // last error lines and exit status can be told.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitGraceMs);
    while (StderrFd() >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{stderr_fd_.get(), POLLIN, 0};
      if (::poll(&fd, 1, 100) > 0) DrainStderr();
    }
    const std::optional<ChildExit> exit = child_.Wait(std::chrono::milliseconds(kExitGraceMs));
    std::string text =
        exit ? DescribeExit(*exit) : std::string("the transport command is still running");
    MutexLock stderr_lock(stderr_lock_);
    std::string tail = stderr_tail_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    if (!tail.empty()) text += "; its error output: " + tail;
    return text;
  }

 private:
  int StderrFd() {
    MutexLock lock(stderr_lock_);
    return stderr_open_ ? stderr_fd_.get() : -1;
  }

  // Reads what the command wrote to its standard error, keeping the last kStderrKeep bytes.
  void DrainStderr() {
    MutexLock lock(stderr_lock_);
    if (!stderr_open_) return;
    char chunk[1024];
    for (;;) {
      const ssize_t n = ::read(stderr_fd_.get(), chunk, sizeof chunk);
      if (n > 0) {
        stderr_tail_.append(chunk, static_cast<size_t>(n));
        if (stderr_tail_.size() > kStderrKeep) {
          stderr_tail_.erase(0, stderr_tail_.size() - kStderrKeep);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) stderr_open_ = false;  // end of the error output
      return;
    }
  }

  const std::string command_;
  const std::optional<CommandIdentity> identity_;
  WakeFd wake_;
  WakeFd interrupt_;
  ChildProcess child_;  // reaped by Diagnostics or the destructor
  UniqueFd to_child_;
  UniqueFd from_child_;
  UniqueFd stderr_fd_;

  Mutex stderr_lock_;
  bool stderr_open_ GUARDED_BY(stderr_lock_) = true;
  std::string stderr_tail_ GUARDED_BY(stderr_lock_);

  Mutex diagnostics_lock_;  // one Diagnostics at a time; it reaps the command
};

}  // namespace

Result<std::unique_ptr<Transport>> ConnectUnixSocket(const std::string& path) {
  Result<UniqueFd> fd = orvex::ConnectUnixSocket(path);
  if (!fd.ok()) return fd.status();
  return TransportFromSocket(fd->release(), "socket " + path);
}

Result<std::unique_ptr<Transport>> TransportFromSocket(int fd, std::string description) {
  auto transport = std::make_unique<SocketTransport>(fd, std::move(description));
  if (Status s = transport->Init(); !s.ok()) return s;
  return std::unique_ptr<Transport>(std::move(transport));
}

Result<std::unique_ptr<Transport>> StartTransportCommand(
    const std::string& command, const std::optional<CommandIdentity>& identity) {
  auto transport = std::make_unique<CommandTransport>(command, identity);
  if (Status s = transport->Start(); !s.ok()) return s;
  return std::unique_ptr<Transport>(std::move(transport));
}

}  // namespace orvex::client
