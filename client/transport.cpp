// Both transports keep their descriptors non-blocking and wait in poll(2) together with an
// eventfd that Shutdown makes readable for good. So a reader or writer blocked on a silent peer
// wakes up at once, and descriptors are only closed by the destructor, when no thread can be
// using them any more.
#include "transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/unique_fd.h"
#include "platform/unix_socket.h"

extern char** environ;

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

Status SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return Status::FromErrno("fcntl(O_NONBLOCK)", errno);
  }
  return Status::Ok();
}

Status ShutDownStatus() { return Status::Error("the connection was shut down"); }

// The wake-up descriptor shared by the reader and the writer of one transport.
class WakeFd {
 public:
  WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() { CloseFd(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Set() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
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

// A connected stream socket.
class SocketTransport : public Transport {
 public:
  SocketTransport(int fd, std::string description)
      : fd_(fd), description_(std::move(description)) {}
  ~SocketTransport() override { CloseFd(fd_); }

  Status Init() {
    if (!wake_.valid()) return Status::FromErrno("eventfd", errno);
    return SetNonBlocking(fd_);
  }

  Result<size_t> Read(char* buffer, size_t size) override {
    // A read that did not fill the buffer took all there was, so the next one waits first
    // rather than trying a receive that would only fail (one system call less per message).
    if (drained_ && !WaitReady(fd_, POLLIN, wake_)) return ShutDownStatus();
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) {
        drained_ = static_cast<size_t>(n) < size;
        return static_cast<size_t>(n);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("recv", errno);
      if (!WaitReady(fd_, POLLIN, wake_)) return ShutDownStatus();
    }
  }

  Status WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
      ::shutdown(fd_, SHUT_RDWR);
      wake_.Set();
    });
  }

  std::string Description() const override { return description_; }
  std::string Diagnostics() override { return ""; }

 private:
  int fd_;
  const std::string description_;
  WakeFd wake_;
  std::once_flag shutdown_once_;
  bool drained_ = false;  // the reading thread's alone: the last receive emptied the socket
};

// Writes to a pipe without the process receiving SIGPIPE when the reader is gone: the signal
// is blocked on this thread for the call, and one raised by it is taken back before unblocking.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int saved_errno = errno;
  if (n < 0 && saved_errno == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved_errno;
  return n;
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) {
    return "the transport command exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "the transport command was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  return "the transport command ended";
}

// A child process reached through pipes.
class CommandTransport : public Transport {
 public:
  explicit CommandTransport(std::string command) : command_(std::move(command)) {}

  ~CommandTransport() override {
    Shutdown();
    CloseFd(to_child_);  // the command sees the end of its input and can exit by itself
    CloseFd(from_child_);
    CloseFd(stderr_fd_);
    if (pid_ > 0 && !exit_status_) {
      if (!WaitExit(kExitGraceMs)) {
        ::kill(pid_, SIGTERM);
        if (!WaitExit(kExitGraceMs)) {
          ::kill(pid_, SIGKILL);
          WaitExit(-1);
        }
      }
    }
    CloseFd(pidfd_);
  }

  Status Start() {
    if (!wake_.valid()) return Status::FromErrno("eventfd", errno);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return Status::FromErrno("pipe2", errno);
    if (pipe2(out, O_CLOEXEC) != 0) {
      const int e = errno;
      ::close(in[0]);
      ::close(in[1]);
      return Status::FromErrno("pipe2", e);
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
      const int e = errno;
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      return Status::FromErrno("pipe2", e);
    }
    to_child_ = in[1];
    from_child_ = out[0];
    stderr_fd_ = err[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The command starts with no blocked signals and SIGPIPE at its default, whatever the
    // calling thread had.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};
    const int rc =
        posix_spawn(&pid_, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    if (rc != 0) {
      pid_ = -1;
      return Status::FromErrno("starting /bin/sh for the transport command", rc);
    }
    // pidfd_open through syscall(2): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (int fd : {to_child_, from_child_, stderr_fd_}) {
      if (Status s = SetNonBlocking(fd); !s.ok()) return s;
    }
    return Status::Ok();
  }

  Result<size_t> Read(char* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(from_child_, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Status::FromErrno("read from the transport command", errno);
      // Waits for output, and meanwhile collects the error output so that the command never
      // blocks on a full stderr pipe.
      pollfd fds[3] = {{from_child_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}, {StderrFd(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
        return Status::FromErrno("poll", errno);
      }
      if (fds[1].revents != 0) return ShutDownStatus();
      if (fds[2].revents != 0) DrainStderr();
    }
  }

  Status WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = WriteNoSigpipe(to_child_, bytes.data(), bytes.size());
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Status::FromErrno("write to the transport command", errno);
      if (!WaitReady(to_child_, POLLOUT, wake_)) return ShutDownStatus();
    }
    return Status::Ok();
  }

  void Shutdown() override { wake_.Set(); }

  std::string Description() const override { return "command '" + command_ + "'"; }

  std::string Diagnostics() override {
    std::lock_guard lock(diagnostics_lock_);
    // The command usually exits right after its output ends; give it that moment, so that its
    // last error lines and exit status can be told.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitGraceMs);
    while (StderrFd() >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{stderr_fd_, POLLIN, 0};
      if (::poll(&fd, 1, 100) > 0) DrainStderr();
    }
    if (!exit_status_) WaitExit(kExitGraceMs);
    std::string text = exit_status_ ? DescribeExit(*exit_status_)
                                    : std::string("the transport command is still running");
    std::lock_guard stderr_lock(stderr_lock_);
    std::string tail = stderr_tail_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    if (!tail.empty()) text += "; its error output: " + tail;
    return text;
  }

 private:
  int StderrFd() {
    std::lock_guard lock(stderr_lock_);
    return stderr_open_ ? stderr_fd_ : -1;
  }

  // Reads what the command wrote to its standard error, keeping the last kStderrKeep bytes.
  void DrainStderr() {
    std::lock_guard lock(stderr_lock_);
    if (!stderr_open_) return;
    char chunk[1024];
    for (;;) {
      const ssize_t n = ::read(stderr_fd_, chunk, sizeof chunk);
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

  // Reaps the command when it exits within `timeout_ms` (-1: however long it takes).
  bool WaitExit(int timeout_ms) {
    if (exit_status_) return true;
    if (pidfd_ >= 0) {
      pollfd fd{pidfd_, POLLIN, 0};
      int n;
      while ((n = ::poll(&fd, 1, timeout_ms)) < 0 && errno == EINTR) {
      }
      if (n == 0) return false;
      return Reap(0);
    }
    // Without a pidfd (kernels before 5.3) the exit is polled for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (timeout_ms >= 0 && !Reap(WNOHANG)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      ::usleep(10 * 1000);
    }
    return timeout_ms >= 0 || Reap(0);
  }

  bool Reap(int options) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return false;
    exit_status_ = status;
    return true;
  }

  const std::string command_;
  WakeFd wake_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int stderr_fd_ = -1;

  std::mutex stderr_lock_;
  bool stderr_open_ = true;  // guarded by stderr_lock_
  std::string stderr_tail_;  // guarded by stderr_lock_

  std::mutex diagnostics_lock_;     // one Diagnostics at a time; it reaps the command
  std::optional<int> exit_status_;  // set once reaped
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

Result<std::unique_ptr<Transport>> StartTransportCommand(const std::string& command) {
  auto transport = std::make_unique<CommandTransport>(command);
  if (Status s = transport->Start(); !s.ok()) return s;
  return std::unique_ptr<Transport>(std::move(transport));
}

}  // namespace orvex::client
