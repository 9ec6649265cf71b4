// ConnectionPoint: the sink list of one object's event interface, and NotificationSink, what a sink
// is.
//
// Advise appends a sink and returns its cookie; cookies of one connection point grow from 1 and
// are never reused. Unadvise removes the sink of a cookie (CONNECT_E_NOCONNECTION when there is
// none). FireNow calls every sink in list order; a sink that fails is skipped for that event
// and stays connected. The list is read under the lock only for the moment of taking the next
// sink, so a sink removed during a firing is not called after its removal, one added during it
// is not called (the event happened before it was connected), and no lock is held while a sink
// runs (a sink may Advise or Unadvise from inside OnEvent).
//
// Sinks of clients. A sink that listens on behalf of a client names its caller (one
// CallContext object per client connection, shared by all of its sinks). An event may have an
// audience: a test of who may hear it (the messages of an object go only to those who may read
// the object), asked once per client and event; the server's own sinks and administrators hear
// every event. A client's sink may be muted (the client is not taking events: its queue is
// full); the event is then dropped for every sink of that client at once, without calling them,
// and one of them is told how many were dropped. So the cost of a firing does not grow with the
// sinks of clients that are passed over.
//
// Disconnect drops every sink and refuses later Advise calls with RPC_E_DISCONNECTED.
//
// FireNow runs on the calling thread; objects fire through AutomationObject::Fire, which posts
// the firing to the notification queue. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "automation/hresult.h"
#include "automation/server/call_context.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "platform/mutex.h"

namespace orvex {

// Whether the client `caller` may hear an event.
using EventAudience = std::function<bool(const CallContext& caller)>;

class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // The client on whose behalf the sink listens; null for the server's own sinks. Constant
  // while the sink is advised; the sinks of one client return the same object.
  virtual const CallContext* caller() const { return nullptr; }
  // For client sinks: true while the client takes no events. Called on a notification thread;
  // must only look at a flag.
  virtual bool Muted() const { return false; }
  // For client sinks: `count` events to this client's sinks were dropped because it was muted.
  virtual void Dropped(uint64_t /*count*/) {}
  // One event: `args` in the event member's declared order. Runs on a notification thread and
  // should return promptly; the result is ignored (a failing sink stays connected).
  virtual HRESULT OnEvent(DISPID dispid, const std::vector<Variant>& args) = 0;
};

class ConnectionPoint {
 public:
  // The cookie of the new connection. E_POINTER for a null sink, RPC_E_DISCONNECTED after
  // Disconnect, CONNECT_E_ADVISELIMIT when the cookies are used up.
  HrOr<uint32_t> Advise(std::shared_ptr<NotificationSink> sink);
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  HRESULT Unadvise(uint32_t cookie);
  // Calls each sink in list order (those `audience` admits, when it is set).
  void FireNow(DISPID dispid, const std::vector<Variant>& args, const EventAudience& audience = {});
  // Drops every sink; Advise fails from now on.
  void Disconnect();
  size_t sink_count() const;

 private:
  struct Connection {
    uint32_t cookie;
    std::shared_ptr<NotificationSink> sink;
    const CallContext* caller;  // sink->caller(), read once at Advise
  };

  mutable Mutex lock_;
  std::vector<Connection> connections_ GUARDED_BY(lock_);  // in Advise order
  uint32_t last_cookie_ GUARDED_BY(lock_) = 0;
  bool disconnected_ GUARDED_BY(lock_) = false;
};

}  // namespace orvex
