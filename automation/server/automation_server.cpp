#include "automation_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "automation/error_info.h"
#include "automation/server/connection_admission.h"
#include "automation/server/dispatcher.h"
#include "automation/server/remote_operations.h"
#include "automation/server/report_limiter.h"
#include "automation/server/socket_path.h"
#include "automation/server/worker_pool.h"
#include "automation/wire/messages.h"
#include "platform/computer_name.h"
#include "platform/event_log.h"
#include "platform/mutex.h"
#include "platform/unix_socket.h"
#include "platform/user_accounts.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexSvc";
// The source of errors that no object raised (an unknown handle, a protocol version).
constexpr const char* kServerSource = "OrvexSvc";

// What an epoll event names. In an owner's set: its attention, the stop signal and its
// connections (kFirstConnectionId on). In the helper's set: the listening socket, the stop
// signal, the watch's kick and the owners' sets (kFirstShardId on).
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr uint64_t kStopId = 2;
constexpr uint64_t kKickId = 3;
constexpr uint64_t kFirstShardId = 4;
constexpr uint64_t kFirstConnectionId = 4;

constexpr size_t kReadChunk = 64 * 1024;
// Bytes read from one connection per readiness event, so that one busy client cannot starve
// the others.
constexpr size_t kReadBudget = 1024 * 1024;
// A frame up to this size (length prefix included) is read without drawing on the input budget:
// requests are nearly always this small, and each connection holds at most this much of one
// plus one read chunk.
constexpr size_t kFreeFrameBytes = 64 * 1024;
// How often, at least, the helper looks at the owners while they run calls. An owner that runs
// the same call at two looks gets its set served by the helper until the call returns, so the
// other requests of its connections wait at most about two of these.
constexpr int kWatchTickMs = 1;
// A thread keeps up to this much room for encoding its replies (SendReply).
constexpr size_t kKeptReplyRoom = 64 * 1024;

// The kinds of report that ReportLimiter groups.
constexpr const char* kClosedKind = "connection closed";
constexpr const char* kRefusedKind = "connection refused";

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

// Raises the soft limit of open descriptors to the hard limit.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Creates the socket's folder (not its parents) when missing.
Status MakeSocketFolder(const std::string& socket_path) {
  const size_t slash = socket_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return Status::Ok();
  const std::string folder = socket_path.substr(0, slash);
  if (mkdir(folder.c_str(), 0755) == 0) {
    chmod(folder.c_str(), 0755);  // whatever the umask
  } else if (errno != EEXIST) {
    return Status::FromErrno("cannot create the folder " + folder, errno);
  }
  return Status::Ok();
}

// Registers `fd` in the epoll set `set` for `events`, naming it `id`.
Status Register(int set, int fd, uint32_t events, uint64_t id) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) != 0) {
    return Status::FromErrno("epoll_ctl", errno);
  }
  return Status::Ok();
}

// Arms `fd`, registered one-shot in the epoll set `set` as `id`, for input, or disarms it.
void ArmOneShot(int set, int fd, uint64_t id, bool armed) {
  epoll_event event{};
  event.events = (armed ? uint32_t{EPOLLIN} : 0u) | EPOLLONESHOT;
  event.data.u64 = id;
  epoll_ctl(set, EPOLL_CTL_MOD, fd, &event);
}

// Reads an eventfd's counter back to zero (it stays readable until then).
void DrainEventFd(int fd) {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
}

