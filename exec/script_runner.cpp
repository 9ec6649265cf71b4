#include "exec/script_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/unique_fd.h"
#include "script_engines.h"

namespace orvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Without a pidfd (kernels before 5.3) the host's end is polled for this often.
constexpr milliseconds kPollTick{10};

ScriptOutcome Ended(ScriptOutcome::Kind kind, std::string description) {
  ScriptOutcome outcome;
  outcome.kind = kind;
  outcome.description = std::move(description);
  return outcome;
}

ScriptOutcome HostFailed(std::string description) {
  return Ended(ScriptOutcome::Kind::kHostFailed, std::move(description));
}

// The request in an anonymous file: the host reads it whenever it gets to it, and nothing here
// waits on a pipe for that.
Result<UniqueFd> RequestFile(const std::string& request) {
  UniqueFd file(::memfd_create("orvex-script-request", MFD_CLOEXEC));
  if (!file.valid()) return Status::FromErrno("memfd_create", errno);
  std::string_view left = request;
  while (!left.empty()) {
    const ssize_t n = ::write(file.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::FromErrno("writing the script request", errno);
    left.remove_prefix(static_cast<size_t>(n));
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return Status::FromErrno("lseek", errno);
  return file;
}

// True once the host has ended; it stays unreaped, so its process group ID stays reserved
// and the group can still be signalled.
bool HostEnded(const ChildProcess& host) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(host.pid()), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // reaped behind our back: it has ended
  }
  return info.si_pid == host.pid();
}

// Waits up to `timeout` (negative: without limit) for the host to end, or for one of `extra`
// to become readable. Returns the index in `extra` that did, -1 for the host's end or the time
// limit (HostEnded tells which).
int WaitForHost(const ChildProcess& host, std::vector<pollfd>& extra, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    if (HostEnded(host)) return -1;
    std::vector<pollfd> fds = extra;
    if (host.pidfd() >= 0) fds.push_back({host.pidfd(), POLLIN, 0});
    milliseconds wait =
        timeout.count() < 0
            ? milliseconds(-1)
            : std::max(milliseconds(0),
                       std::chrono::ceil<milliseconds>(deadline - steady_clock::now()));
    if (host.pidfd() < 0 && (wait.count() < 0 || wait > kPollTick)) wait = kPollTick;
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (n < 0 && errno != EINTR) return -1;
    for (size_t i = 0; i < extra.size(); ++i) {
      if (fds[i].revents != 0) {
        extra[i].revents = fds[i].revents;
        return static_cast<int>(i);
      }
    }
    if (timeout.count() >= 0 && steady_clock::now() >= deadline) return -1;
  }
}

// What the host wrote to the outcome pipe, bounded: reads what is there now, without waiting.
class OutcomeReader {
 public:
  explicit OutcomeReader(UniqueFd pipe) : pipe_(std::move(pipe)) {}

  int fd() const { return pipe_.get(); }
  bool open() const { return pipe_.valid(); }

