// ServerConnection: the server's side of one client connection.
//
// It holds what the connection owns on the server — the handle table, the sinks it has
// advised, the caller's identity — and the queue of frames going out to the client.
//
// Outgoing frames (the full-queue policy). Replies and events are appended to one queue per
// connection and written with non-blocking sends, at once by the thread that queued them when
// the queue was empty, otherwise by the server's I/O thread when the socket is writable; no
// thread ever waits for a client to read. The queue is bounded by two caps:
//   - event cap (ServerLimits::event_queue_bytes): an event that would take the queue above it
//     is dropped and counted, for this connection alone. Replies are not subject to it, and the
//     server stops reading requests from the connection while the queue is above it.
//   - hard cap (ServerLimits::hard_queue_bytes): a reply that finds the queue already above it
//     closes the connection (reported): the client has stopped reading altogether.
//
// A client that does not read costs only itself. Its sinks are called on the shared
// notification lanes, so once its queue is at the event cap its sinks are muted (the gate's
// over_cap flag): the connection point passes over all of them at once for each event, without
// calling them (connection_point.h), and a sink called meanwhile drops the event after one
// atomic test, without a lock and without encoding anything. A connection with a thousand sinks
// adds about a microsecond to an event, and the lanes keep up for everyone else. Drops are counted
// per connection and reported by the I/O thread, never by a lane (a report may wait): the first at
// once, then at most one report a minute with the count, and the rest when the connection closes
// (DropCounter).
//
// Identity is set once, when the Hello has been answered, and read-only afterwards.
//
// Threading: Send, Export*/Import*, the handle and advise operations are safe from any thread
// (the worker running a call, a notification lane firing an event, the I/O thread). lock_
// guards the handle table, the advise list and the closed flag; out_lock_ guards the outgoing
// queue and the descriptor, which is closed under it so that no thread writes to a reused
// descriptor number. The two locks are never held together. The fields marked "I/O thread"
// belong to the server's I/O state: only the thread that holds the lock of the connection's
// epoll set (its owner, or the helper meanwhile; automation_server.h) touches them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/hresult.h"
#include "automation/server/automation_object.h"
#include "automation/server/call_context.h"
#include "automation/server/drop_counter.h"
#include "automation/server/handle_table.h"
#include "automation/wire/messages.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"
#include "platform/unix_socket.h"

namespace orvex {

struct ServerLimits {
  // Threads of the worker pool, which runs object creation and calls, and the most calls the
  // I/O threads run at once besides (automation_server.h).
  size_t worker_threads = 16;
  // Connections: more are accepted and closed at once (reported). The last
  // admin_reserved_connections places are kept for administrators, and an ordinary user holds
  // at most max_connections_per_user (see ConnectionAdmission).
  size_t max_connections = 4096;
  size_t max_connections_per_user = 64;
  size_t admin_reserved_connections = 64;
  size_t max_calls_in_flight = 32;       // per connection; reading pauses at the limit
  size_t max_request_bytes = 16u << 20;  // largest frame accepted from a client
  // Array elements and list values one request may decode to: a value takes tens of bytes in
  // memory for as little as one on the wire, so this, not the frame size, bounds a request's
  // memory (1 Mi values: at most about 60 MiB).
  size_t max_request_values = 1u << 20;
  // Bytes of partial frames all connections together may hold beyond a small free share each:
  // a frame above 64 KiB reserves its whole length before the server reads its body, and waits
  // for room when the budget, or its user's share of it, is used up (see AutomationServer).
  size_t input_budget_bytes = 64u << 20;
  // The most of it that one user's connections hold together; a user holding nothing may always
  // reserve one frame, so this is one largest request.
  size_t input_budget_per_user = 16u << 20;
  size_t max_handles = 65536;     // per connection
  size_t max_unpublished = 1024;  // objects awaiting publication, per connection
  size_t max_sinks = 1024;        // advised sinks per connection
  // Reports of misbehaving clients: one per uid and kind of fault in this window, then a
  // summary of those left out (report_limiter.h).
  std::chrono::milliseconds report_window = std::chrono::minutes(1);
  size_t event_queue_bytes = 1u << 20;  // event cap (see ServerConnection)
  size_t hard_queue_bytes = 16u << 20;  // hard cap (see ServerConnection)
};

class ServerConnection;

// How worker and notification threads ask the I/O thread to look at a connection again (write
// what is queued, resume reading, close it). Implemented by the server.
class ConnectionAttention {
 public:
  virtual ~ConnectionAttention() = default;
  virtual void Request(std::shared_ptr<ServerConnection> connection) = 0;
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  enum class FrameKind { kReply, kEvent };
  enum class WriteState { kEmpty, kPending, kFailed };

