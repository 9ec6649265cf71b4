#include "client/connection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "automation/safearray.h"
#include "automation/wire/messages.h"
#include "client/read_role.h"
#include "client/remote_object.h"
#include "platform/mutex.h"

namespace orvex::client {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A thread keeps up to this much room for encoding its requests (Core::Call).
constexpr size_t kKeptRequestRoom = 64 * 1024;
// Events for a sink whose Advise reply has not arrived yet are held back, up to this many.
constexpr size_t kMaxEarlyEvents = 1024;
constexpr uint32_t kHelloRequestId = 0;
// While callers read the stream, the background reader stays off it, and looks again after
// this long; once no caller has read for that long, it watches the stream for its end again.
constexpr std::chrono::milliseconds kCallersQuietBeforeWatch{50};

ErrorInfo ClientError(std::string description, std::string_view interface_name = {}) {
  return ErrorInfo{std::move(description), std::string(kClientErrorSource),
                   std::string(interface_name)};
}

CallResult Failure(HRESULT hr, ErrorInfo info) {
  CallResult r;
  r.hr = hr;
  r.error = std::move(info);
  return r;
}

// Makes the outcome the calling thread's current error (or clears it) and returns it.
CallResult Finish(CallResult r) {
  if (Failed(r.hr) && r.error) {
    SetErrorInfo(*r.error);
  } else {
    ClearErrorInfo();
  }
  return r;
}

const char* MessageName(const wire::Message& m) {
  static constexpr const char* kNames[] = {"Hello",  "CreateInstance", "Invoke", "Release",
                                           "Advise", "Unadvise",       "Reply",  "Event"};
  return kNames[m.index()];
}

}  // namespace

std::shared_ptr<RemoteObject> CallResult::object() const { return AsRemoteObject(result); }

// The state shared by a Connection and its threads. The threads hold it too, so that a
// Connection destroyed on one of its own threads (when that thread drops the last reference)
// can leave that thread running to its end.
class Connection::Core {
 public:
  enum class PendingKind { kCall, kAdvise, kDiscard };

  struct Sink {
    EventCallback callback;
    const InterfaceInfo* source = nullptr;
    const RemoteObject* owner = nullptr;  // identity only, never dereferenced
  };

  // A request waiting for its reply. Its caller waits on `wake` (of ReadRole::Caller) for the
  // reply or, when it reads for itself, for the reader role.
  struct Pending : ReadRole::Caller {
    explicit Pending(PendingKind k) : kind(k) {}
    const PendingKind kind;
    // kAdvise: the sink to register when the server accepts it.
    uint32_t handle = 0;
    std::shared_ptr<Sink> sink;
    // Guarded by Core::mu_.
    bool reads_itself = false;  // its caller takes the reader role while it waits
    bool done = false;
    CallResult result;
  };

  // A Pending for a plain call: this thread's last one once nothing else holds it (its call is
  // over), so that a call allocates none.
  static std::shared_ptr<Pending> CallPending() {
    thread_local std::shared_ptr<Pending> last;
    if (last == nullptr || last.use_count() != 1) {
      last = std::make_shared<Pending>(PendingKind::kCall);
      return last;
    }
    last->holds_role = false;
    last->reads_itself = false;
    last->done = false;
    last->result = CallResult();
    return last;
  }

  struct QueuedEvent {
    uint32_t handle = 0;
    uint32_t cookie = 0;
    DISPID dispid = 0;
    std::vector<Variant> args;
  };

  Core(std::unique_ptr<Transport> transport, ConnectionOptions options)
      : transport_(std::move(transport)), options_(std::move(options)) {}

  void Start(const std::shared_ptr<Core>& self, const std::shared_ptr<Connection>& owner) {
    owner_ = owner;
    MutexLock join_lock(join_lock_);
    workers_[0].thread = std::thread([self] { self->ReaderLoop(); });
    workers_[1].thread = std::thread([self] { self->WriterLoop(); });
    workers_[2].thread = std::thread([self] { self->EventLoop(); });
    for (Worker& w : workers_) w.id = w.thread.get_id();
  }