  // Takes what the pipe holds; closes it at its end. Bytes past the limit are read and
  // dropped, so that a host writing too much cannot block on a full pipe.
  void Drain() {
    char buffer[4096];
    while (pipe_.valid()) {
      const ssize_t n = ::read(pipe_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // EAGAIN: nothing more for now
      if (n == 0) {
        pipe_ = UniqueFd();
        return;
      }
      const size_t room = kMaxOutcomeBytes + 1 - std::min(bytes_.size(), kMaxOutcomeBytes + 1);
      bytes_.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
  }

  const std::string& bytes() const { return bytes_; }

 private:
  UniqueFd pipe_;
  std::string bytes_;  // at most kMaxOutcomeBytes + 1: one byte more tells "too long"
};

std::string DescribeExit(const ChildExit& exit) {
  if (exit.signal) return "was ended by signal " + std::to_string(*exit.signal);
  return "exited with status " + std::to_string(exit.exit_code);
}

}  // namespace

uint16_t BuiltScriptEngines() { return kBuiltScriptEngines; }

std::string ScriptHostPath() {
  if (const char* path = std::getenv("ORVEX_SCRIPT_HOST"); path != nullptr && *path != '\0') {
    return path;
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / "orvex-script-host").string();
}

ScriptOutcome RunScriptInChild(const ScriptRun& run, std::stop_token stop) {
  if (stop.stop_requested()) return Ended(ScriptOutcome::Kind::kStopped, "The script was stopped");
  auto request = EncodeScriptRequest({run.engine, run.script});
  if (!request.ok()) return HostFailed(request.status().message());
  auto input = RequestFile(*request);
  if (!input.ok())
    return HostFailed("The script request could not be made: " + input.status().message());
  int outcome_pipe[2];
  if (::pipe2(outcome_pipe, O_CLOEXEC) != 0) {
    return HostFailed(
        Status::FromErrno("The outcome pipe could not be made: pipe2", errno).message());
  }
  OutcomeReader outcome(UniqueFd{outcome_pipe[0]});
  UniqueFd outcome_write(outcome_pipe[1]);
  ::fcntl(outcome.fd(), F_SETFL, O_NONBLOCK);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return HostFailed(Status::FromErrno("eventfd", errno).message());
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  });

  SpawnOptions options;
  options.program = ScriptHostPath();
  options.argv = {"orvex-script-host"};
  if (!run.server_socket.empty()) {
    options.argv.insert(options.argv.end(), {"--server-socket", run.server_socket});
  }
  options.environment = run.environment;
  options.working_directory = run.working_directory;
  options.account = run.account;
  options.group = ProcessGroup::kNewSession;
  options.stdio[0] = StdioAction::Fd(input->get());
  options.stdio[1] = run.output_fd >= 0 ? StdioAction::Fd(run.output_fd) : StdioAction::DevNull();
  options.stdio[2] = options.stdio[1];
  options.extra_fds = {outcome_write.get()};
  Result<ChildProcess> spawned = Spawn(options);
  // Only the host (and what it starts) holds the write end now.
  outcome_write = UniqueFd();
  if (!spawned.ok()) {
    return HostFailed("The script host could not be started: " + spawned.status().message());
  }
  ChildProcess& host = *spawned;

  enum class End { kHostEnded, kTimeLimit, kStop } end = End::kHostEnded;
  const auto deadline = steady_clock::now() + run.time_limit;
  for (;;) {
    std::vector<pollfd> watched = {{wake.get(), POLLIN, 0}};
    if (outcome.open()) watched.push_back({outcome.fd(), POLLIN, 0});
    const auto left =
        std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - steady_clock::now()));
    const int ready = WaitForHost(host, watched, left);
    if (ready == 0) {
      end = End::kStop;
      break;
    }
    if (ready == 1) {
      outcome.Drain();
      continue;
    }
    if (HostEnded(host)) break;
    if (steady_clock::now() >= deadline) {
      end = End::kTimeLimit;
      break;
    }
  }
  if (end != End::kHostEnded) {
    host.SignalGroup(SIGTERM).IgnoreError();
    std::vector<pollfd> none;
    WaitForHost(host, none, kScriptEndGrace);
  }
  // Whatever is left of the group goes with the host; its group ID is still reserved, since
  // the host is not reaped yet.
  host.SignalGroup(SIGKILL).IgnoreError();
  const ChildExit exit = host.Wait(milliseconds(-1)).value_or(ChildExit{});
  outcome.Drain();

  switch (end) {
    case End::kTimeLimit:
      return Ended(ScriptOutcome::Kind::kTimedOut,
                   "The script did not end within its time limit of " +
                       std::to_string(run.time_limit.count()) + " ms");
    case End::kStop:
      return Ended(ScriptOutcome::Kind::kStopped, "The script was stopped");
    case End::kHostEnded:
      break;
  }
  if (outcome.bytes().empty()) {
    return HostFailed("The script host " + DescribeExit(exit) + " without an outcome");
  }
  auto decoded = DecodeScriptOutcome(outcome.bytes());
  if (!decoded.ok()) {
    return HostFailed("The script host " + DescribeExit(exit) + " after writing a " +
                      decoded.status().message());
  }
  return *decoded;
}

}  // namespace orvex