  ServerConnection(uint64_t id, UniqueFd fd, PeerCredentials peer, const ServerLimits& limits,
                   std::shared_ptr<ConnectionAttention> attention);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  uint64_t id() const { return id_; }
  int fd() const { return fd_number_; }
  const PeerCredentials& peer() const { return peer_; }
  // "pid 1234, uid 1000 (HOST\alice)" for reports.
  std::string Describe() const;

  // --- Identity: set by the Hello, before hello_done.
  void SetContext(CallContext context);
  const CallContext& context() const { return context_; }
  bool hello_done() const { return hello_done_.load(std::memory_order_acquire); }
  void MarkHelloDone() { hello_done_.store(true, std::memory_order_release); }

  // --- Objects and handles.
  // A new reference to `object`'s handle (see HandleTable); E_OUTOFMEMORY with an error text
  // when full, RPC_E_DISCONNECTED once the connection is closed.
  HrOr<uint32_t> AddHandle(const std::shared_ptr<AutomationObject>& object);
  std::shared_ptr<AutomationObject> FindHandle(uint32_t handle) const;
  // Unknown handles are ignored.
  void ReleaseHandle(uint32_t handle);
  // Replaces every object inside `value` (arrays included) by a WireHandle of this
  // connection. Fails, leaving `value` partly converted, when the table is full, the
  // connection is closed, or an object is not a server object (E_NOINTERFACE).
  HRESULT ExportObjects(Variant& value);
  // Replaces every WireHandle inside `value` by its object (handle 0: a null object). Fails
  // with E_HANDLE for a handle this connection does not hold and RPC_E_DISCONNECTED for a
  // disconnected object, naming the handle in `bad_handle`.
  HRESULT ImportObjects(Variant& value, uint32_t& bad_handle) const;

  // --- Event sinks of this connection.
  // Advises a sink that sends Event frames on this connection.
  HrOr<uint32_t> Advise(const std::shared_ptr<AutomationObject>& object, uint32_t handle);
  // CONNECT_E_NOCONNECTION unless this connection advised `cookie` on `object`.
  HRESULT Unadvise(const std::shared_ptr<AutomationObject>& object, uint32_t cookie);

  // --- Outgoing frames (see the policy above). Dropped silently once closed. What the socket
  // does not take at once is queued: the frame moved in, or the view's bytes copied.
  void Send(std::string frame, FrameKind kind);
  void Send(std::string_view frame, FrameKind kind);
  // Writes what the socket takes now. kPending: bytes remain; kFailed: the socket is broken.
  WriteState WriteQueued();
  size_t queued_bytes() const;
  uint64_t dropped_events() const;
  // The report of the events dropped since the last one, if a report is due (I/O thread):
  // `closing` takes every drop not reported yet.
  std::optional<std::string> TakeDropReport(bool closing);

  // --- Calls in flight (counted by the I/O thread, finished by the workers).
  void CallStarted() { in_flight_.fetch_add(1); }
  void CallFinished();
  size_t calls_in_flight() const { return in_flight_.load(); }

  // Asks the I/O thread to close the connection with `reason` (reported): at once, or once
  // everything queued has been written (and nothing more is read). The first request wins.
  enum class CloseMode { kNow, kAfterFlush };
  struct CloseRequest {
    std::string reason;
    CloseMode mode;
  };
  void RequestClose(std::string reason, CloseMode mode = CloseMode::kNow);
  std::optional<CloseRequest> close_request() const;