  // Ends the connection: fails the waiting calls, drops undelivered events, ends the stream
  // and joins the threads (all but the calling one, when it is one of them).
  void Close() {
    std::deque<QueuedEvent> dropped;  // may hold RemoteObjects: destroyed without the lock
    {
      MutexLock lock(mu_);
      if (!closing_) {
        closing_ = true;
        if (!lost_) {
          FailPendingLocked(ClientError("The connection to the Orvex server " + NameLocked() +
                                        " was closed by the client."));
        }
        dropped = std::move(events_queue_);
        dropped.insert(dropped.end(), std::make_move_iterator(early_events_.begin()),
                       std::make_move_iterator(early_events_.end()));
        events_queue_.clear();
        early_events_.clear();
        out_.clear();
      }
    }
    out_cv_.NotifyAll();
    events_cv_.NotifyAll();
    reader_cv_.NotifyAll();
    transport_->Shutdown();
    dropped.clear();
    // Each thread is joined by exactly one closer: the first that claims it. A thread never
    // claims itself, so a Close from an event callback cannot wait for its own end.
    std::vector<std::thread*> mine;
    {
      MutexLock join_lock(join_lock_);
      for (Worker& w : workers_) {
        if (w.claimed || w.id == std::this_thread::get_id()) continue;
        w.claimed = true;
        mine.push_back(&w.thread);
      }
    }
    for (std::thread* t : mine) {
      if (t->joinable()) t->join();
    }
  }

  // After the last reference was dropped on one of the connection's own threads: that thread
  // cannot join itself, so it is left to end on its own (it holds the Core).
  void DetachIfOwnThread() {
    MutexLock join_lock(join_lock_);
    for (Worker& w : workers_) {
      if (w.claimed || w.id != std::this_thread::get_id()) continue;
      w.claimed = true;
      w.thread.detach();
    }
  }

  // Registers `pending` under a new request id, sends the frame that `encode(id, frame)` makes
  // for that id and waits for the reply (or the loss of the connection).
  template <typename Encode>
  CallResult Call(const std::shared_ptr<Pending>& pending, Encode encode) {
    MutexLock lock(mu_);
    if (std::optional<CallResult> lost = LostLocked()) return *lost;
    const uint32_t id = NewRequestIdLocked();
    // With a time limit the background reader reads the reply and hands it over, so that the
    // wait below watches one deadline and nothing else.
    pending->reads_itself = !options_.call_timeout;
    AddPendingLocked(id, pending);
    if (!pending->reads_itself) NudgeReaderLocked();
    lock.Unlock();
    // Each thread encodes its requests into one string of its own, so that a call allocates
    // nothing for its frame once the string is large enough. The room of a large request is
    // given back.
    thread_local std::string frame;
    encode(id, frame);
    const auto give_back_room = [] {
      if (frame.capacity() > kKeptRequestRoom) std::string().swap(frame);
    };
    lock.Lock();
    if (frame.size() - 4 > wire::kMaxFrameBytes) {
      give_back_room();
      pending_.erase(id);
      return Failure(E_INVALIDARG, ClientError("The call's arguments are larger than the " +
                                               std::to_string(wire::kMaxFrameBytes) +
                                               " bytes that one request may carry."));
    }
    // The calling thread writes its request itself rather than handing it to the writer
    // thread: one thread switch less per call. It may block while the server is slow to
    // read, which only delays this caller: no thread writes while it holds the reader role,
    // so replies keep coming and the server resumes reading. Frames written here and by the
    // writer thread never interleave (write_mu_), but their order among each other is not
    // fixed. That is safe:
    //   - a request goes out before Call returns, so a Release or Unadvise caused by what the
    //     caller does afterwards follows it on the stream;
    //   - the target and the argument objects of a request stay alive until it is written
    //     (the caller and Connection::Invoke hold them), so no Release of theirs precedes it;
    //   - any other Release may go before or after a request: the server counts one
    //     reference per hand-out of a handle, and a Release only returns one of them.
    if (pending->done) {  // lost meanwhile
      give_back_room();
      return std::move(pending->result);
    }
    if (options_.call_timeout) {
      // With a time limit the writer thread sends the request, so that a server that stops
      // reading cannot hold this caller past it either. The queue keeps the order above.
      out_.push_back(frame);
      give_back_room();
      out_cv_.NotifyOne();
      const auto deadline = std::chrono::steady_clock::now() + *options_.call_timeout;
      while (!pending->done && pending->wake.WaitUntil(mu_, deadline)) {
      }
      if (!pending->done) {
        lock.Unlock();
        MarkLost("the server did not answer a call within " +
                 std::to_string(options_.call_timeout->count()) + " ms");
        lock.Lock();
      }
      return std::move(pending->result);
    }
    lock.Unlock();
    WriteFrame(frame);
    give_back_room();
    lock.Lock();
    // The caller reads the stream itself while it waits, unless another thread does: then the
    // kernel wakes it when its reply arrives, rather than a reader thread that would wake it in
    // turn. The role is taken only now that the request is written, for the reason above. Until
    // then no frame comes that this caller would have to read: its reply cannot precede its
    // request, and what no caller reads, the background reader does.
    role_.Join(pending);
    ++caller_reads_;
    // A background reader that watches the stream is on its wait queue, which every read and
    // write of the stream then walks: it steps off while callers read, as they see the end
    // of the stream themselves.
    if (watching_) transport_->InterruptWatch();
    while (!pending->done) {
      if (!pending->holds_role) {
        pending->wake.Wait(mu_);
        continue;
      }
      lock.Unlock();
      ReadOnce();  // when it fails, it has failed this call too
      lock.Lock();
    }
    CallResult result = std::move(pending->result);
    const std::shared_ptr<ReadRole::Caller> next = role_.Leave(*pending);
    if (!next) NudgeReaderLocked();
    lock.Unlock();
    if (next) next->wake.NotifyOne();
    return result;
  }

