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
#include <unordered_map>
#include <unordered_set>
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

constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr uint64_t kStopId = 2;
constexpr uint64_t kFirstConnectionId = 3;

constexpr size_t kReadChunk = 64 * 1024;
// Bytes read from one connection per readiness event, so that one busy client cannot starve
// the others.
constexpr size_t kReadBudget = 1024 * 1024;
// Each wait takes one event: the thread handles that descriptor and runs the call it read, and
// whatever else is ready goes to the next free I/O thread, or to this one when it comes back,
// instead of to the worker pool, whose hand-over costs a thread wake-up per call.
constexpr int kMaxEvents = 1;
// A frame up to this size (length prefix included) is read without drawing on the input budget:
// requests are nearly always this small, and each connection holds at most this much of one
// plus one read chunk.
constexpr size_t kFreeFrameBytes = 64 * 1024;

// The kinds of report that ReportLimiter groups.
constexpr const char* kClosedKind = "connection closed";
constexpr const char* kRefusedKind = "connection refused";

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;
// Every descriptor but the stop signal is registered one-shot: an event goes to one I/O thread,
// which arms the descriptor again once it has handled it.
constexpr uint32_t kOneShot = EPOLLONESHOT;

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

// Tells the I/O thread, through an eventfd, which connections need a look.
class Attention : public ConnectionAttention {
 public:
  explicit Attention(UniqueFd wake_fd) : wake_fd_(std::move(wake_fd)) {}

  int fd() const { return wake_fd_.get(); }

  void Request(std::shared_ptr<ServerConnection> connection) override {
    {
      MutexLock guard(lock_);
      if (shut_down_) return;
      pending_.push_back(std::move(connection));
    }
    Wake();
  }

  void Wake() {
    const uint64_t one = 1;
    // A full counter (never in practice) already means "wake up".
    [[maybe_unused]] ssize_t written = write(wake_fd_.get(), &one, sizeof one);
  }

  // Called by the I/O thread when woken.
  std::vector<std::shared_ptr<ServerConnection>> Take() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(wake_fd_.get(), &count, sizeof count);
    MutexLock guard(lock_);
    return std::move(pending_);
  }

  void ShutDown() {
    std::vector<std::shared_ptr<ServerConnection>> dropped;  // released after the lock
    MutexLock guard(lock_);
    shut_down_ = true;
    dropped.swap(pending_);
  }

 private:
  const UniqueFd wake_fd_;
  Mutex lock_;
  std::vector<std::shared_ptr<ServerConnection>> pending_ GUARDED_BY(lock_);
  bool shut_down_ GUARDED_BY(lock_) = false;
};

}  // namespace

class AutomationServer::Impl {
 public:
  Impl(AutomationServerOptions options, UniqueFd listen_fd, UniqueFd epoll_fd,
       std::shared_ptr<Attention> attention, UniqueFd stop_fd, ino_t socket_inode)
      : options_(std::move(options)),
        listen_fd_(std::move(listen_fd)),
        epoll_fd_(std::move(epoll_fd)),
        attention_(std::move(attention)),
        stop_fd_(std::move(stop_fd)),
        socket_inode_(socket_inode),
        pool_(options_.limits.worker_threads, kMaxRemoteOperations) {
    // As many I/O threads as calls they may run at once, and one more, which is always there
    // to read (PostCall).
    for (size_t i = 0; i <= options_.limits.worker_threads; ++i) {
      io_threads_.emplace_back([this] { Run(); });
    }
  }

  ~Impl() {
    stopping_.store(true);
    // The stop signal stays readable and is not one-shot: every I/O thread sees it.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_fd_.get(), &one, sizeof one);
    {
      // The connections close before the threads are joined: a call still running on one of
      // them then fails for its client at once, rather than holding up the stop until it
      // returns (its reply is dropped). No I/O thread handles anything once stopping_ is set.
      MutexLock guard(io_lock_);
      for (auto& [id, connection] : connections_) {
        epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, connection->fd(), nullptr);
        connection->Close();
      }
      connections_.clear();
      connection_count_.store(0);
    }
    for (std::thread& thread : io_threads_) thread.join();
    pool_.Stop();
    attention_->ShutDown();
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