void SignalEventFd(int fd) {
  const uint64_t one = 1;
  // A full counter (never in practice) already means "wake up".
  [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

wire::Reply FailureReply(uint32_t request_id, HRESULT hr, std::string text, std::string source,
                         std::string interface_name) {
  wire::Reply reply;
  reply.request_id = request_id;
  reply.hr = hr;
  reply.error = ErrorInfo{std::move(text), std::move(source), std::move(interface_name)};
  return reply;
}

wire::Reply UnknownHandleReply(uint32_t request_id, uint32_t handle) {
  return FailureReply(
      request_id, E_HANDLE,
      "The object handle " + std::to_string(handle) + " is not valid on this connection.",
      kServerSource, "");
}

const char* MessageName(const wire::Message& message) {
  static constexpr const char* kNames[] = {"Hello",  "CreateInstance", "Invoke", "Release",
                                           "Advise", "Unadvise",       "Reply",  "Event"};
  return kNames[message.index()];
}

// Tells the thread serving a set, through an eventfd in that set, which of its connections need
// a look, and hands it the connections accepted for it.
class Attention : public ConnectionAttention {
 public:
  explicit Attention(UniqueFd wake_fd) : wake_fd_(std::move(wake_fd)) {}

  int fd() const { return wake_fd_.get(); }

  void Request(std::shared_ptr<ServerConnection> connection) override {
    Queue(std::move(connection), /*adopted=*/false);
  }
  // A connection accepted for this set, which its server registers.
  void Adopt(std::shared_ptr<ServerConnection> connection) {
    Queue(std::move(connection), /*adopted=*/true);
  }

  struct Taken {
    std::vector<std::shared_ptr<ServerConnection>> adopted;
    std::vector<std::shared_ptr<ServerConnection>> pending;
  };
  // Called by the set's server when woken.
  Taken Take() {
    DrainEventFd(wake_fd_.get());
    MutexLock guard(lock_);
    return Taken{std::move(adopted_), std::move(pending_)};
  }

  void ShutDown() {
    std::vector<std::shared_ptr<ServerConnection>> dropped[2];  // released after the lock
    MutexLock guard(lock_);
    shut_down_ = true;
    dropped[0].swap(adopted_);
    dropped[1].swap(pending_);
  }

 private:
  void Queue(std::shared_ptr<ServerConnection> connection, bool adopted) {
    {
      MutexLock guard(lock_);
      if (shut_down_) return;
      (adopted ? adopted_ : pending_).push_back(std::move(connection));
    }
    SignalEventFd(wake_fd_.get());
  }

  const UniqueFd wake_fd_;
  Mutex lock_;
  std::vector<std::shared_ptr<ServerConnection>> adopted_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<ServerConnection>> pending_ GUARDED_BY(lock_);
  bool shut_down_ GUARDED_BY(lock_) = false;
};

// One owner thread's share of the connections: an epoll set that only the thread holding `lock`
// waits on, so that connections are registered level-triggered and nothing else in the server
// is locked on the path of a call.
struct Shard {
  Shard(size_t index, UniqueFd epoll_fd, std::shared_ptr<Attention> attention)
      : index(index), epoll_fd(std::move(epoll_fd)), attention(std::move(attention)) {}

  const size_t index;
  const UniqueFd epoll_fd;
  const std::shared_ptr<Attention> attention;
  // Held by whoever serves the set: the owner, except while it runs a call, and the helper
  // meanwhile. The fields below and the connections' fields marked "I/O thread" are its state.
  Mutex lock;
  std::unordered_map<uint64_t, std::shared_ptr<ServerConnection>> connections GUARDED_BY(lock);
  // Whether the holder of `lock` is the owner, which keeps the first call it reads to run
  // itself (`kept_call`); the helper hands every call to the pool.
  bool owner_serving GUARDED_BY(lock) = false;
  struct KeptCall {
    std::shared_ptr<ServerConnection> connection;
    // An Invoke is kept as its parts, without the allocation that a std::function of them
    // would take on every call; any other call as `work`. Both empty when no call is kept.
    std::shared_ptr<AutomationObject> target;
    wire::Invoke invoke;
    std::function<void()> work;
    bool kept() const { return target || work; }
  } kept_call GUARDED_BY(lock);
  // Whether the set is armed in the helper's set.
  bool help_armed GUARDED_BY(lock) = false;
  // Set by the owner while it runs a call, and the count of the calls it started, for the watch.
  std::atomic<bool> running_call{false};
  std::atomic<uint64_t> calls_started{0};
  uint64_t watch_seen = 0;  // calls_started at the watch's last look (the helper's own)
  std::thread owner;
};

}  // namespace

class AutomationServer::Impl {
 public:
  Impl(AutomationServerOptions options, UniqueFd listen_fd, UniqueFd help_fd, UniqueFd stop_fd,
       UniqueFd kick_fd, std::vector<std::unique_ptr<Shard>> shards, ino_t socket_inode)
      : options_(std::move(options)),
        listen_fd_(std::move(listen_fd)),
        help_fd_(std::move(help_fd)),
        stop_fd_(std::move(stop_fd)),
        kick_fd_(std::move(kick_fd)),
        shards_(std::move(shards)),
        socket_inode_(socket_inode),
        pool_(options_.limits.worker_threads, kMaxRemoteOperations) {
    for (const std::unique_ptr<Shard>& shard : shards_) {
      shard->owner = std::thread([this, &shard = *shard] { Own(shard); });
    }
    helper_ = std::thread([this] { Help(); });
  }

  ~Impl() {
    stopping_.store(true);
    // The stop signal stays readable and is level-triggered: every thread sees it.
    SignalEventFd(stop_fd_.get());
    // The connections close before the threads are joined: a call still running on one of
    // them then fails for its client at once, rather than holding up the stop until it
    // returns (its reply is dropped). No thread handles anything once stopping_ is set.
    for (const std::unique_ptr<Shard>& shard : shards_) {
      MutexLock guard(shard->lock);
      for (auto& [id, connection] : shard->connections) {
        epoll_ctl(shard->epoll_fd.get(), EPOLL_CTL_DEL, connection->fd(), nullptr);
        connection->Close();
      }
      shard->connections.clear();
      shard->attention->ShutDown();  // and those accepted but not yet registered
    }
    connection_count_.store(0);
    for (const std::unique_ptr<Shard>& shard : shards_) shard->owner.join();
    helper_.join();
    pool_.Stop();
    // Remove the socket file only when it is still the one this server made.
    struct stat st;
    if (lstat(options_.socket_path.c_str(), &st) == 0 && st.st_ino == socket_inode_) {
      unlink(options_.socket_path.c_str());
    }
  }

  const std::string& socket_path() const { return options_.socket_path; }
  size_t connection_count() const { return connection_count_.load(); }
  size_t reserved_input_bytes() const { return reserved_input_view_.load(); }

 private:
  using Connection = std::shared_ptr<ServerConnection>;

  // The loop of an owner: waits in its set, handles what it got, then runs the call it kept
  // for itself, if any, with its set lent to the helper meanwhile.
  void Own(Shard& shard);
  // The loop of the helper: accepts connections, writes the report summaries, watches the
  // owners and serves the sets of those that run a long call.
  void Help();
  // Arms the helper's set for each owner that runs the same call as at the last look. True
  // while any owner runs a call or has started one since the last look: the watch sleeps only
  // once the owners have been idle for a while, so that under load no owner has to wake it.
  bool Watch();
  bool AnyOwnerRunsACall() const;
  // Arms `shard` in the helper's set, so that the helper serves it while its owner runs a call,
  // or disarms it once the owner is back.
  void SetHelp(Shard& shard, bool armed) REQUIRES(shard.lock);
  // Serves one event of a busy owner's set, unless the owner is back.
  void ServeForOwner(Shard& shard);
  void HandleEvent(Shard& shard, const epoll_event& event) REQUIRES(shard.lock);
  void HandleAttention(Shard& shard) REQUIRES(shard.lock);
  void AcceptAll();
  void WarnRefused(const PeerCredentials& peer, ConnectionAdmission::Verdict verdict)
      REQUIRES(state_lock_);
  // The set with the fewest connections, which takes a new one.
  Shard& LeastLoadedShard() REQUIRES(state_lock_);
  // Accepts connections or not; `rearm` arms the listening socket again after an event.
  void SetListening(bool on, bool rearm = false) REQUIRES(state_lock_);
  void ReadFrom(Shard& shard, const Connection& connection) REQUIRES(shard.lock);
  // Handles buffered frames, decides whether to read on, writes, and updates epoll.
  // `frames_handled`: the caller has just handled every complete frame, which saves looking
  // for more on every request.
  void Service(Shard& shard, const Connection& connection, bool frames_handled = false)
      REQUIRES(shard.lock);
  // Handles complete frames until there are none or the connection must pause; true when it
  // stopped at a pause (frames may be left).
  bool ProcessFrames(Shard& shard, const Connection& connection) REQUIRES(shard.lock);
  bool ShouldPause(const Connection& connection) const;
  void HandleFrame(Shard& shard, const Connection& connection, std::string_view payload)
      REQUIRES(shard.lock);
  void CloseConnection(Shard& shard, const Connection& connection, const std::string& reason)
      REQUIRES(shard.lock);
  // Counts a closed connection out of the admission, its set's load and the connections open.
  void ForgetConnection(const Shard& shard, const Connection& connection) REQUIRES(state_lock_);
  // The frame at the front is incomplete: refuses it when it announces more than a request may
  // hold, and reserves its whole length from the input budget when it is large (or waits).
  void HoldPartialFrame(Shard& shard, const Connection& connection) REQUIRES(shard.lock);
  enum class Reservation { kMade, kBudgetFull, kUserShareFull };
  Reservation TryReserveInput(uid_t uid, size_t bytes) REQUIRES(state_lock_);
  // Gives back what `connection` holds of the input budget, `granted` included (a reservation
  // made for it that its set has not taken up yet).
  void ReleaseInput(const Connection& connection, bool granted) REQUIRES(state_lock_);
  // Makes the reservations of the connections that wait for the input budget, first come first
  // served, while there is room (a connection that waits for its user's share does not hold up
  // the others), and asks their sets to read on.
  void ResumeBudgetWaiters();
  void SendReply(const Connection& connection, const wire::Reply& reply);

  void StartHello(Shard& shard, const Connection& connection, wire::Hello hello)
      REQUIRES(shard.lock);
  void StartCreate(const Connection& connection, wire::CreateInstance request);
  // Runs on a worker: creates the object a request names and answers.
  void Create(const Connection& connection, const wire::CreateInstance& request);
  void StartInvoke(Shard& shard, const Connection& connection, wire::Invoke request)
      REQUIRES(shard.lock);
  // The object a request names, or null after answering that the handle is unknown.
  std::shared_ptr<AutomationObject> TargetOrRefuse(const Connection& connection,
                                                   uint32_t request_id, uint32_t handle);
  void HandleAdvise(const Connection& connection, const wire::Advise& request);
  void HandleUnadvise(const Connection& connection, const wire::Unadvise& request);
  // Counts `work` as a call in flight of `connection` and has it run: by the owner of its set,
  // once it has handled its event, when the owner reads it and keeps no call yet; otherwise by
  // the pool.
  void PostCall(Shard& shard, const Connection& connection, std::function<void()> work)
      REQUIRES(shard.lock);
  // The same for a call of `target`'s member.
  void PostInvoke(Shard& shard, const Connection& connection,
                  std::shared_ptr<AutomationObject> target, wire::Invoke request)
      REQUIRES(shard.lock);
  // Whether the thread that holds the set's lock keeps the next call it reads.
  static bool KeepsNextCall(const Shard& shard) REQUIRES(shard.lock) {
    return shard.owner_serving && !shard.kept_call.kept();
  }
  // Calls `target`'s member and answers.
  void RunInvoke(const Connection& connection, AutomationObject& target, wire::Invoke& request);
  // Whether a peer counts as an administrator for admission. The group lookups that make a
  // member of the administrators' group by its account would wait on the account databases,
  // which the I/O threads must not; so an administrator here is root, a process running with the
  // administrators' group, or a uid whose latest Hello found it an administrator.
  bool AdministratorAtAccept(const PeerCredentials& peer) const;
  // Puts a call already counted in flight on the pool.
  void PostCounted(const Connection& connection, std::function<void()> work);
  // Runs a call counted in flight: not at all once the client has gone; counted out when done.
  template <typename Work>
  static void RunCounted(const Connection& connection, const Work& work) {
    if (!connection->closed()) work();
    connection->CallFinished();
  }
  // Reports a Warning of source line `line` from a worker: writing a report may wait (a remote
  // syslog host is looked up by name), and the I/O threads must not.
  void Warn(std::string text, int line);
  // Warn for a client's fault, at most once a minute per uid and kind (ReportLimiter).
  void WarnLimited(uid_t uid, const char* kind, std::string text, int line) REQUIRES(state_lock_);
  // Writes the summaries of the report windows that have ended.
  void SummariseReports() REQUIRES(state_lock_);
  // How long the helper may wait before a report window ends (-1: no window is open).
  int ReportTimeout() const REQUIRES(state_lock_);

  const AutomationServerOptions options_;
  const UniqueFd listen_fd_;
  const UniqueFd help_fd_;  // the helper's epoll set
  const UniqueFd stop_fd_;
  // Written by an owner that starts a call while the watch sleeps (watch_asleep_).
  const UniqueFd kick_fd_;
  const std::vector<std::unique_ptr<Shard>> shards_;
  const ino_t socket_inode_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> watch_asleep_{false};
  std::atomic<size_t> connection_count_{0};
  // Set when input budget is given back, so that the waiters are looked at (under state_lock_).
  std::atomic<bool> budget_freed_{false};
  std::atomic<size_t> reserved_input_view_{0};  // reserved_input_, for other threads
  WorkerPool pool_;
  std::thread helper_;

  // The server-wide state: taken on accept, on close, for large frames and for reports, never
  // on the path of an ordinary call, and always after a set's lock.
  mutable Mutex state_lock_;
  uint64_t next_id_ GUARDED_BY(state_lock_) = kFirstConnectionId;
  std::vector<size_t> shard_load_ GUARDED_BY(state_lock_) = std::vector<size_t>(shards_.size());
  size_t next_shard_ GUARDED_BY(state_lock_) = 0;  // where the search for the least loaded starts
  bool listening_ GUARDED_BY(state_lock_) = true;
  ConnectionAdmission admission_ GUARDED_BY(state_lock_){
      options_.limits.max_connections, options_.limits.max_connections_per_user,
      options_.limits.admin_reserved_connections};
  // The administrators' group, to recognise administrators at accept time.
  const std::optional<gid_t> admin_gid_ = LookUpGroup(options_.admin_group);
  ReportLimiter reports_ GUARDED_BY(state_lock_){options_.limits.report_window};
  size_t reserved_input_ GUARDED_BY(state_lock_) = 0;  // bytes of the budget held
  // The same per user, none at 0.
  std::unordered_map<uid_t, size_t> reserved_by_user_ GUARDED_BY(state_lock_);
  struct BudgetWaiter {
    Connection connection;
    size_t bytes;  // of the frame it waits to read
  };
  std::deque<BudgetWaiter> budget_waiters_ GUARDED_BY(state_lock_);

  // Uids whose latest Hello found them administrators (set by the workers).
  mutable Mutex admins_lock_;
  std::unordered_set<uid_t> known_admins_ GUARDED_BY(admins_lock_);
};

void AutomationServer::Impl::Own(Shard& shard) {
  MutexLock guard(shard.lock);
  shard.owner_serving = true;
  while (!stopping_.load()) {
    epoll_event event{};
    const int count = epoll_wait(shard.epoll_fd.get(), &event, 1, -1);
    if (count < 0 && errno != EINTR) {
      ORVEX_REPORT(kReportError, "Automation server: epoll_wait failed: " +
                                     Status::FromErrno("epoll_wait", errno).message());
      break;
    }
    if (count == 1 && !stopping_.load()) HandleEvent(shard, event);
    ResumeBudgetWaiters();
    Shard::KeptCall call = std::exchange(shard.kept_call, {});
    if (!call.kept()) continue;
    // Answered on the thread that read the request: no hand-over to a worker, whose wake-up
    // would cost about as much as the whole call. Should the call last, the helper serves the
    // set meanwhile (Watch).
    shard.calls_started.fetch_add(1);
    shard.running_call.store(true);
    // Read before it is written: a write on every call would move the flag's cache line
    // between the owners' CPUs.
    if (watch_asleep_.load() && watch_asleep_.exchange(false)) SignalEventFd(kick_fd_.get());
    guard.Unlock();
    RunCounted(call.connection, [&] {
      if (call.target) {
        RunInvoke(call.connection, *call.target, call.invoke);
      } else {
        call.work();
      }
    });
    call = {};
    guard.Lock();
    shard.running_call.store(false);
    shard.owner_serving = true;
    if (shard.help_armed) SetHelp(shard, false);
  }
}

void AutomationServer::Impl::Help() {
  while (!stopping_.load()) {
    int timeout;
    {
      MutexLock guard(state_lock_);
      SummariseReports();
      timeout = ReportTimeout();
    }
    bool watching = Watch();
    if (!watching) {
      // Asleep until an owner starts a call; the owners are looked at again after saying so,
      // since one that started a call before would not have seen it.
      watch_asleep_.store(true);
      watching = AnyOwnerRunsACall();
      if (watching) watch_asleep_.store(false);
    }
    if (watching) timeout = timeout < 0 ? kWatchTickMs : std::min(timeout, kWatchTickMs);
    epoll_event event{};
    const int count = epoll_wait(help_fd_.get(), &event, 1, timeout);
    if (count < 0 && errno != EINTR) {
      ORVEX_REPORT(kReportError, "Automation server: epoll_wait failed: " +
                                     Status::FromErrno("epoll_wait", errno).message());
      break;
    }
    if (count != 1 || stopping_.load()) continue;
    const uint64_t id = event.data.u64;
    if (id == kStopId) continue;
    if (id == kKickId) {
      DrainEventFd(kick_fd_.get());
    } else if (id == kListenId) {
      AcceptAll();
      MutexLock guard(state_lock_);
      if (listening_) SetListening(true, /*rearm=*/true);
    } else if (id - kFirstShardId < shards_.size()) {
      ServeForOwner(*shards_[id - kFirstShardId]);
    }
  }
}

bool AutomationServer::Impl::Watch() {
  bool active = false;
  for (const std::unique_ptr<Shard>& shard : shards_) {
    const uint64_t started = shard->calls_started.load();
    if (started != shard->watch_seen) {
      shard->watch_seen = started;
      active = true;
      continue;
    }
    if (!shard->running_call.load()) continue;
    active = true;
    // The owner has run this call since the last look. Its set's lock is free unless the
    // owner is just back.
    if (!shard->lock.try_lock()) continue;
    if (shard->running_call.load()) SetHelp(*shard, true);
    shard->lock.unlock();
  }
  return active;
}

bool AutomationServer::Impl::AnyOwnerRunsACall() const {
  return std::any_of(shards_.begin(), shards_.end(), [](const std::unique_ptr<Shard>& shard) {
    return shard->running_call.load();
  });
}

void AutomationServer::Impl::SetHelp(Shard& shard, bool armed) {
  ArmOneShot(help_fd_.get(), shard.epoll_fd.get(), kFirstShardId + shard.index, armed);
  shard.help_armed = armed;
}

void AutomationServer::Impl::ServeForOwner(Shard& shard) {
  if (!shard.lock.try_lock()) return;  // the owner is back and serves its set
  shard.help_armed = false;            // one-shot: the event disarmed it
  shard.owner_serving = false;
  epoll_event event{};
  if (epoll_wait(shard.epoll_fd.get(), &event, 1, 0) == 1 && !stopping_.load()) {
    HandleEvent(shard, event);
  }
  // Served on, one event at a time, while the owner's call runs.
  if (shard.running_call.load()) SetHelp(shard, true);
  shard.lock.unlock();
  ResumeBudgetWaiters();
}

void AutomationServer::Impl::HandleEvent(Shard& shard, const epoll_event& event) {
  const uint64_t id = event.data.u64;
  if (id == kStopId) return;
  if (id == kWakeId) {
    HandleAttention(shard);
    return;
  }
  const auto found = shard.connections.find(id);
  if (found == shard.connections.end()) return;  // closed meanwhile
  const Connection connection = found->second;
  const uint32_t what = event.events;
  if (what & (EPOLLHUP | EPOLLERR)) {
    CloseConnection(shard, connection, "");  // the client is gone
    return;
  }
  if (what & EPOLLOUT) {
    if (connection->WriteQueued() == ServerConnection::WriteState::kFailed) {
      CloseConnection(shard, connection, "");
      return;
    }
  }
  if (what & kReadEvents) {
    ReadFrom(shard, connection);
  } else {
    Service(shard, connection);
  }
}

void AutomationServer::Impl::HandleAttention(Shard& shard) {
  Attention::Taken taken = shard.attention->Take();
  for (Connection& connection : taken.adopted) {
    if (Status registered =
            Register(shard.epoll_fd.get(), connection->fd(), kReadEvents, connection->id());
        !registered.ok()) {
      Warn("Automation server refused a connection: " + registered.message(), __LINE__);
      connection->Close();
      MutexLock guard(state_lock_);
      ForgetConnection(shard, connection);
      continue;
    }
    connection->registered_events = kReadEvents;
    shard.connections.emplace(connection->id(), std::move(connection));
  }
  for (const Connection& connection : taken.pending) {
    connection->attention_pending.store(false);
    if (!shard.connections.contains(connection->id())) continue;
    if (auto report = connection->TakeDropReport(false)) Warn(std::move(*report), __LINE__);
    if (auto request = connection->close_request()) {
      if (request->mode == ServerConnection::CloseMode::kNow) {
        CloseConnection(shard, connection, request->reason);
        continue;
      }
      if (!connection->close_after_flush) {
        MutexLock guard(state_lock_);
        WarnLimited(connection->peer().uid, kClosedKind,
                    "Automation client connection closed (" + connection->Describe() +
                        "): " + request->reason,
                    __LINE__);
        connection->close_after_flush = true;
      }
    }
    if (connection->awaiting_budget) {
      // Its reservation, made by whoever found room for it (ResumeBudgetWaiters).
      if (const size_t granted = connection->granted_input.exchange(0); granted > 0) {
        connection->reserved_input = granted;
        connection->reader.ReserveFrame();
        connection->awaiting_budget = false;
      }
    }
    Service(shard, connection);
  }
}

void AutomationServer::Impl::AcceptAll() {
  while (true) {
    Result<UniqueFd> accepted = AcceptConnection(listen_fd_.get(), SocketMode::kNonBlocking);
    if (!accepted.ok()) {
      const int error = accepted.status().sys_errno();
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // Out of descriptors or memory: stop accepting until a connection closes.
      Warn("Automation server cannot accept more connections for now: " +
               accepted.status().message(),
           __LINE__);
      MutexLock guard(state_lock_);
      SetListening(false);
      return;
    }
    UniqueFd fd = std::move(*accepted);
    const Result<PeerCredentials> peer = GetPeerCredentials(fd.get());
    if (!peer.ok()) {
      Warn("Automation server refused a connection: " + peer.status().message(), __LINE__);
      continue;
    }
    const bool administrator = AdministratorAtAccept(*peer);
    Shard* shard = nullptr;
    uint64_t id;
    {
      MutexLock guard(state_lock_);
      const ConnectionAdmission::Verdict verdict = admission_.Admit(peer->uid, administrator);
      if (verdict == ConnectionAdmission::Verdict::kAdmitted) {
        shard = &LeastLoadedShard();
        ++shard_load_[shard->index];
        connection_count_.fetch_add(1);
        id = next_id_++;
      } else {
        WarnRefused(*peer, verdict);
      }
    }
    if (shard == nullptr) continue;  // closed by fd's destructor
    // Registered by the set's own server, so that no event of it can come before the set knows
    // the connection.
    shard->attention->Adopt(std::make_shared<ServerConnection>(id, std::move(fd), *peer,
                                                               options_.limits, shard->attention));
  }
}

void AutomationServer::Impl::WarnRefused(const PeerCredentials& peer,
                                         ConnectionAdmission::Verdict verdict) {
  const std::string who = "pid " + std::to_string(peer.pid) + ", uid " + std::to_string(peer.uid);
  const std::string why = verdict == ConnectionAdmission::Verdict::kUserLimit
                              ? "the user holds " + std::to_string(admission_.of_user(peer.uid)) +
                                    " connections already, the most one user may hold"
                              : std::to_string(admission_.total()) +
                                    " clients are connected already (the last " +
                                    std::to_string(options_.limits.admin_reserved_connections) +
                                    " places are kept for administrators)";
  WarnLimited(peer.uid, kRefusedKind,
              "Automation server refused a connection (" + who + "): " + why + ".", __LINE__);
}

Shard& AutomationServer::Impl::LeastLoadedShard() {
  size_t best = next_shard_;
  for (size_t i = 1; i < shards_.size(); ++i) {
    const size_t candidate = (next_shard_ + i) % shards_.size();
    if (shard_load_[candidate] < shard_load_[best]) best = candidate;
  }
  next_shard_ = (best + 1) % shards_.size();
  return *shards_[best];
}

bool AutomationServer::Impl::AdministratorAtAccept(const PeerCredentials& peer) const {
  if (peer.uid == 0 || (admin_gid_ && peer.gid == *admin_gid_)) return true;
  MutexLock guard(admins_lock_);
  return known_admins_.contains(peer.uid);
}

void AutomationServer::Impl::SetListening(bool on, bool rearm) {
  if (listening_ == on && !rearm) return;
  ArmOneShot(help_fd_.get(), listen_fd_.get(), kListenId, on);
  listening_ = on;
}

void AutomationServer::Impl::ReadFrom(Shard& shard, const Connection& connection) {
  char buffer[kReadChunk];
  size_t budget = kReadBudget;
  bool frames_handled = false;
  while (budget > 0 && !ShouldPause(connection)) {
    const ssize_t n = recv(connection->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      connection->reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      budget -= std::min(budget, static_cast<size_t>(n));
      frames_handled = !ProcessFrames(shard, connection);
      if (connection->closed()) return;
      // A short read took all there was: epoll (level-triggered) reports the socket again
      // when more arrives, so a receive that would only fail is saved.
      if (static_cast<size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    CloseConnection(shard, connection, "");  // end of stream or a broken socket: the client is gone
    return;
  }
  Service(shard, connection, frames_handled);
}

bool AutomationServer::Impl::ShouldPause(const Connection& connection) const {
  return (connection->hello_received && !connection->hello_done()) ||
         connection->close_after_flush || connection->awaiting_budget ||
         connection->calls_in_flight() >= options_.limits.max_calls_in_flight ||
         connection->queued_bytes() >= options_.limits.event_queue_bytes;
}

void AutomationServer::Impl::Service(Shard& shard, const Connection& connection,
                                     bool frames_handled) {
  bool paused;
  while (true) {
    const bool stopped_at_pause =
        !std::exchange(frames_handled, false) && ProcessFrames(shard, connection);
    if (connection->closed()) return;
    paused = ShouldPause(connection);
    connection->read_paused.store(paused);
    // Whoever ends a pause after read_paused is set sees it and asks for attention; a pause
    // that ended before is caught here by looking again, and the frames it held back are
    // handled now (no new bytes may ever come to trigger it).
    if (paused && !ShouldPause(connection)) {
      connection->read_paused.store(false);
      continue;
    }
    if (!paused && stopped_at_pause) continue;
    break;
  }
  const size_t queued = connection->queued_bytes();
  if (connection->close_after_flush && queued == 0) {
    CloseConnection(shard, connection, "");  // already reported
    return;
  }
  const uint32_t wanted = (paused ? 0u : kReadEvents) | (queued > 0 ? uint32_t{EPOLLOUT} : 0u);
  if (wanted != connection->registered_events) {
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = connection->id();
    epoll_ctl(shard.epoll_fd.get(), EPOLL_CTL_MOD, connection->fd(), &event);
    connection->registered_events = wanted;
  }
}

bool AutomationServer::Impl::ProcessFrames(Shard& shard, const Connection& connection) {
  while (!connection->closed()) {
    if (ShouldPause(connection)) return true;
    Result<std::optional<std::string_view>> next = connection->reader.Next();
    if (!next.ok()) {
      CloseConnection(shard, connection, "unreadable frame: " + next.status().message());
      return false;
    }
    if (!next->has_value()) {
      HoldPartialFrame(shard, connection);
      return false;
    }
    const std::string_view payload = **next;
    if (connection->reserved_input > 0) {
      MutexLock guard(state_lock_);
      ReleaseInput(connection, /*granted=*/false);
    }
    if (payload.size() > options_.limits.max_request_bytes) {
      CloseConnection(
          shard, connection,
          "a frame larger than " + std::to_string(options_.limits.max_request_bytes) + " bytes");
      return false;
    }
    HandleFrame(shard, connection, payload);
  }
  return false;
}

void AutomationServer::Impl::HoldPartialFrame(Shard& shard, const Connection& connection) {
  const size_t length = connection->reader.PendingFrameLength();
  if (length > options_.limits.max_request_bytes) {
    CloseConnection(
        shard, connection,
        "a frame larger than " + std::to_string(options_.limits.max_request_bytes) + " bytes");
    return;
  }
  if (connection->reserved_input > 0 || connection->awaiting_budget ||
      4 + length <= kFreeFrameBytes) {
    return;
  }
  const size_t bytes = 4 + length;
  MutexLock guard(state_lock_);
  if (TryReserveInput(connection->peer().uid, bytes) == Reservation::kMade) {
    connection->reserved_input = bytes;
    connection->reader.ReserveFrame();
    return;
  }
  connection->awaiting_budget = true;
  budget_waiters_.push_back(BudgetWaiter{connection, bytes});
}

AutomationServer::Impl::Reservation AutomationServer::Impl::TryReserveInput(uid_t uid,
                                                                            size_t bytes) {
  // With nothing reserved (in all, or by the user), one frame always gets its room, so that a
  // budget or a share smaller than the largest request cannot hold that request up for ever.
  const auto held = reserved_by_user_.find(uid);
  if (held != reserved_by_user_.end() &&
      held->second + bytes > options_.limits.input_budget_per_user) {
    return Reservation::kUserShareFull;
  }
  if (reserved_input_ > 0 && reserved_input_ + bytes > options_.limits.input_budget_bytes) {
    return Reservation::kBudgetFull;
  }
  reserved_input_ += bytes;
  reserved_by_user_[uid] += bytes;
  reserved_input_view_.store(reserved_input_);
  return Reservation::kMade;
}

void AutomationServer::Impl::ReleaseInput(const Connection& connection, bool granted) {
  const size_t bytes = std::exchange(connection->reserved_input, 0) +
                       (granted ? connection->granted_input.exchange(0) : 0);
  if (bytes == 0) return;
  reserved_input_ -= bytes;
  const auto held = reserved_by_user_.find(connection->peer().uid);
  if ((held->second -= bytes) == 0) reserved_by_user_.erase(held);
  reserved_input_view_.store(reserved_input_);
  budget_freed_.store(true);
}

void AutomationServer::Impl::ResumeBudgetWaiters() {
  if (!budget_freed_.load() || !budget_freed_.exchange(false)) return;
  std::vector<Connection> resumed;
  {
    MutexLock guard(state_lock_);
    std::deque<BudgetWaiter> still_waiting;
    bool budget_full = false;
    for (BudgetWaiter& waiter : budget_waiters_) {
      const Reservation reservation =
          budget_full ? Reservation::kBudgetFull
                      : TryReserveInput(waiter.connection->peer().uid, waiter.bytes);
      if (reservation == Reservation::kMade) {
        waiter.connection->granted_input.store(waiter.bytes);
        resumed.push_back(std::move(waiter.connection));
        continue;
      }
      // Those behind a connection that the budget could not take wait behind it; one that
      // waits for its own user's frames holds up nobody.
      if (reservation == Reservation::kBudgetFull) budget_full = true;
      still_waiting.push_back(std::move(waiter));
    }
    budget_waiters_.swap(still_waiting);
  }
  // Each set takes up its connections' reservations and reads on (HandleAttention).
  for (const Connection& connection : resumed) connection->RequestAttention();
}

void AutomationServer::Impl::HandleFrame(Shard& shard, const Connection& connection,
                                         std::string_view payload) {
  Result<wire::Message> decoded = wire::DecodePayload(payload, options_.limits.max_request_values);
  if (!decoded.ok()) {
    CloseConnection(shard, connection, "malformed frame: " + decoded.status().message());
    return;
  }
  wire::Message& message = *decoded;
  if (!connection->hello_received) {
    if (!std::holds_alternative<wire::Hello>(message)) {
      CloseConnection(shard, connection,
                      std::string("the first frame is ") + MessageName(message) + ", not Hello");
      return;
    }
    connection->hello_received = true;
    StartHello(shard, connection, std::move(std::get<wire::Hello>(message)));
    return;
  }
  if (auto* request = std::get_if<wire::CreateInstance>(&message)) {
    StartCreate(connection, std::move(*request));
  } else if (auto* invoke = std::get_if<wire::Invoke>(&message)) {
    StartInvoke(shard, connection, std::move(*invoke));
  } else if (auto* release = std::get_if<wire::Release>(&message)) {
    connection->ReleaseHandle(release->handle);
  } else if (auto* advise = std::get_if<wire::Advise>(&message)) {
    HandleAdvise(connection, *advise);
  } else if (auto* unadvise = std::get_if<wire::Unadvise>(&message)) {
    HandleUnadvise(connection, *unadvise);
  } else {
    CloseConnection(shard, connection,
                    std::string("unexpected ") + MessageName(message) + " frame");
  }
}

void AutomationServer::Impl::CloseConnection(Shard& shard, const Connection& connection,
                                             const std::string& reason) {
  if (auto report = connection->TakeDropReport(true)) Warn(std::move(*report), __LINE__);
  epoll_ctl(shard.epoll_fd.get(), EPOLL_CTL_DEL, connection->fd(), nullptr);
  connection->Close();
  shard.connections.erase(connection->id());
  MutexLock guard(state_lock_);
  if (!reason.empty()) {
    WarnLimited(connection->peer().uid, kClosedKind,
                "Automation client connection closed (" + connection->Describe() + "): " + reason,
                __LINE__);
  }
  ReleaseInput(connection, /*granted=*/true);
  if (std::exchange(connection->awaiting_budget, false)) {
    std::erase_if(budget_waiters_,
                  [&](const BudgetWaiter& waiter) { return waiter.connection == connection; });
  }
  ForgetConnection(shard, connection);
  SetListening(true);
}

void AutomationServer::Impl::ForgetConnection(const Shard& shard, const Connection& connection) {
  admission_.Leave(connection->peer().uid);
  --shard_load_[shard.index];
  connection_count_.fetch_sub(1);
}

void AutomationServer::Impl::SendReply(const Connection& connection, const wire::Reply& reply) {
  // Each thread encodes its replies into one string of its own, so that answering allocates
  // nothing once the string is large enough; the connection copies only what the socket does
  // not take at once. The room of a large reply is given back.
  thread_local std::string frame;
  wire::EncodeFrameInto(reply, frame);
  if (frame.size() - 4 > wire::kMaxFrameBytes) {
    // The client would refuse the frame and lose the connection; it gets the reason instead.
    wire::EncodeFrameInto(FailureReply(reply.request_id, E_OUTOFMEMORY,
                                       "The results of the call are too large to be sent (" +
                                           std::to_string(frame.size() - 4) + " bytes; at most " +
                                           std::to_string(wire::kMaxFrameBytes) + ").",
                                       kServerSource, ""),
                          frame);
  }
  connection->Send(std::string_view(frame), ServerConnection::FrameKind::kReply);
  if (frame.capacity() > kKeptReplyRoom) std::string().swap(frame);
}

void AutomationServer::Impl::PostCall(Shard& shard, const Connection& connection,
                                      std::function<void()> work) {
  connection->CallStarted();
  if (KeepsNextCall(shard)) {
    shard.kept_call.connection = connection;
    shard.kept_call.work = std::move(work);
    return;
  }
  PostCounted(connection, std::move(work));
}

void AutomationServer::Impl::PostCounted(const Connection& connection, std::function<void()> work) {
  pool_.Post([connection, work = std::move(work)] { RunCounted(connection, work); });
}

void AutomationServer::Impl::Warn(std::string text, int line) {
  pool_.Post(
      [text = std::move(text), line] { ReportEvent(kReportWarning, text, kReportModule, line); });
}

void AutomationServer::Impl::WarnLimited(uid_t uid, const char* kind, std::string text, int line) {
  SummariseReports();
  if (reports_.Admit(uid, kind, ReportLimiter::Clock::now())) Warn(std::move(text), line);
}

void AutomationServer::Impl::SummariseReports() {
  for (const ReportLimiter::Summary& summary : reports_.TakeEnded(ReportLimiter::Clock::now())) {
    Warn("Automation server: " + std::to_string(summary.left_out) + " more reports of the kind '" +
             summary.kind + "' for clients of uid " + std::to_string(summary.uid) +
             " in the last minute were left out.",
         __LINE__);
  }
}

int AutomationServer::Impl::ReportTimeout() const {
  const std::optional<ReportLimiter::Clock::time_point> end = reports_.NextEnd();
  if (!end) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*end - ReportLimiter::Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

void AutomationServer::Impl::StartHello(Shard& shard, const Connection& connection,
                                        wire::Hello hello) {
  PostCall(shard, connection, [this, connection, hello = std::move(hello)] {
    // The identity lookup asks the account databases, which may be slow: a worker does it.
    connection->SetContext(CallContextOfPeer(connection->peer(), options_.admin_group));
    connection->MarkHelloDone();
    {
      MutexLock guard(admins_lock_);
      if (connection->context().administrator) {
        known_admins_.insert(connection->peer().uid);
      } else {
        known_admins_.erase(connection->peer().uid);
      }
    }
    if (hello.version != wire::kProtocolVersion) {
      const std::string text = "Protocol version " + std::to_string(hello.version) +
                               " is not supported; this server speaks version " +
                               std::to_string(wire::kProtocolVersion) + ".";
      SendReply(connection, FailureReply(0, E_FAIL, text, kServerSource, ""));
      connection->RequestClose("unsupported protocol version " + std::to_string(hello.version),
                               ServerConnection::CloseMode::kAfterFlush);
      return;
    }
    wire::Reply reply;
    reply.result = Variant::FromBstr(Bstr(LocalComputerName()));
    SendReply(connection, reply);
  });
}

void AutomationServer::Impl::StartCreate(const Connection& connection,
                                         wire::CreateInstance request) {
  // Counted in flight while it waits for the start gate, so that the limit of calls in flight
  // also bounds what one connection leaves waiting there.
  connection->CallStarted();
  auto post = [this, connection, request = std::move(request)] {
    PostCounted(connection, [this, connection, request] { Create(connection, request); });
  };
  if (options_.start_gate) {
    options_.start_gate->WhenDecided(std::move(post));
  } else {
    post();
  }
}

void AutomationServer::Impl::Create(const Connection& connection,
                                    const wire::CreateInstance& request) {
  if (options_.start_gate) {
    if (std::optional<std::string> failure = options_.start_gate->failure()) {
      SendReply(connection, FailureReply(request.request_id, CO_E_SERVER_STOPPING,
                                         std::move(*failure), kServerSource, ""));
      return;
    }
  }
  ClearErrorInfo();
  HrOr<std::shared_ptr<AutomationObject>> created = HrError{E_UNEXPECTED};
  {
    ScopedCallContext caller(connection->context());
    created = CreateInstanceByName(*options_.factories, *options_.resolver, request.class_name);
  }
  std::optional<ErrorInfo> error = TakeErrorInfo();
  wire::Reply reply;
  reply.request_id = request.request_id;
  if (!created.ok()) {
    reply.hr = created.hr();
    reply.error = std::move(error);
  } else if (HrOr<uint32_t> handle = connection->AddHandle(*created); !handle.ok()) {
    reply.hr = handle.hr();
    reply.error = TakeErrorInfo();  // which limit the connection has reached
  } else {
    reply.value = *handle;
    reply.result = Variant::FromDispatch(std::make_shared<wire::WireHandle>(
        *handle, std::string((*created)->interface_info().name)));
  }
  SendReply(connection, reply);
}

std::shared_ptr<AutomationObject> AutomationServer::Impl::TargetOrRefuse(
    const Connection& connection, uint32_t request_id, uint32_t handle) {
  std::shared_ptr<AutomationObject> target = connection->FindHandle(handle);
  if (target == nullptr) SendReply(connection, UnknownHandleReply(request_id, handle));
  return target;
}

void AutomationServer::Impl::StartInvoke(Shard& shard, const Connection& connection,
                                         wire::Invoke request) {
  std::shared_ptr<AutomationObject> target =
      TargetOrRefuse(connection, request.request_id, request.handle);
  if (target == nullptr) return;
  // Objects passed in are looked up now, in the order the client sent its frames, so that a
  // Release sent right after this call cannot take them away before the call runs.
  for (size_t i = 0; i < request.args.size(); ++i) {
    uint32_t bad = 0;
    if (const HRESULT hr = connection->ImportObjects(request.args[i], bad); Failed(hr)) {
      const std::string what = "Argument " + std::to_string(i + 1) + " holds the object handle " +
                               std::to_string(bad) + ", which ";
      SendReply(connection, FailureReply(request.request_id, hr,
                                         what + (hr == E_HANDLE ? "is not valid on this connection."
                                                                : "names a disconnected object."),
                                         std::string(target->class_info().prog_id),
                                         std::string(target->interface_info().name)));
      return;
    }
  }
  PostInvoke(shard, connection, std::move(target), std::move(request));
}

void AutomationServer::Impl::PostInvoke(Shard& shard, const Connection& connection,
                                        std::shared_ptr<AutomationObject> target,
                                        wire::Invoke request) {
  connection->CallStarted();
  if (KeepsNextCall(shard)) {
    shard.kept_call.connection = connection;
    shard.kept_call.target = std::move(target);
    shard.kept_call.invoke = std::move(request);
    return;
  }
  PostCounted(connection, [this, connection, target = std::move(target),
                           request = std::move(request)]() mutable {
    RunInvoke(connection, *target, request);
  });
}

void AutomationServer::Impl::RunInvoke(const Connection& connection, AutomationObject& target,
                                       wire::Invoke& request) {
  DispatchResult result;
  HRESULT hr;
  {
    ScopedCallContext caller(connection->context());
    hr = Dispatch(target, request.dispid, request.flags, std::move(request.args), result);
  }
  wire::Reply reply;
  reply.request_id = request.request_id;
  reply.hr = hr;
  reply.error = std::move(result.error);
  reply.result = std::move(result.result);
  reply.outputs = std::move(result.outputs);
  HRESULT exported = connection->ExportObjects(reply.result);
  for (size_t i = 0; i < reply.outputs.size() && Succeeded(exported); ++i) {
    exported = connection->ExportObjects(reply.outputs[i]);
  }
  if (exported == RPC_E_DISCONNECTED) return;  // the client has gone
  if (Failed(exported)) {
    // A full handle table says which limit the connection has reached.
    std::optional<ErrorInfo> limit = TakeErrorInfo();
    reply = FailureReply(request.request_id, exported,
                         limit ? limit->description
                               : "The call succeeded but its results hold an object that "
                                 "cannot be passed to this client.",
                         std::string(target.class_info().prog_id),
                         std::string(target.interface_info().name));
  }
  SendReply(connection, reply);
}

void AutomationServer::Impl::HandleAdvise(const Connection& connection,
                                          const wire::Advise& request) {
  std::shared_ptr<AutomationObject> target =
      TargetOrRefuse(connection, request.request_id, request.handle);
  if (target == nullptr) return;
  wire::Reply reply;
  reply.request_id = request.request_id;
  HrOr<uint32_t> cookie = connection->Advise(target, request.handle);
  if (cookie.ok()) {
    reply.value = *cookie;
  } else {
    reply.hr = cookie.hr();
  }
  SendReply(connection, reply);
}

void AutomationServer::Impl::HandleUnadvise(const Connection& connection,
                                            const wire::Unadvise& request) {
  std::shared_ptr<AutomationObject> target =
      TargetOrRefuse(connection, request.request_id, request.handle);
  if (target == nullptr) return;
  wire::Reply reply;
  reply.request_id = request.request_id;
  reply.hr =
      target->disconnected() ? RPC_E_DISCONNECTED : connection->Unadvise(target, request.cookie);
  SendReply(connection, reply);
}

AutomationServer::AutomationServer() = default;

AutomationServer::~AutomationServer() { Stop(); }

Status AutomationServer::Start(AutomationServerOptions options) {
  if (impl_) return Status::Error("the automation server is already running");
  if (!options.factories || !options.resolver) {
    return Status::Error("the automation server needs class factories and a class resolver");
  }
  if (options.socket_path.empty()) options.socket_path = DefaultSocketPath();
  if (Status folder = MakeSocketFolder(options.socket_path); !folder.ok()) return folder;
  RaiseOpenFileLimit();

  Result<UniqueFd> listen_fd = ListenUnixSocket(options.socket_path, 0666);
  if (!listen_fd.ok()) return listen_fd.status();
  const std::string& path = options.socket_path;
  auto fail = [&path](Status status) {
    unlink(path.c_str());
    return status;
  };
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return fail(Status::FromErrno("cannot examine " + path, errno));
  UniqueFd help_fd(epoll_create1(EPOLL_CLOEXEC));
  if (!help_fd.valid()) return fail(Status::FromErrno("epoll_create1", errno));
  UniqueFd stop_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd kick_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_fd.valid() || !kick_fd.valid()) return fail(Status::FromErrno("eventfd", errno));
  // The listening socket is one-shot (armed again after each accept, or not while the server
  // cannot accept); the stop signal and the kick are level-triggered.
  for (const auto& [fd, events, id] :
       {std::tuple{listen_fd->get(), EPOLLIN | EPOLLONESHOT, kListenId},
        std::tuple{stop_fd.get(), uint32_t{EPOLLIN}, kStopId},
        std::tuple{kick_fd.get(), uint32_t{EPOLLIN}, kKickId}}) {
    if (Status registered = Register(help_fd.get(), fd, events, id); !registered.ok()) {
      return fail(registered);
    }
  }
  std::vector<std::unique_ptr<Shard>> shards;
  const size_t owners = std::max<size_t>(options.limits.worker_threads, 1);
  for (size_t i = 0; i < owners; ++i) {
    UniqueFd epoll_fd(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_fd.valid()) return fail(Status::FromErrno("epoll_create1", errno));
    UniqueFd wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd.valid()) return fail(Status::FromErrno("eventfd", errno));
    const int wake = wake_fd.get();
    auto shard = std::make_unique<Shard>(i, std::move(epoll_fd),
                                         std::make_shared<Attention>(std::move(wake_fd)));
    const int set = shard->epoll_fd.get();
    for (Status registered :
         {Register(set, wake, EPOLLIN, kWakeId), Register(set, stop_fd.get(), EPOLLIN, kStopId),
          // In the helper's set, disarmed until its owner runs a long call.
          Register(help_fd.get(), set, EPOLLONESHOT, kFirstShardId + i)}) {
      if (!registered.ok()) return fail(registered);
    }
    shards.push_back(std::move(shard));
  }

  SetProcessMode(options.mode);
  impl_ =
      std::make_unique<Impl>(std::move(options), std::move(*listen_fd), std::move(help_fd),
                             std::move(stop_fd), std::move(kick_fd), std::move(shards), st.st_ino);
  return Status::Ok();
}

void AutomationServer::Stop() { impl_.reset(); }

const std::string& AutomationServer::socket_path() const {
  static const std::string none;
  return impl_ ? impl_->socket_path() : none;
}

size_t AutomationServer::connection_count() const { return impl_ ? impl_->connection_count() : 0; }

size_t AutomationServer::reserved_input_bytes() const {
  return impl_ ? impl_->reserved_input_bytes() : 0;
}

}  // namespace orvex