  // Sends the greeting and waits for its answer.
  Result<std::string> Hello() {
    auto pending = std::make_shared<Pending>(PendingKind::kCall);
    MutexLock lock(mu_);
    // The stream may already have ended (a transport command that failed at once).
    if (std::optional<CallResult> lost = LostLocked())
      return Status::Error(lost->error->description);
    // Like a call with a time limit, the greeting's answer is read by the background reader.
    pending_[kHelloRequestId] = pending;
    NudgeReaderLocked();
    out_.push_back(wire::EncodeFrame(wire::Hello{wire::kProtocolVersion, options_.client_name}));
    out_cv_.NotifyOne();
    const auto deadline = std::chrono::steady_clock::now() + options_.hello_timeout;
    while (!pending->done && pending->wake.WaitUntil(mu_, deadline)) {
    }
    if (!pending->done) {
      lock.Unlock();
      MarkLost("the server did not answer the greeting within " +
               std::to_string(options_.hello_timeout.count()) + " ms");
      lock.Lock();
    }
    const CallResult& r = pending->result;
    if (Failed(r.hr)) {
      return Status::Error(r.error ? r.error->description
                                   : "The server refused the connection: " + HResultName(r.hr));
    }
    const Bstr* name = r.result.GetBstr();
    server_name_ = name != nullptr ? name->str() : "";
    return server_name_;
  }

  // Queues frames without waiting for anything (Release, the Unadvise of a dying object).
  void SendLocked(std::string frame) REQUIRES(mu_) {
    if (lost_ || closing_) return;
    out_.push_back(std::move(frame));
    out_cv_.NotifyOne();
  }

  // A request whose reply nobody waits for.
  uint32_t NewDiscardedRequestLocked() REQUIRES(mu_) {
    const uint32_t id = NewRequestIdLocked();
    pending_[id] = std::make_shared<Pending>(PendingKind::kDiscard);
    NudgeReaderLocked();
    return id;
  }

  // Replaces the RemoteObjects in `value` by wire handles, moving them to `keep_alive`: the
  // caller holds them until the request is written, so that their Release cannot precede it.
  // A failure when `value` holds an object of another connection or something that is no
  // server object at all.
  std::optional<CallResult> ToWire(Variant& value, const Connection* self,
                                   std::vector<DispatchPtr>& keep_alive) {
    if (value.vt() == VT_DISPATCH) {
      const DispatchPtr object = *value.GetDispatch();
      if (!object) return std::nullopt;
      const auto* remote = dynamic_cast<const RemoteObject*>(object.get());
      if (remote == nullptr) {
        return Failure(E_INVALIDARG,
                       ClientError("Only objects obtained from a server can be passed to it."));
      }
      if (remote->connection().get() != self) {
        return Failure(E_INVALIDARG,
                       ClientError("An object of " + remote->connection()->server_name() +
                                   " cannot be passed to another server connection."));
      }
      keep_alive.push_back(object);
      value = Variant::FromDispatch(
          std::make_shared<wire::WireHandle>(remote->handle(), remote->interface_name()));
      return std::nullopt;
    }
    return ForEachElement(value, [&](Variant& e) { return ToWire(e, self, keep_alive); });
  }

  // Replaces the wire handles in `value` by RemoteObjects (one per handle).
  void FromWireLocked(Variant& value, const std::shared_ptr<Connection>& connection) REQUIRES(mu_) {
    if (value.vt() == VT_DISPATCH) {
      const DispatchPtr object = *value.GetDispatch();
      const auto* handle = dynamic_cast<const wire::WireHandle*>(object.get());
      if (handle == nullptr || handle->handle() == 0) {
        value = Variant::FromDispatch(nullptr);
        return;
      }
      value = Variant::FromDispatch(
          ObjectLocked(connection, handle->handle(), handle->interface_name()));
      return;
    }
    // The elements are converted under the lock this call holds; the analysis does not follow
    // a lock into a lambda.
    ForEachElement(value, [&](Variant& e) NO_THREAD_SAFETY_ANALYSIS -> std::optional<CallResult> {
      FromWireLocked(e, connection);
      return std::nullopt;
    });
  }