  // The loop of an I/O thread: waits in epoll, handles what it got under io_lock_, then runs the
  // call it kept for itself, if any.
  void Run();
  void HandleEvent(const epoll_event& event) REQUIRES(io_lock_);
  void AcceptAll();
  // Accepts connections or not; `rearm` arms the listening socket again after an event.
  void SetListening(bool on, bool rearm = false);
  void ReadFrom(const Connection& connection) REQUIRES(io_lock_);
  // Handles buffered frames, decides whether to read on, writes, and updates epoll.
  void Service(const Connection& connection) REQUIRES(io_lock_);
  // Handles complete frames until there are none or the connection must pause; true when it
  // stopped at a pause (frames may be left).
  bool ProcessFrames(const Connection& connection) REQUIRES(io_lock_);
  bool ShouldPause(const Connection& connection) const;
  void HandleFrame(const Connection& connection, std::string_view payload)
      REQUIRES(io_lock_);
  void CloseConnection(const Connection& connection, const std::string& reason);
  // The frame at the front is incomplete: refuses it when it announces more than a request may
  // hold, and reserves its whole length from the input budget when it is large (or waits).
  void HoldPartialFrame(const Connection& connection);
  enum class Reservation { kMade, kBudgetFull, kUserShareFull };
  Reservation TryReserveInput(const Connection& connection);
  void ReleaseInput(const Connection& connection);
  // Lets connections that wait for the input budget read on, first come first served, while
  // there is room; a connection that waits for its user's share does not hold up the others.
  void ResumeBudgetWaiters() REQUIRES(io_lock_);
  void SendReply(const Connection& connection, const wire::Reply& reply);

  void StartHello(const Connection& connection, wire::Hello hello) REQUIRES(io_lock_);
  void StartCreate(const Connection& connection, wire::CreateInstance request);
  // Runs on a worker: creates the object a request names and answers.
  void Create(const Connection& connection, const wire::CreateInstance& request);
  void StartInvoke(const Connection& connection, wire::Invoke request) REQUIRES(io_lock_);
  // The object a request names, or null after answering that the handle is unknown.
  std::shared_ptr<AutomationObject> TargetOrRefuse(const Connection& connection,
                                                   uint32_t request_id, uint32_t handle);
  void HandleAdvise(const Connection& connection, const wire::Advise& request);
  void HandleUnadvise(const Connection& connection, const wire::Unadvise& request);
  // Counts `work` as a call in flight of `connection` and has it run: by the I/O thread that read
  // it, once that thread has handled what epoll gave it, when it keeps no call yet and another
  // I/O thread is free to read meanwhile; otherwise by the pool.
  void PostCall(const Connection& connection, std::function<void()> work) REQUIRES(io_lock_);
  // Whether a peer counts as an administrator for admission. The group lookups that make a
  // member of the administrators' group by its account would wait on the account databases,
  // which the I/O thread must not; so an administrator here is root, a process running with the
  // administrators' group, or a uid whose latest Hello found it an administrator.
  bool AdministratorAtAccept(const PeerCredentials& peer) const;
  // Puts a call already counted in flight on the pool.
  void PostCounted(const Connection& connection, std::function<void()> work);
  // `work` as it runs: not at all once the client has gone, and counted out when done.
  static std::function<void()> CountedCall(const Connection& connection,
                                           std::function<void()> work);
  // Reports a Warning of source line `line` from a worker: writing a report may wait (a remote
  // syslog host is looked up by name), and the I/O thread must not.
  void Warn(std::string text, int line);
  // Warn for a client's fault, at most once a minute per uid and kind (ReportLimiter).
  void WarnLimited(uid_t uid, const char* kind, std::string text, int line);
  // Writes the summaries of the report windows that have ended.
  void SummariseReports();
  // How long epoll may wait before a report window ends (-1: no window is open).
  int ReportTimeout() const;

  const AutomationServerOptions options_;
  const UniqueFd listen_fd_;
  const UniqueFd epoll_fd_;
  const std::shared_ptr<Attention> attention_;
  const UniqueFd stop_fd_;
  const ino_t socket_inode_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connection_count_{0};
  WorkerPool pool_;
  std::vector<std::thread> io_threads_;