  // Closes the descriptor, drops the handles and sinks. Called by the I/O thread (once).
  void Close();
  bool closed() const;

  // Asks the I/O thread to look at this connection, unless a request is pending already.
  void RequestAttention();

  // --- I/O thread only.
  wire::FrameReader reader;
  size_t reserved_input = 0;     // bytes of the input budget held for the frame being read
  bool awaiting_budget = false;  // reading waits until the budget has room for that frame
  // A reservation of the input budget made for the frame it waits for, by whichever thread
  // found room, and taken up by the I/O thread.
  std::atomic<size_t> granted_input{0};
  bool hello_received = false;
  bool close_after_flush = false;
  uint32_t registered_events = 0;
  std::atomic<bool> attention_pending{false};  // set by whoever queues a Request
  // Set by the I/O thread while it does not read requests; whoever ends the reason (a call
  // finishing, the queue draining) then asks for attention.
  std::atomic<bool> read_paused{false};

 private:
  struct Advised {
    std::weak_ptr<AutomationObject> object;
    uint32_t cookie;
  };
  class RemoteSink;
  // What the connection's sinks test before doing anything for an event; shared with them so
  // that the test needs neither the connection's lock nor a reference count.
  struct EventGate {
    // Set while the queue is at the event cap or an event did not fit since the last write.
    std::atomic<bool> over_cap{false};
    DropCounter drops{std::chrono::minutes(1)};
    // The connection's caller, for the audience of an event; written by the Hello, before any
    // sink exists.
    CallContext caller;
  };

  // Counts an event dropped for this connection; asks the I/O thread for a report when due.
  void DropEvent();
  // Asks the I/O thread to report `due` drops (none: nothing to do).
  void QueueDropReport(uint64_t due);
  // Brings the gate's flag up to date with the queue.
  void UpdateGateLocked(bool dropped) REQUIRES(out_lock_);
  // Writes from the front of the queue until it is empty or the socket is full.
  WriteState WriteLocked() REQUIRES(out_lock_);
  // Frame: std::string or std::string_view.
  template <typename Frame>
  void SendFrame(Frame frame, FrameKind kind) EXCLUDES(out_lock_);
  // Writes what the socket takes of `bytes` without waiting; the count written.
  size_t SendNow(std::string_view bytes) REQUIRES(out_lock_);

  // Constant after construction.
  const uint64_t id_;
  const int fd_number_;
  const PeerCredentials peer_;
  const ServerLimits limits_;
  const std::shared_ptr<ConnectionAttention> attention_;
  const std::shared_ptr<EventGate> gate_;

  // Written once before hello_done_ is set.
  CallContext context_;
  std::atomic<bool> hello_done_{false};
  std::atomic<size_t> in_flight_{0};

  mutable Mutex lock_;
  HandleTable handles_ GUARDED_BY(lock_);
  std::vector<Advised> advised_ GUARDED_BY(lock_);
  bool closed_ GUARDED_BY(lock_) = false;
  // closed_ for closed(), which the I/O thread asks several times per request, without the lock.
  std::atomic<bool> closed_view_{false};
  std::optional<CloseRequest> close_request_ GUARDED_BY(lock_);

  // Drops whose report is due and not yet written (taken by the I/O thread).
  std::atomic<uint64_t> drops_to_report_{0};
  bool drops_reported_before_ = false;  // I/O thread

  mutable Mutex out_lock_;
  UniqueFd fd_ GUARDED_BY(out_lock_);
  std::deque<std::string> out_ GUARDED_BY(out_lock_);
  size_t out_offset_ GUARDED_BY(out_lock_) = 0;  // bytes of out_.front() written
  size_t out_bytes_ GUARDED_BY(out_lock_) = 0;   // bytes still to write
  std::atomic<size_t> out_bytes_view_{0};        // out_bytes_ for queued_bytes(), likewise
  bool out_closed_ GUARDED_BY(out_lock_) = false;
};

}  // namespace orvex