  // Drops the sinks of a dying RemoteObject (the server keeps subscriptions until
  // Unadvise, whatever happens to the handle) and then its handle.
  void ForgetLocked(const RemoteObject& object) REQUIRES(mu_) {
    const bool sending = !lost_ && !closing_;
    for (auto it = sinks_.begin(); it != sinks_.end();) {
      if (it->second->owner != &object) {
        ++it;
        continue;
      }
      if (sending) {
        SendLocked(wire::EncodeFrame(
            wire::Unadvise{NewDiscardedRequestLocked(), it->first.first, it->first.second}));
      }
      it = sinks_.erase(it);
    }
    // A handle that arrived again while this object was being destroyed (a server should not
    // send one twice) already belongs to a new RemoteObject, which releases it in its turn.
    const auto it = objects_.find(object.handle());
    if (it == objects_.end() || it->second.raw != &object) return;
    objects_.erase(it);
    SendLocked(wire::EncodeFrame(wire::Release{object.handle()}));
  }

  void RemoveSinkLocked(uint32_t handle, uint32_t cookie) REQUIRES(mu_) {
    sinks_.erase({handle, cookie});
  }

  bool connected() const {
    MutexLock lock(mu_);
    return !lost_ && !closing_;
  }
  size_t dropped_events() const {
    MutexLock lock(mu_);
    return dropped_events_;
  }
  Transport& transport() { return *transport_; }
  const TypeLibrary& type_library() const {
    return options_.type_library != nullptr ? *options_.type_library : OrvexTypeLibrary();
  }
  Mutex& mu() RETURN_CAPABILITY(mu_) { return mu_; }

 private:
  struct ObjectEntry {
    std::weak_ptr<RemoteObject> object;
    const RemoteObject* raw = nullptr;  // identity of the entry's object, never dereferenced
  };

  // Calls `f` on each element of an array of objects or Variants, storing it back; stops at
  // the first failure.
  template <typename F>
  static std::optional<CallResult> ForEachElement(Variant& value, F f) {
    SafeArray* array = value.mutable_array();
    if (array == nullptr) return std::nullopt;
    if (array->elem_vt() != VT_DISPATCH && array->elem_vt() != VT_VARIANT) return std::nullopt;
    for (uint32_t i = 0; i < array->Count(); ++i) {
      const int32_t index = static_cast<int32_t>(int64_t{array->GetLBound()} + i);
      HrOr<Variant> element = array->GetElement(index);
      if (!element.ok()) continue;
      if (std::optional<CallResult> failure = f(*element)) return failure;
      array->PutElement(index, std::move(*element));
    }
    return std::nullopt;
  }

  std::shared_ptr<RemoteObject> ObjectLocked(const std::shared_ptr<Connection>& connection,
                                             uint32_t handle, const std::string& interface_name)
      REQUIRES(mu_) {
    ObjectEntry& entry = objects_[handle];
    if (std::shared_ptr<RemoteObject> live = entry.object.lock()) return live;
    if (!connection) return nullptr;  // the connection is being closed
    std::shared_ptr<RemoteObject> object(new RemoteObject(connection, handle, interface_name));
    entry.object = object;
    entry.raw = object.get();
    return object;
  }

  uint32_t NewRequestIdLocked() REQUIRES(mu_) {
    for (;;) {
      const uint32_t id = next_request_id_++;
      if (id != kHelloRequestId && !pending_.contains(id)) return id;
    }
  }

  std::optional<CallResult> LostLocked() const REQUIRES(mu_) {
    if (lost_) return Failure(RPC_S_SERVER_UNAVAILABLE, lost_error_);
    if (closing_) {
      return Failure(RPC_S_SERVER_UNAVAILABLE,
                     ClientError("The connection to the Orvex server " + NameLocked() +
                                 " was closed by the client."));
    }
    return std::nullopt;
  }

  void FailPendingLocked(const ErrorInfo& error) REQUIRES(mu_) {
    for (auto& [id, pending] : pending_) {
      pending->result = Failure(RPC_S_SERVER_UNAVAILABLE, error);
      pending->done = true;
      role_.Withdraw(*pending);
      pending->wake.NotifyAll();
    }
    pending_.clear();
  }

  // Whether `value` holds an object handle (then a reply or event needs the Connection to make
  // RemoteObjects of it).
  static bool HoldsObject(const Variant& value) {
    if (value.vt() == VT_DISPATCH) return *value.GetDispatch() != nullptr;
    const SafeArray* array = value.array();
    if (array == nullptr) return false;
    if (array->elem_vt() != VT_DISPATCH && array->elem_vt() != VT_VARIANT) return false;
    for (uint32_t i = 0; i < array->Count(); ++i) {
      HrOr<Variant> element =
          array->GetElement(static_cast<int32_t>(int64_t{array->GetLBound()} + i));
      if (element.ok() && HoldsObject(*element)) return true;
    }
    return false;
  }
  static bool AnyHoldsObject(const std::vector<Variant>& values) {
    return std::any_of(values.begin(), values.end(), HoldsObject);
  }