  // Held by an I/O thread while it handles what epoll gave it, never while it waits or runs a
  // call: everything below, and the connections' fields marked "I/O thread", are the state of
  // whichever I/O thread holds it.
  Mutex io_lock_;
  // The call that the I/O thread holding io_lock_ keeps to run itself (PostCall).
  std::function<void()> kept_call_ GUARDED_BY(io_lock_);
  // I/O threads running a call they kept.
  size_t calls_on_io_threads_ GUARDED_BY(io_lock_) = 0;
  std::unordered_map<uint64_t, Connection> connections_;
  uint64_t next_id_ = kFirstConnectionId;
  bool listening_ = true;
  ConnectionAdmission admission_{options_.limits.max_connections,
                                 options_.limits.max_connections_per_user,
                                 options_.limits.admin_reserved_connections};
  // The administrators' group, to recognise administrators at accept time.
  const std::optional<gid_t> admin_gid_ = LookUpGroup(options_.admin_group);
  ReportLimiter reports_{options_.limits.report_window};
  size_t reserved_input_ = 0;  // bytes of the input budget held by connections
  std::unordered_map<uid_t, size_t> reserved_by_user_;  // the same per user, none at 0
  std::deque<uint64_t> budget_waiters_;
  bool budget_freed_ = false;
  std::atomic<size_t> reserved_input_view_{0};  // reserved_input_, for other threads

  // Uids whose latest Hello found them administrators (set by the workers).
  mutable Mutex admins_lock_;
  std::unordered_set<uid_t> known_admins_ GUARDED_BY(admins_lock_);
};

void AutomationServer::Impl::Run() {
  epoll_event events[kMaxEvents];
  while (!stopping_.load()) {
    int timeout;
    {
      MutexLock guard(io_lock_);
      timeout = ReportTimeout();
    }
    const int count = epoll_wait(epoll_fd_.get(), events, kMaxEvents, timeout);
    if (count < 0 && errno != EINTR) {
      ORVEX_REPORT(kReportError, "Automation server: epoll_wait failed: " +
                                     Status::FromErrno("epoll_wait", errno).message());
      break;
    }
    std::function<void()> call;
    {
      MutexLock guard(io_lock_);
      SummariseReports();
      for (int i = 0; i < count && !stopping_.load(); ++i) HandleEvent(events[i]);
      ResumeBudgetWaiters();
      call = std::move(kept_call_);
      kept_call_ = nullptr;
      if (call) ++calls_on_io_threads_;
    }
    if (!call) continue;
    // Answered on the thread that read the request: no hand-over to a worker, whose wake-up
    // would cost about as much as the whole call. Another I/O thread reads meanwhile.
    call();
    call = nullptr;
    MutexLock guard(io_lock_);
    --calls_on_io_threads_;
  }
}

