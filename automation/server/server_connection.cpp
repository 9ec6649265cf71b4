/*
 * Holds the state of one client connection: the handle table of objects handed to the client, the
 * connection points advised for it, and the queue of outgoing frames. ExportObjects turns outgoing
 * objects into handles and ImportObjects turns incoming handles back into objects, both through
 * MapObjects. A frame is written at once when nothing waits; otherwise it is queued for the I/O
 * thread, which calls WriteQueued. Events over the byte cap are dropped and counted through the
 * shared EventGate, which also mutes the RemoteSinks. lock_ guards handles, sinks and closing, and
 * out_lock_ guards the queue and socket.
 */
#include "server_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "automation/error_info.h"
#include "automation/safearray.h"
#include "platform/mutex.h"

namespace orvex {
namespace {

// Applies `map` to every object reference inside `value`: a VT_DISPATCH value, the elements of
// a VT_ARRAY|VT_DISPATCH array, and those of VT_ARRAY|VT_VARIANT arrays at any depth.
template <typename Map>
HRESULT MapObjects(Variant& value, const Map& map) {
  if (value.vt() == VT_DISPATCH) {
    HrOr<DispatchPtr> mapped = map(*value.GetDispatch());
    if (!mapped.ok()) return mapped.hr();
    value = Variant::FromDispatch(std::move(*mapped));
    return S_OK;
  }
  if (value.vt() != (VT_ARRAY | VT_DISPATCH) && value.vt() != (VT_ARRAY | VT_VARIANT)) {
    return S_OK;
  }
  SafeArray* array = value.mutable_array();
  const int32_t lower = array->GetLBound();
  for (uint32_t i = 0; i < array->Count(); ++i) {
    // The sum is formed in 64 bits before narrowing, so lower + i cannot overflow int32 arithmetic
    // partway.
    const int32_t index = static_cast<int32_t>(int64_t{lower} + i);
    HrOr<Variant> element = array->GetElement(index);
    if (!element.ok()) return element.hr();
    const VARTYPE vt = element->vt();
    // Elements that are neither objects nor arrays are left untouched and not written back.
    if (vt != VT_DISPATCH && (vt & VT_ARRAY) == 0) continue;
    RETURN_IF_FAILED(MapObjects(*element, map));
    // The element was mapped in a local Variant, so it has to be put back into the array.
    RETURN_IF_FAILED(array->PutElement(index, std::move(*element)));
  }
  return S_OK;
}

}  // namespace

// Sends the events of one advised connection point to the client as Event frames.
class ServerConnection::RemoteSink : public NotificationSink {
 public:
  RemoteSink(std::weak_ptr<ServerConnection> connection, std::shared_ptr<EventGate> gate,
             uint32_t handle)
      : connection_(std::move(connection)), gate_(std::move(gate)), handle_(handle) {}

  void set_cookie(uint32_t cookie) { cookie_.store(cookie); }
  const CallContext* caller() const override { return &gate_->caller; }
  bool Muted() const override { return gate_->over_cap.load(std::memory_order_relaxed); }
  void Dropped(uint64_t count) override { CountDrops(count); }

  HRESULT OnEvent(DISPID dispid, const std::vector<Variant>& args) override {
    // A connection at its event cap: the event is counted and nothing else is done.
    if (Muted()) {
      CountDrops(1);
      return S_OK;
    }
    const std::shared_ptr<ServerConnection> connection = connection_.lock();
    const uint32_t cookie = cookie_.load();
    // A cookie of zero means Advise has not yet stored it. Together with a vanished connection,
    // this refuses the event.
    if (!connection || cookie == 0) return RPC_E_DISCONNECTED;
    wire::Event event{handle_, cookie, dispid, args};
    // Objects among the arguments get handles in this connection's table, and a full table fails
    // the whole event.
    for (Variant& arg : event.args) {
      if (const HRESULT hr = connection->ExportObjects(arg); Failed(hr)) {
        ClearErrorInfo();  // a full table's text belongs to no call
        return hr;
      }
    }
    std::string frame = wire::EncodeFrame(event);
    if (frame.size() - 4 > wire::kMaxFrameBytes) {
      // A frame too large for the client is dropped and counted like an event over the cap, not
      // sent.
      connection->DropEvent();  // the client would refuse it
      return S_OK;
    }
    connection->Send(std::move(frame), FrameKind::kEvent);
    return S_OK;
  }