  std::string NameLocked() const REQUIRES(mu_) {
    return server_name_.empty() ? transport_->Description() : server_name_;
  }

  // The connection is lost for good: fails every waiting call and ends the stream. The first
  // reason wins. `ask_transport` adds what the transport knows (its exit status, error output).
  void MarkLost(const std::string& reason, bool ask_transport = true) {
    {
      MutexLock lock(mu_);
      if (lost_ || closing_) return;
    }
    const std::string diagnostics = ask_transport ? transport_->Diagnostics() : "";
    MutexLock lock(mu_);
    if (lost_ || closing_) return;
    lost_ = true;
    std::string text =
        "The connection to the Orvex server " + NameLocked() + " was lost: " + reason;
    if (!diagnostics.empty()) text += " (" + diagnostics + ")";
    lost_error_ = ClientError(text + ".");
    FailPendingLocked(lost_error_);
    // Held-back events may hold RemoteObjects, whose destruction takes the lock.
    const std::deque<QueuedEvent> early = std::move(early_events_);
    early_events_.clear();
    out_.clear();
    lock.Unlock();
    out_cv_.NotifyAll();
    reader_cv_.NotifyAll();
    transport_->Shutdown();
  }

  bool Closing() {
    MutexLock lock(mu_);
    return closing_;
  }

  // Whether frames may come that no waiting caller reads: events for advised sinks, or replies
  // that the background reader hands over (discarded requests, the greeting, calls with a time
  // limit).
  bool BackgroundMustReadLocked() const REQUIRES(mu_) {
    return !sinks_.empty() || std::any_of(pending_.begin(), pending_.end(),
                                          [](const auto& p) { return !p.second->reads_itself; });
  }

  // Called when the reader role became free or frames may come that no caller reads: wakes the
  // background reader when it has to take the role. After a plain call nothing needs it, and
  // it is left waiting.
  void NudgeReaderLocked() REQUIRES(mu_) {
    if (!role_.free()) return;
    const bool must_read = BackgroundMustReadLocked();
    if (must_read || end_seen_) reader_cv_.NotifyOne();
    if (watching_ && must_read) transport_->InterruptWatch();
  }

  // The background reader. It reads only while it holds the reader role, which it takes when the
  // role is free and frames may come that no caller reads, and gives up as soon as a caller
  // queues for it or nothing is left to read. Otherwise it only watches for the end of the
  // stream, which arriving frames do not wake it from: so the end is noticed, and the connection
  // lost, while nobody reads. It does not watch while callers read, who see the end themselves,
  // but waits until they have been quiet for kCallersQuietBeforeWatch: the watch would cost
  // every read and write of the stream a walk of its wait queue. Once the end was seen, what is
  // left of the stream is read by whoever holds the role, the background reader when it is free.
  void ReaderLoop() {
    MutexLock lock(mu_);
    uint64_t caller_reads_seen = caller_reads_;
    while (!closing_ && !lost_) {
      if (role_.held_by_background()) {
        if (end_seen_ || (!role_.callers_queued() && BackgroundMustReadLocked())) {
          lock.Unlock();
          ReadOnce();  // when it fails, the connection is lost or closed and the loop ends
          lock.Lock();
        } else if (const std::shared_ptr<ReadRole::Caller> next = role_.ReleaseFromBackground()) {
          lock.Unlock();
          next->wake.NotifyOne();
          lock.Lock();
        }
      } else if (role_.free() && (end_seen_ || BackgroundMustReadLocked())) {
        role_.TakeForBackground();
      } else if (end_seen_) {
        // A caller holds the role and reads the end; woken when the role is free again or the
        // connection is lost.
        reader_cv_.Wait(mu_);
      } else if (!role_.free() || caller_reads_ != caller_reads_seen) {
        // Callers read: woken early when the role is free and frames may come that none reads.
        caller_reads_seen = caller_reads_;
        reader_cv_.WaitUntil(mu_, std::chrono::steady_clock::now() + kCallersQuietBeforeWatch);
      } else {
        watching_ = true;
        lock.Unlock();
        const bool ended = transport_->WatchForEnd();
        lock.Lock();
        watching_ = false;
        if (ended) end_seen_ = true;
      }
    }
  }