void AutomationServer::Impl::HandleEvent(const epoll_event& event) {
  const uint64_t id = event.data.u64;
  if (id == kStopId) return;
  if (id == kListenId) {
    AcceptAll();
    if (listening_) SetListening(true, /*rearm=*/true);
    return;
  }
  if (id == kWakeId) {
    for (const Connection& connection : attention_->Take()) {
      connection->attention_pending.store(false);
      if (!connections_.contains(connection->id())) continue;
      if (auto report = connection->TakeDropReport(false)) Warn(std::move(*report), __LINE__);
      if (auto request = connection->close_request()) {
        if (request->mode == ServerConnection::CloseMode::kNow) {
          CloseConnection(connection, request->reason);
          continue;
        }
        if (!connection->close_after_flush) {
          WarnLimited(connection->peer().uid, kClosedKind,
                      "Automation client connection closed (" + connection->Describe() +
                          "): " + request->reason,
                      __LINE__);
          connection->close_after_flush = true;
        }
      }
      Service(connection);
    }
    epoll_event again{};
    again.events = EPOLLIN | kOneShot;
    again.data.u64 = kWakeId;
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, attention_->fd(), &again);
    return;
  }
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;  // closed meanwhile
  const Connection connection = found->second;
  connection->registered_events = 0;  // one-shot: the descriptor is disarmed until Service
  const uint32_t what = event.events;
  if (what & (EPOLLHUP | EPOLLERR)) {
    CloseConnection(connection, "");  // the client is gone
    return;
  }
  if (what & EPOLLOUT) {
    if (connection->WriteQueued() == ServerConnection::WriteState::kFailed) {
      CloseConnection(connection, "");
      return;
    }
  }
  if (what & kReadEvents) {
    ReadFrom(connection);
  } else {
    Service(connection);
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
    const ConnectionAdmission::Verdict verdict = admission_.Admit(peer->uid, administrator);
    if (verdict != ConnectionAdmission::Verdict::kAdmitted) {
      const std::string who =
          "pid " + std::to_string(peer->pid) + ", uid " + std::to_string(peer->uid);
      const std::string why =
          verdict == ConnectionAdmission::Verdict::kUserLimit
              ? "the user holds " + std::to_string(admission_.of_user(peer->uid)) +
                    " connections already, the most one user may hold"
              : std::to_string(admission_.total()) + " clients are connected already (the last " +
                    std::to_string(options_.limits.admin_reserved_connections) +
                    " places are kept for administrators)";
      WarnLimited(peer->uid, kRefusedKind,
                  "Automation server refused a connection (" + who + "): " + why + ".", __LINE__);
      continue;  // closed by fd's destructor
    }
    const uint64_t id = next_id_++;
    const int raw_fd = fd.get();
    auto connection =
        std::make_shared<ServerConnection>(id, std::move(fd), *peer, options_.limits, attention_);
    epoll_event event{};
    event.events = kReadEvents | kOneShot;
    event.data.u64 = id;
    if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, raw_fd, &event) != 0) {
      Warn("Automation server refused a connection: " +
               Status::FromErrno("epoll_ctl", errno).message(),
           __LINE__);
      connection->Close();
      admission_.Leave(peer->uid);
      continue;
    }
    connection->registered_events = kReadEvents;
    connections_.emplace(id, std::move(connection));
    connection_count_.store(connections_.size());
  }
}

bool AutomationServer::Impl::AdministratorAtAccept(const PeerCredentials& peer) const {
  if (peer.uid == 0 || (admin_gid_ && peer.gid == *admin_gid_)) return true;
  MutexLock guard(admins_lock_);
  return known_admins_.contains(peer.uid);
}

void AutomationServer::Impl::SetListening(bool on, bool rearm) {
  if (listening_ == on && !rearm) return;
  epoll_event event{};
  event.events = (on ? uint32_t{EPOLLIN} : 0u) | kOneShot;
  event.data.u64 = kListenId;
  epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, listen_fd_.get(), &event);
  listening_ = on;
}

