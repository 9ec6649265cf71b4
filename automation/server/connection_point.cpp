#include "connection_point.h"

#include <algorithm>
#include <limits>

#include "platform/mutex.h"

namespace orvex {

HrOr<uint32_t> ConnectionPoint::Advise(std::shared_ptr<NotificationSink> sink) {
  if (!sink) return HrError{E_POINTER};
  MutexLock guard(lock_);
  if (disconnected_) return HrError{RPC_E_DISCONNECTED};
  if (last_cookie_ == std::numeric_limits<uint32_t>::max()) return HrError{CONNECT_E_ADVISELIMIT};
  connections_.push_back(Connection{++last_cookie_, std::move(sink)});
  return last_cookie_;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
  std::shared_ptr<NotificationSink> removed;  // released after the lock
  MutexLock guard(lock_);
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [cookie](const Connection& c) { return c.cookie == cookie; });
  if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
  removed = std::move(it->sink);
  connections_.erase(it);
  return S_OK;
}

void ConnectionPoint::FireNow(DISPID dispid, const std::vector<Variant>& args,
                              const EventAudience& audience) {
  // The list is ordered by cookie (appended with growing cookies), so "the next sink" is the
  // first one with a cookie above the last one called: a sink removed meanwhile is not called,
  // and removing one never makes the walk skip another. Sinks advised after the firing began
  // (cookies above `newest`) did not exist when the event happened and are not called.
  uint32_t last_called = 0;
  size_t hint = 0;  // index of the next sink, if the list has not changed
  uint32_t newest;
  const CallContext* admitted_caller = nullptr;  // the caller `admitted` answers for
  bool admitted = false;
  std::shared_ptr<NotificationSink> previous;  // keeps admitted_caller alive
  {
    MutexLock guard(lock_);
    newest = last_cookie_;
  }
  while (true) {
    std::shared_ptr<NotificationSink> sink;
    {
      MutexLock guard(lock_);
      // Usually the next sink sits right behind the last one called; the search is needed
      // only when the list changed meanwhile.
      auto next =
          connections_.begin() + static_cast<ptrdiff_t>(std::min(hint, connections_.size()));
      const bool follows = (next == connections_.end() || next->cookie > last_called) &&
                           (next == connections_.begin() || std::prev(next)->cookie <= last_called);
      if (!follows) {
        next = std::upper_bound(
            connections_.begin(), connections_.end(), last_called,
            [](uint32_t cookie, const Connection& c) { return cookie < c.cookie; });
      }
      if (next == connections_.end() || next->cookie > newest) return;
      last_called = next->cookie;
      hint = static_cast<size_t>(next - connections_.begin()) + 1;
      sink = next->sink;
    }
    if (audience) {
      const CallContext* caller = sink->caller();
      if (caller != nullptr && !caller->administrator) {
        // Sinks of one client follow each other; its answer holds for the whole run. The
        // previous sink is kept so that its caller cannot be freed and its address reused.
        if (caller != admitted_caller) {
          admitted_caller = caller;
          admitted = audience(*caller);
        }
        previous = sink;
        if (!admitted) continue;
      }
    }
    sink->OnEvent(dispid, args);  // the result is ignored: the sink stays connected
  }
}

void ConnectionPoint::Disconnect() {
  std::vector<Connection> dropped;  // released after the lock
  MutexLock guard(lock_);
  disconnected_ = true;
  dropped.swap(connections_);
}

size_t ConnectionPoint::sink_count() const {
  MutexLock guard(lock_);
  return connections_.size();
}

}  // namespace orvex