  // Reads from the stream once and dispatches every frame that this completes. Only the holder
  // of the reader role calls it. False when the connection is lost or closed: every call that
  // waited has failed then.
  bool ReadOnce() {
    Result<size_t> n = transport_->Read(read_buffer_.data(), read_buffer_.size());
    if (Closing()) return false;
    if (!n.ok()) {
      MarkLost(n.status().sys_errno() == ECONNRESET
                   ? "the server closed the connection"
                   : "reading from it failed: " + n.status().message());
      return false;
    }
    if (*n == 0) {
      MarkLost("the server closed the connection");
      return false;
    }
    frames_.Feed(std::string_view(read_buffer_.data(), *n));
    for (;;) {
      Result<std::optional<std::string_view>> payload = frames_.Next();
      if (!payload.ok()) {
        MarkLost("the server sent a malformed frame: " + payload.status().message(), false);
        return false;
      }
      if (!payload->has_value()) return true;
      Result<wire::Message> message = wire::DecodePayload(**payload);
      if (!message.ok()) {
        MarkLost("the server sent a malformed frame: " + message.status().message(), false);
        return false;
      }
      if (!Dispatch(std::move(*message))) return false;
    }
  }

  // False when the message broke the protocol (the connection is then lost).
  bool Dispatch(wire::Message&& message) {
    if (auto* reply = std::get_if<wire::Reply>(&message)) return HandleReply(std::move(*reply));
    if (auto* event = std::get_if<wire::Event>(&message)) {
      HandleEvent(std::move(*event));
      return true;
    }
    MarkLost(std::string("the server sent a ") + MessageName(message) +
                 " message, which only a client sends",
             false);
    return false;
  }

  bool HandleReply(wire::Reply&& reply) {
    // Objects that the reply carries become RemoteObjects, which hold the Connection; only
    // then does this thread take a reference to it (the caller waiting for the reply holds
    // one too, so this is never the last). Values that end up unused are destroyed after the
    // lock is released (their destruction sends Release, which takes the lock).
    const std::shared_ptr<Connection> connection =
        HoldsObject(reply.result) || AnyHoldsObject(reply.outputs) ? owner_.lock() : nullptr;
    std::vector<QueuedEvent> rejected;
    CallResult result;
    result.hr = reply.hr;
    result.error = std::move(reply.error);
    result.result = std::move(reply.result);
    result.outputs = std::move(reply.outputs);
    result.value = reply.value;
    MutexLock lock(mu_);
    FromWireLocked(result.result, connection);
    for (Variant& output : result.outputs) FromWireLocked(output, connection);
    const auto it = pending_.find(reply.request_id);
    if (it == pending_.end()) {
      lock.Unlock();
      MarkLost("the server answered request " + std::to_string(reply.request_id) +
                   ", which is not waiting for an answer",
               false);
      return false;
    }
    spare_node_ = pending_.extract(it);
    const std::shared_ptr<Pending> pending = std::move(spare_node_.mapped());
    if (pending->kind == PendingKind::kDiscard) return true;
    if (pending->kind == PendingKind::kAdvise) RegisterSinkLocked(*pending, result, rejected);
    pending->result = std::move(result);
    pending->done = true;
    role_.Withdraw(*pending);
    // Woken after the lock is released, so that the caller does not wake only to wait for it.
    // `pending` (held here) outlives the notification; only its caller waits on it.
    lock.Unlock();
    pending->wake.NotifyOne();
    return true;
  }

  // Registers `pending` under `id`, in the entry that the last reply left when there is one, so
  // that a call allocates none.
  void AddPendingLocked(uint32_t id, std::shared_ptr<Pending> pending) REQUIRES(mu_) {
    if (spare_node_.empty()) {
      pending_[id] = std::move(pending);
      return;
    }
    spare_node_.key() = id;
    spare_node_.mapped() = std::move(pending);
    auto inserted = pending_.insert(std::move(spare_node_));
    if (!inserted.inserted) inserted.position->second = std::move(inserted.node.mapped());
  }