void AutomationServer::Impl::ReadFrom(const Connection& connection) {
  char buffer[kReadChunk];
  size_t budget = kReadBudget;
  while (budget > 0 && !ShouldPause(connection)) {
    const ssize_t n = recv(connection->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      connection->reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      budget -= std::min(budget, static_cast<size_t>(n));
      ProcessFrames(connection);
      if (connection->closed()) return;
      // A short read took all there was: epoll (level-triggered) reports the socket again
      // when more arrives, so a receive that would only fail is saved.
      if (static_cast<size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    CloseConnection(connection, "");  // end of stream or a broken socket: the client is gone
    return;
  }
  Service(connection);
}

bool AutomationServer::Impl::ShouldPause(const Connection& connection) const {
  return (connection->hello_received && !connection->hello_done()) ||
         connection->close_after_flush || connection->awaiting_budget ||
         connection->calls_in_flight() >= options_.limits.max_calls_in_flight ||
         connection->queued_bytes() >= options_.limits.event_queue_bytes;
}

void AutomationServer::Impl::Service(const Connection& connection) {
  bool paused;
  while (true) {
    const bool stopped_at_pause = ProcessFrames(connection);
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
    CloseConnection(connection, "");  // already reported
    return;
  }
  const uint32_t wanted = (paused ? 0u : kReadEvents) | (queued > 0 ? uint32_t{EPOLLOUT} : 0u);
  if (wanted != connection->registered_events) {
    epoll_event event{};
    event.events = wanted | kOneShot;
    event.data.u64 = connection->id();
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, connection->fd(), &event);
    connection->registered_events = wanted;
  }
}

bool AutomationServer::Impl::ProcessFrames(const Connection& connection) {
  while (!connection->closed()) {
    if (ShouldPause(connection)) return true;
    Result<std::optional<std::string>> next = connection->reader.Next();
    if (!next.ok()) {
      CloseConnection(connection, "unreadable frame: " + next.status().message());
      return false;
    }
    if (!next->has_value()) {
      HoldPartialFrame(connection);
      return false;
    }
    const std::string& payload = **next;
    ReleaseInput(connection);
    if (payload.size() > options_.limits.max_request_bytes) {
      CloseConnection(connection, "a frame larger than " +
                                      std::to_string(options_.limits.max_request_bytes) + " bytes");
      return false;
    }
    HandleFrame(connection, payload);
  }
  return false;
}

void AutomationServer::Impl::HoldPartialFrame(const Connection& connection) {
  const size_t length = connection->reader.PendingFrameLength();
  if (length > options_.limits.max_request_bytes) {
    CloseConnection(connection, "a frame larger than " +
                                    std::to_string(options_.limits.max_request_bytes) + " bytes");
    return;
  }
  if (connection->reserved_input > 0 || connection->awaiting_budget ||
      4 + length <= kFreeFrameBytes) {
    return;
  }
  if (TryReserveInput(connection) != Reservation::kMade) {
    connection->awaiting_budget = true;
    budget_waiters_.push_back(connection->id());
  }
}

AutomationServer::Impl::Reservation AutomationServer::Impl::TryReserveInput(
    const Connection& connection) {
  const size_t bytes = 4 + connection->reader.PendingFrameLength();
  const uid_t uid = connection->peer().uid;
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
  connection->reserved_input = bytes;
  connection->reader.ReserveFrame();
  return Reservation::kMade;
}

void AutomationServer::Impl::ReleaseInput(const Connection& connection) {
  if (connection->reserved_input == 0) return;
  reserved_input_ -= connection->reserved_input;
  const auto held = reserved_by_user_.find(connection->peer().uid);
  if ((held->second -= connection->reserved_input) == 0) reserved_by_user_.erase(held);
  reserved_input_view_.store(reserved_input_);
  connection->reserved_input = 0;
  budget_freed_ = true;
}

void AutomationServer::Impl::ResumeBudgetWaiters() {
  while (budget_freed_) {
    budget_freed_ = false;
    std::deque<uint64_t> still_waiting;
    std::vector<Connection> resumed;
    bool budget_full = false;
    for (const uint64_t id : budget_waiters_) {
      const auto found = connections_.find(id);
      if (found == connections_.end()) continue;  // closed while it waited
      const Connection& connection = found->second;
      const Reservation reservation =
          budget_full ? Reservation::kBudgetFull : TryReserveInput(connection);
      if (reservation == Reservation::kMade) {
        connection->awaiting_budget = false;
        resumed.push_back(connection);
        continue;
      }
      // Those behind a connection that the budget could not take wait behind it; one that
      // waits for its own user's frames holds up nobody.
      if (reservation == Reservation::kBudgetFull) budget_full = true;
      still_waiting.push_back(id);
    }
    budget_waiters_.swap(still_waiting);
    for (const Connection& connection : resumed) Service(connection);  // reads on
  }
}

void AutomationServer::Impl::HandleFrame(const Connection& connection, std::string_view payload) {
  Result<wire::Message> decoded = wire::DecodePayload(payload, options_.limits.max_request_values);
  if (!decoded.ok()) {
    CloseConnection(connection, "malformed frame: " + decoded.status().message());
    return;
  }
  wire::Message& message = *decoded;
  if (!connection->hello_received) {
    if (!std::holds_alternative<wire::Hello>(message)) {
      CloseConnection(connection,
                      std::string("the first frame is ") + MessageName(message) + ", not Hello");
      return;
    }
    connection->hello_received = true;
    StartHello(connection, std::move(std::get<wire::Hello>(message)));
    return;
  }
  if (auto* request = std::get_if<wire::CreateInstance>(&message)) {
    StartCreate(connection, std::move(*request));
  } else if (auto* invoke = std::get_if<wire::Invoke>(&message)) {
    StartInvoke(connection, std::move(*invoke));
  } else if (auto* release = std::get_if<wire::Release>(&message)) {
    connection->ReleaseHandle(release->handle);
  } else if (auto* advise = std::get_if<wire::Advise>(&message)) {
    HandleAdvise(connection, *advise);
  } else if (auto* unadvise = std::get_if<wire::Unadvise>(&message)) {
    HandleUnadvise(connection, *unadvise);
  } else {
    CloseConnection(connection, std::string("unexpected ") + MessageName(message) + " frame");
  }
}

void AutomationServer::Impl::CloseConnection(const Connection& connection,
                                             const std::string& reason) {
  if (!reason.empty()) {
    WarnLimited(connection->peer().uid, kClosedKind,
                "Automation client connection closed (" + connection->Describe() + "): " + reason,
                __LINE__);
  }
  if (auto report = connection->TakeDropReport(true)) Warn(std::move(*report), __LINE__);
  epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, connection->fd(), nullptr);
  connection->Close();
  ReleaseInput(connection);
  connection->awaiting_budget = false;  // its place in budget_waiters_ is skipped
  connections_.erase(connection->id());
  admission_.Leave(connection->peer().uid);
  connection_count_.store(connections_.size());
  SetListening(true);
}