 private:
  void CountDrops(uint64_t count) {
    const uint64_t due = gate_->drops.Add(count);
    if (due == 0) return;
    // The count is handed on only when a report is due and only while the connection still exists.
    if (auto connection = connection_.lock()) connection->QueueDropReport(due);
  }

  // Weak, so a sink left on an object does not keep the connection alive; OnEvent refuses events
  // once it is gone.
  const std::weak_ptr<ServerConnection> connection_;
  const std::shared_ptr<EventGate> gate_;
  const uint32_t handle_;
  std::atomic<uint32_t> cookie_{0};
};

ServerConnection::ServerConnection(uint64_t id, UniqueFd fd, PeerCredentials peer,
                                   const ServerLimits& limits,
                                   std::shared_ptr<ConnectionAttention> attention)
    : id_(id),
      fd_number_(fd.get()),
      peer_(peer),
      limits_(limits),
      attention_(std::move(attention)),
      gate_(std::make_shared<EventGate>()),
      handles_(limits.max_handles, limits.max_unpublished),
      fd_(std::move(fd)) {}

std::string ServerConnection::Describe() const {
  std::string text = "pid " + std::to_string(peer_.pid) + ", uid " + std::to_string(peer_.uid);
  if (hello_done()) text += " (" + context_.account + ")";
  return text;
}

void ServerConnection::SetContext(CallContext context) {
  // The gate keeps its own copy, so sinks can answer caller() without touching the connection.
  gate_->caller = context;
  context_ = std::move(context);
}

HrOr<uint32_t> ServerConnection::AddHandle(const std::shared_ptr<AutomationObject>& object) {
  MutexLock guard(lock_);
  if (closed_) return HrError{RPC_E_DISCONNECTED};
  return handles_.Add(object);
}

std::shared_ptr<AutomationObject> ServerConnection::FindHandle(uint32_t handle) const {
  MutexLock guard(lock_);
  return handles_.Find(handle);
}

void ServerConnection::ReleaseHandle(uint32_t handle) {
  // Declared before the guard, so it is destroyed after the guard; an object dropped by its last
  // release is let go once lock_ is free.
  HandleTable::Released released;  // its object is let go after the lock
  MutexLock guard(lock_);
  released = handles_.Release(handle);
}

HRESULT ServerConnection::ExportObjects(Variant& value) {
  return MapObjects(value, [this](const DispatchPtr& object) -> HrOr<DispatchPtr> {
    // A null object travels as handle 0, which ImportObjects turns back into null.
    if (object == nullptr) return DispatchPtr(std::make_shared<wire::WireHandle>(0, ""));
    auto server_object = std::dynamic_pointer_cast<AutomationObject>(object);
    // Only AutomationObjects can be given handles; anything else fails the whole value.
    if (server_object == nullptr) return HrError{E_NOINTERFACE};
    HrOr<uint32_t> handle = AddHandle(server_object);
    if (!handle.ok()) return HrError{handle.hr()};
    return DispatchPtr(std::make_shared<wire::WireHandle>(
        *handle, std::string(server_object->interface_info().name)));
  });
}

HRESULT ServerConnection::ImportObjects(Variant& value, uint32_t& bad_handle) const {
  return MapObjects(value, [&](const DispatchPtr& object) -> HrOr<DispatchPtr> {
    auto wire_handle = std::dynamic_pointer_cast<wire::WireHandle>(object);
    // Handle 0, or a value that is not a handle, imports as null.
    if (wire_handle == nullptr || wire_handle->handle() == 0) return DispatchPtr();
    std::shared_ptr<AutomationObject> found = FindHandle(wire_handle->handle());
    if (found == nullptr || found->disconnected()) {
      bad_handle = wire_handle->handle();
      return HrError{found == nullptr ? E_HANDLE : RPC_E_DISCONNECTED};
    }
    return DispatchPtr(std::move(found));
  });
}

HrOr<uint32_t> ServerConnection::Advise(const std::shared_ptr<AutomationObject>& object,
                                        uint32_t handle) {
  {
    MutexLock guard(lock_);
    if (closed_) return HrError{RPC_E_DISCONNECTED};
    // lock_ is not held across object->Advise, so closed_ is checked again once the cookie is
    // known.
    if (advised_.size() >= limits_.max_sinks) return HrError{CONNECT_E_ADVISELIMIT};
  }
  auto sink = std::make_shared<RemoteSink>(weak_from_this(), gate_, handle);
  HrOr<uint32_t> cookie = object->Advise(sink);
  if (!cookie.ok()) return cookie;
  // The cookie is stored only after Advise returns, so an event delivered in between sees 0 and is
  // refused.
  sink->set_cookie(*cookie);
  MutexLock guard(lock_);
  if (closed_) {
    // Closed meanwhile: Close has already unadvised what it knew of.
    object->Unadvise(*cookie);
    return HrError{RPC_E_DISCONNECTED};
  }
  advised_.push_back(Advised{object, *cookie});
  return cookie;
}

HRESULT ServerConnection::Unadvise(const std::shared_ptr<AutomationObject>& object,
                                   uint32_t cookie) {
  {
    MutexLock guard(lock_);
    const auto it = std::find_if(advised_.begin(), advised_.end(), [&](const Advised& a) {
      // The object is compared through the weak pointer, so a cookie that belongs to another
      // object does not match.
      return a.cookie == cookie && a.object.lock() == object;
    });
    if (it == advised_.end()) return CONNECT_E_NOCONNECTION;
    advised_.erase(it);
  }
  // The object's own Unadvise runs outside lock_.
  return object->Unadvise(cookie);
}

void ServerConnection::Send(std::string frame, FrameKind kind) {
  SendFrame(std::move(frame), kind);
}

void ServerConnection::Send(std::string_view frame, FrameKind kind) { SendFrame(frame, kind); }

template <typename Frame>
void ServerConnection::SendFrame(Frame frame, FrameKind kind) {
  enum class Outcome { kSent, kPending, kDropped, kOverflow } outcome;
  {
    MutexLock guard(out_lock_);
    if (out_closed_) return;
    // Example: with a cap of 1000 and 900 bytes queued, a 200-byte event is dropped while a
    // 200-byte reply is queued. A reply is refused only once the queue already exceeds
    // hard_queue_bytes, and then the connection is asked to close.
    if (kind == FrameKind::kEvent && out_bytes_ + frame.size() > limits_.event_queue_bytes) {
      outcome = Outcome::kDropped;
      // Marks the gate over cap, so sinks mute further events until the queue drains.
      UpdateGateLocked(true);
    } else if (kind == FrameKind::kReply && out_bytes_ > limits_.hard_queue_bytes) {
      outcome = Outcome::kOverflow;
    } else {
      // Written here when nothing waits; otherwise the I/O thread is already on it, and the
      // frame goes behind the rest. What the socket does not take now is queued.
      const size_t written = out_.empty() ? SendNow(frame) : 0;
      if (written == frame.size()) {
        outcome = Outcome::kSent;
      } else {
        outcome = Outcome::kPending;
        // Only the unsent remainder is counted: a 100-byte frame of which 40 bytes were written
        // adds 60.
        out_bytes_ += frame.size() - written;
        // Mirrored in an atomic, so queued_bytes can read it without out_lock_.
        out_bytes_view_.store(out_bytes_);
        if (written == 0) {
          out_.emplace_back(std::move(frame));
        } else {
          // A partly written frame can only be the new front of an empty queue, and it keeps just
          // its tail, so writing resumes from offset 0.
          out_.emplace_back(std::string_view(frame).substr(written));
        }
      }
      UpdateGateLocked(false);
    }
  }
  // The follow-ups run after out_lock_ is released, since they take other locks or call out of the
  // connection.
  switch (outcome) {
    case Outcome::kDropped:
      DropEvent();
      break;
    case Outcome::kOverflow:
      RequestClose("it does not read its replies (more than " +
                   std::to_string(limits_.hard_queue_bytes) + " bytes waiting)");
      break;
    case Outcome::kPending:
      RequestAttention();
      break;
    case Outcome::kSent:
      // While reading is paused, the I/O thread is woken to look again, even though nothing was
      // queued.
      if (read_paused.load()) RequestAttention();
      break;
  }
}

size_t ServerConnection::SendNow(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = send(fd_.get(), bytes.data() + written, bytes.size() - written,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A full socket waits for the I/O thread; a broken one is found by it (it reads the end).
    if (n < 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

void ServerConnection::DropEvent() { QueueDropReport(gate_->drops.Add()); }

void ServerConnection::QueueDropReport(uint64_t due) {
  if (due == 0) return;
  drops_to_report_.fetch_add(due);
  RequestAttention();
}

void ServerConnection::UpdateGateLocked(bool dropped) {
  // The gate stays muted while the queue is at or above event_queue_bytes, and any write that
  // brings it below clears the gate.
  gate_->over_cap.store(dropped || out_bytes_ >= limits_.event_queue_bytes,
                        std::memory_order_relaxed);
}

std::optional<std::string> ServerConnection::TakeDropReport(bool closing) {
  uint64_t count = drops_to_report_.exchange(0);
  // At close, drops not yet due for a report are added too, so the last report carries the full
  // count.
  if (closing) count += gate_->drops.TakeUnreported();
  if (count == 0) return std::nullopt;
  std::string text = "Automation client " + Describe() + " does not read its events; ";
  // The first report made before closing only says that events are dropped. Later reports, and any
  // made at close, give counts, such as "12 more events to it were dropped".
  if (!drops_reported_before_ && !closing) {
    text += "events to it are dropped.";
  } else {
    text += std::to_string(count) + (drops_reported_before_ ? " more" : "") +
            " events to it were dropped (" + std::to_string(gate_->drops.total()) + " in all).";
  }
  drops_reported_before_ = true;
  return text;
}

ServerConnection::WriteState ServerConnection::WriteQueued() {
  MutexLock guard(out_lock_);
  if (out_closed_) return WriteState::kFailed;
  return WriteLocked();
}

ServerConnection::WriteState ServerConnection::WriteLocked() {
  while (!out_.empty()) {
    const std::string& front = out_.front();
    const ssize_t written = send(fd_.get(), front.data() + out_offset_, front.size() - out_offset_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return WriteState::kPending;
      return WriteState::kFailed;
    }
    // The offset into the front frame and the byte count advance together, so out_bytes_ stays
    // equal to the bytes still unsent.
    out_offset_ += static_cast<size_t>(written);
    out_bytes_ -= static_cast<size_t>(written);
    out_bytes_view_.store(out_bytes_);
    // Each write may bring the queue below the cap and so unmute the sinks.
    UpdateGateLocked(false);
    if (out_offset_ == front.size()) {
      out_.pop_front();
      out_offset_ = 0;
    }
  }
  // kEmpty tells the I/O thread the queue is drained; kPending means the socket is full and must
  // be waited on.
  return WriteState::kEmpty;
}

size_t ServerConnection::queued_bytes() const { return out_bytes_view_.load(); }

uint64_t ServerConnection::dropped_events() const { return gate_->drops.total(); }

void ServerConnection::CallFinished() {
  in_flight_.fetch_sub(1);
  // While reading is paused, each finished call wakes the I/O thread to look again.
  if (read_paused.load()) RequestAttention();
}

void ServerConnection::RequestClose(std::string reason, CloseMode mode) {
  {
    MutexLock guard(lock_);
    // Only the first request is kept, and later reasons are ignored. A closed connection takes no
    // request.
    if (closed_ || close_request_) return;
    close_request_ = CloseRequest{std::move(reason), mode};
  }
  RequestAttention();
}

std::optional<ServerConnection::CloseRequest> ServerConnection::close_request() const {
  MutexLock guard(lock_);
  return close_request_;
}

void ServerConnection::Close() {
  std::vector<std::shared_ptr<AutomationObject>> objects;
  std::vector<Advised> advised;
  {
    MutexLock guard(lock_);
    if (closed_) return;
    closed_ = true;
    closed_view_.store(true);
    // The objects move into a local vector, so their references are dropped only after both locks
    // are released.
    objects = handles_.Clear();
    advised.swap(advised_);
  }
  {
    MutexLock guard(out_lock_);
    out_closed_ = true;
    out_.clear();
    out_bytes_ = 0;
    out_bytes_view_.store(0);
    // The descriptor is closed under out_lock_ with out_closed_ set, so SendFrame and WriteQueued,
    // which check that flag under the same lock, never use it afterwards.
    fd_ = UniqueFd();
  }
  // Unadvising runs outside both locks, and objects already destroyed are skipped.
  for (const Advised& a : advised) {
    if (auto object = a.object.lock()) object->Unadvise(a.cookie);
  }
}

bool ServerConnection::closed() const { return closed_view_.load(); }

void ServerConnection::RequestAttention() {
  // Only the first request since the flag was last cleared reaches attention_, so many threads
  // requesting at once queue the connection once.
  if (!attention_pending.exchange(true)) attention_->Request(shared_from_this());
}

}  // namespace orvex