  // The server accepted (or refused) a sink: from now on its events reach the callback, the
  // ones that came before the reply first.
  void RegisterSinkLocked(const Pending& pending, const CallResult& result,
                          std::vector<QueuedEvent>& rejected) REQUIRES(mu_) {
    if (Succeeded(result.hr)) sinks_[{pending.handle, result.value}] = pending.sink;
    const bool more_advises = std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) {
      return p.second->kind == PendingKind::kAdvise && p.second->handle == pending.handle;
    });
    for (auto it = early_events_.begin(); it != early_events_.end();) {
      if (it->handle != pending.handle) {
        ++it;
      } else if (sinks_.contains({it->handle, it->cookie})) {
        QueueEventLocked(std::move(*it), rejected);
        it = early_events_.erase(it);
      } else if (!more_advises) {
        rejected.push_back(std::move(*it));
        it = early_events_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void HandleEvent(wire::Event&& event) {
    // As in HandleReply, what is not kept is destroyed after the lock is released.
    const std::shared_ptr<Connection> connection =
        AnyHoldsObject(event.args) ? owner_.lock() : nullptr;
    std::vector<QueuedEvent> rejected;
    QueuedEvent queued{event.handle, event.cookie, event.dispid, std::move(event.args)};
    MutexLock lock(mu_);
    for (Variant& arg : queued.args) FromWireLocked(arg, connection);
    if (sinks_.contains({queued.handle, queued.cookie})) {
      QueueEventLocked(std::move(queued), rejected);
      return;
    }
    const bool advising = std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) {
      return p.second->kind == PendingKind::kAdvise && p.second->handle == queued.handle;
    });
    if (advising && early_events_.size() < kMaxEarlyEvents) {
      early_events_.push_back(std::move(queued));
    }
    // Otherwise the event is for no sink of ours (one just unadvised) and is dropped.
  }

  // Queues an event for the event thread; when the queue is full the event goes to `rejected`
  // instead, for the caller to destroy after releasing the lock.
  void QueueEventLocked(QueuedEvent event, std::vector<QueuedEvent>& rejected) REQUIRES(mu_) {
    if (events_queue_.size() >= options_.max_queued_events) {
      ++dropped_events_;
      rejected.push_back(std::move(event));
      return;
    }
    events_queue_.push_back(std::move(event));
    events_cv_.NotifyOne();
  }

  // Writes one whole frame; frames from different threads never interleave. A failure loses
  // the connection (which fails the waiting calls). False when the frame was not written.
  bool WriteFrame(std::string_view frame) {
    Status s;
    {
      MutexLock write_lock(write_mu_);
      s = transport_->WriteAll(frame);
    }
    if (s.ok()) return true;
    if (Closing()) return false;
    // A peer that went away shows here as often as on the reading side; say it alike.
    const bool gone = s.sys_errno() == EPIPE || s.sys_errno() == ECONNRESET;
    MarkLost(gone ? "the server closed the connection" : "writing to it failed: " + s.message());
    return false;
  }

  // Sends the frames queued by threads that must not block on a write: the greeting, and the
  // Release and Unadvise frames of dying objects, which may die on the reader or event thread.
  void WriterLoop() {
    for (;;) {
      MutexLock lock(mu_);
      while (!closing_ && !lost_ && out_.empty()) out_cv_.Wait(mu_);
      if (closing_ || lost_) return;
      const std::string frame = std::move(out_.front());
      out_.pop_front();
      lock.Unlock();
      if (!WriteFrame(frame)) return;
    }
  }

  void EventLoop() {
    for (;;) {
      MutexLock lock(mu_);
      while (!closing_ && events_queue_.empty()) events_cv_.Wait(mu_);
      if (closing_) return;
      QueuedEvent event = std::move(events_queue_.front());
      events_queue_.pop_front();
      const auto it = sinks_.find({event.handle, event.cookie});
      const std::shared_ptr<Sink> sink = it == sinks_.end() ? nullptr : it->second;
      lock.Unlock();
      if (!sink) continue;
      EventCall call;
      call.dispid = event.dispid;
      call.member =
          sink->source ? sink->source->FindMember(event.dispid, MemberKind::kMethod) : nullptr;
      call.args = std::move(event.args);
      sink->callback(call);
    }
  }

  // Constant after Start.
  const std::unique_ptr<Transport> transport_;
  const ConnectionOptions options_;
  std::weak_ptr<Connection> owner_;
  // The reader, the writer and the event thread. `id` is constant after Start; `claimed`
  // (guarded by join_lock_) tells that one closer has taken the thread to join or detach, and
  // only that closer touches `thread` from then on.
  struct Worker {
    std::thread thread;
    std::thread::id id;
    bool claimed = false;
  };
  Mutex join_lock_;
  std::array<Worker, 3> workers_;

  // Held while one frame is written to the transport; never taken together with mu_.
  Mutex write_mu_;
  mutable Mutex mu_;
  CondVar out_cv_;
  CondVar events_cv_;
  CondVar reader_cv_;  // the background reader waits here for the role to be free
  ReadRole role_ GUARDED_BY(mu_);
  bool watching_ GUARDED_BY(mu_) = false;      // the background reader is in WatchForEnd
  bool end_seen_ GUARDED_BY(mu_) = false;      // WatchForEnd saw the end of the stream
  uint64_t caller_reads_ GUARDED_BY(mu_) = 0;  // times a caller joined the reader role
  // The state of reading the stream: the reader role's holder's alone.
  wire::FrameReader frames_;
  std::string read_buffer_ = std::string(kReadChunk, '\0');
  std::string server_name_ GUARDED_BY(mu_);
  bool lost_ GUARDED_BY(mu_) = false;
  bool closing_ GUARDED_BY(mu_) = false;
  ErrorInfo lost_error_ GUARDED_BY(mu_);
  uint32_t next_request_id_ GUARDED_BY(mu_) = 1;
  std::unordered_map<uint32_t, std::shared_ptr<Pending>> pending_ GUARDED_BY(mu_);
  // The entry of the last reply, kept for the next call (AddPendingLocked).
  decltype(pending_)::node_type spare_node_ GUARDED_BY(mu_);
  std::unordered_map<uint32_t, ObjectEntry> objects_ GUARDED_BY(mu_);
  // (handle, cookie)
  std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<Sink>> sinks_ GUARDED_BY(mu_);
  std::deque<QueuedEvent> early_events_ GUARDED_BY(mu_);
  std::deque<QueuedEvent> events_queue_ GUARDED_BY(mu_);
  size_t dropped_events_ GUARDED_BY(mu_) = 0;
  std::deque<std::string> out_ GUARDED_BY(mu_);
};