void AutomationServer::Impl::SendReply(const Connection& connection, const wire::Reply& reply) {
  std::string frame = wire::EncodeFrame(reply);
  if (frame.size() - 4 > wire::kMaxFrameBytes) {
    // The client would refuse the frame and lose the connection; it gets the reason instead.
    frame = wire::EncodeFrame(FailureReply(
        reply.request_id, E_OUTOFMEMORY,
        "The results of the call are too large to be sent (" + std::to_string(frame.size() - 4) +
            " bytes; at most " + std::to_string(wire::kMaxFrameBytes) + ").",
        kServerSource, ""));
  }
  connection->Send(std::move(frame), ServerConnection::FrameKind::kReply);
}

void AutomationServer::Impl::PostCall(const Connection& connection, std::function<void()> work) {
  connection->CallStarted();
  if (!kept_call_ && calls_on_io_threads_ < options_.limits.worker_threads) {
    kept_call_ = CountedCall(connection, std::move(work));
    return;
  }
  PostCounted(connection, std::move(work));
}

void AutomationServer::Impl::PostCounted(const Connection& connection, std::function<void()> work) {
  pool_.Post(CountedCall(connection, std::move(work)));
}

std::function<void()> AutomationServer::Impl::CountedCall(const Connection& connection,
                                                          std::function<void()> work) {
  return [connection, work = std::move(work)] {
    // A call whose client has gone is not started.
    if (!connection->closed()) work();
    connection->CallFinished();
  };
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

void AutomationServer::Impl::StartHello(const Connection& connection, wire::Hello hello) {
  PostCall(connection, [this, connection, hello = std::move(hello)] {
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

void AutomationServer::Impl::StartInvoke(const Connection& connection, wire::Invoke request) {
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
  PostCall(connection, [this, connection, target = std::move(target),
                        request = std::move(request)]() mutable {
    DispatchResult result;
    HRESULT hr;
    {
      ScopedCallContext caller(connection->context());
      hr = Dispatch(*target, request.dispid, request.flags, std::move(request.args), result);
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
                           std::string(target->class_info().prog_id),
                           std::string(target->interface_info().name));
    }
    SendReply(connection, reply);
  });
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
  UniqueFd epoll_fd(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_fd.valid()) return fail(Status::FromErrno("epoll_create1", errno));
  UniqueFd wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd.valid()) return fail(Status::FromErrno("eventfd", errno));
  auto attention = std::make_shared<Attention>(std::move(wake_fd));
  UniqueFd stop_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_fd.valid()) return fail(Status::FromErrno("eventfd", errno));

  epoll_event event{};
  event.events = EPOLLIN | kOneShot;
  event.data.u64 = kListenId;
  if (epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, listen_fd->get(), &event) != 0) {
    return fail(Status::FromErrno("epoll_ctl", errno));
  }
  event.data.u64 = kWakeId;
  if (epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, attention->fd(), &event) != 0) {
    return fail(Status::FromErrno("epoll_ctl", errno));
  }
  event.events = EPOLLIN;
  event.data.u64 = kStopId;
  if (epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, stop_fd.get(), &event) != 0) {
    return fail(Status::FromErrno("epoll_ctl", errno));
  }

  SetProcessMode(options.mode);
  impl_ = std::make_unique<Impl>(std::move(options), std::move(*listen_fd), std::move(epoll_fd),
                                 std::move(attention), std::move(stop_fd), st.st_ino);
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
