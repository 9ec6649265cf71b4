#include "connection_point.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "platform/mutex.h"

namespace orvex {

HrOr<uint32_t> ConnectionPoint::Advise(std::shared_ptr<NotificationSink> sink) {
  if (!sink) return HrError{E_POINTER};
  MutexLock guard(lock_);
  if (disconnected_) return HrError{RPC_E_DISCONNECTED};
  if (last_cookie_ == std::numeric_limits<uint32_t>::max()) return HrError{CONNECT_E_ADVISELIMIT};
  const CallContext* caller = sink->caller();
  connections_.push_back(Connection{++last_cookie_, std::move(sink), caller});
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
  //
  // A client that is passed over (not in the audience, or muted) is found once per firing; its
  // other sinks are then stepped over under the lock from the list alone, without touching them,
  // so that a thousand sinks of a client that does not read cost next to nothing. A muted
  // client is told once, at the end, how many events its sinks dropped.
  struct PassedOver {
    std::shared_ptr<NotificationSink> sink;  // keeps the caller alive; told of the drops
    bool muted;
    uint64_t dropped;
  };
  std::unordered_map<const CallContext*, PassedOver> passed_over;
  const CallContext* run_caller = nullptr;       // the client of the last sink passed over
  PassedOver* run = nullptr;                     // its entry (references into the map stay valid)
  const CallContext* admitted_caller = nullptr;  // the last client the audience admitted
  std::shared_ptr<NotificationSink> admitted_sink;  // keeps admitted_caller alive
  uint32_t last_called = 0;
  size_t hint = 0;  // index of the next sink, if the list has not changed
  uint32_t newest;
  {
    MutexLock guard(lock_);
    newest = last_cookie_;
  }
  while (true) {
    std::shared_ptr<NotificationSink> sink;
    const CallContext* caller;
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
      for (; !passed_over.empty() && next != connections_.end() && next->cookie <= newest; ++next) {
        // A client's sinks mostly follow each other: the last one found answers most lookups.
        if (run == nullptr || run_caller != next->caller) {
          const auto skipped = passed_over.find(next->caller);
          if (skipped == passed_over.end()) break;
          run_caller = next->caller;
          run = &skipped->second;
        }
        if (run->muted) ++run->dropped;
        last_called = next->cookie;
      }
      hint = static_cast<size_t>(next - connections_.begin());
      if (next == connections_.end() || next->cookie > newest) break;
      last_called = next->cookie;
      ++hint;
      sink = next->sink;
      caller = next->caller;
    }
    if (caller != nullptr) {
      bool heard = true;
      if (audience && !caller->administrator && caller != admitted_caller) {
        heard = audience(*caller);
        if (heard) {
          admitted_caller = caller;
          admitted_sink = sink;
        }
      }
      const bool muted = heard && sink->Muted();
      if (!heard || muted) {
        passed_over.emplace(caller, PassedOver{sink, muted, muted ? 1u : 0u});
        continue;
      }
    }
    sink->OnEvent(dispid, args);  // the result is ignored: the sink stays connected
  }
  for (auto& [caller, skipped] : passed_over) {
    if (skipped.dropped != 0) skipped.sink->Dropped(skipped.dropped);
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