Connection::Connection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Connection::~Connection() {
  core_->Close();
  core_->DetachIfOwnThread();
}

void Connection::Close() { core_->Close(); }

Result<std::shared_ptr<Connection>> Connection::Open(std::unique_ptr<Transport> transport,
                                                     ConnectionOptions options) {
  auto core = std::make_shared<Core>(std::move(transport), std::move(options));
  std::shared_ptr<Connection> connection(new Connection(core));
  core->Start(core, connection);
  Result<std::string> hello = core->Hello();
  if (!hello.ok()) return hello.status();
  connection->server_name_ = std::move(*hello);
  return connection;
}

std::string Connection::description() const { return core_->transport().Description(); }

bool Connection::connected() const { return core_->connected(); }

size_t Connection::dropped_events() const { return core_->dropped_events(); }

const TypeLibrary& Connection::type_library() const { return core_->type_library(); }

CallResult Connection::CreateInstance(std::string_view class_name) {
  wire::CreateInstance request{0, std::string(class_name)};
  CallResult r = core_->Call(Core::CallPending(), [&](uint32_t id, std::string& frame) {
    request.request_id = id;
    wire::EncodeFrameInto(request, frame);
  });
  if (Succeeded(r.hr) && !r.object()) {
    r = Failure(E_UNEXPECTED, ClientError("The server answered the creation of " +
                                          std::string(class_name) + " without an object."));
  }
  return Finish(std::move(r));
}

CallResult Connection::Invoke(const RemoteObject& object, DISPID dispid, uint16_t flags,
                              std::vector<Variant> args) {
  std::vector<DispatchPtr> keep_alive;  // released after the request went out
  for (Variant& arg : args) {
    if (std::optional<CallResult> failure = core_->ToWire(arg, this, keep_alive)) {
      failure->error->interface_id = object.interface_name();
      return Finish(std::move(*failure));
    }
  }
  wire::Invoke request{0, object.handle(), dispid, flags, std::move(args)};
  return Finish(core_->Call(Core::CallPending(), [&](uint32_t id, std::string& frame) {
    request.request_id = id;
    wire::EncodeFrameInto(request, frame);
  }));
}

CallResult Connection::Advise(const RemoteObject& object, EventCallback callback,
                              const InterfaceInfo* source) {
  auto pending = std::make_shared<Core::Pending>(Core::PendingKind::kAdvise);
  pending->handle = object.handle();
  pending->sink = std::make_shared<Core::Sink>(Core::Sink{std::move(callback), source, &object});
  wire::Advise request{0, object.handle()};
  return Finish(core_->Call(pending, [&](uint32_t id, std::string& frame) {
    request.request_id = id;
    wire::EncodeFrameInto(request, frame);
  }));
}

CallResult Connection::Unadvise(const RemoteObject& object, uint32_t cookie) {
  {
    // Removed first, so that no event reaches the callback from now on, whatever the server
    // answers.
    MutexLock lock(core_->mu());
    core_->RemoveSinkLocked(object.handle(), cookie);
  }
  wire::Unadvise request{0, object.handle(), cookie};
  return Finish(core_->Call(Core::CallPending(), [&](uint32_t id, std::string& frame) {
    request.request_id = id;
    wire::EncodeFrameInto(request, frame);
  }));
}

void Connection::Forget(const RemoteObject& object) {
  MutexLock lock(core_->mu());
  core_->ForgetLocked(object);
}

}  // namespace orvex::client
