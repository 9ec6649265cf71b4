#include "sync.h"

#include <algorithm>

namespace orvex {

struct WaitableEvent::Waiter {
  std::mutex lock;
  std::condition_variable wake;
  bool signalled = false;  // guarded by lock
};

WaitableEvent::WaitableEvent(ResetMode mode) : mode_(mode) {}

void WaitableEvent::Set() {
  std::lock_guard guard(lock_);
  set_ = true;
  for (Waiter* w : waiters_) {
    std::lock_guard wguard(w->lock);
    w->signalled = true;
    w->wake.notify_one();
  }
}

void WaitableEvent::Reset() {
  std::lock_guard guard(lock_);
  set_ = false;
}

bool WaitableEvent::IsSet() const {
  std::lock_guard guard(lock_);
  return set_;
}

bool WaitableEvent::TryConsumeLocked() {
  if (!set_) return false;
  if (mode_ == ResetMode::kAuto) set_ = false;
  return true;
}

bool WaitableEvent::Wait(std::optional<std::chrono::milliseconds> timeout) {
  return WaitAny({this}, timeout) == 0;
}

int WaitAny(std::initializer_list<WaitableEvent*> events,
            std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout.has_value();
  const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  WaitableEvent::Waiter waiter;
  for (;;) {
    // Look for a set event in index order, registering with each one that is not set.
    int index = 0;
    int found = kWaitTimeout;
    for (WaitableEvent* e : events) {
      std::lock_guard guard(e->lock_);
      if (e->TryConsumeLocked()) {
        found = index;
        break;
      }
      e->waiters_.push_back(&waiter);
      ++index;
    }
    const auto unregister = [&] {
      for (WaitableEvent* e : events) {
        std::lock_guard guard(e->lock_);
        auto& w = e->waiters_;
        w.erase(std::remove(w.begin(), w.end(), &waiter), w.end());
      }
    };
    if (found != kWaitTimeout) {
      unregister();
      return found;
    }
    bool timed_out = false;
    {
      std::unique_lock wlock(waiter.lock);
      if (bounded) {
        timed_out = !waiter.wake.wait_until(wlock, deadline, [&] { return waiter.signalled; });
      } else {
        waiter.wake.wait(wlock, [&] { return waiter.signalled; });
      }
      waiter.signalled = false;
    }
    unregister();
    if (timed_out) {
      // A last look: an event set at the very moment of the time-out still counts.
      int i = 0;
      for (WaitableEvent* e : events) {
        std::lock_guard guard(e->lock_);
        if (e->TryConsumeLocked()) return i;
        ++i;
      }
      return kWaitTimeout;
    }
  }
}

int32_t DoneCounter::Increment() {
  const int32_t v = ++value_;
  {
    std::lock_guard guard(lock_);
  }
  changed_.notify_all();
  return v;
}

int32_t DoneCounter::Exchange(int32_t value) {
  const int32_t old = value_.exchange(value);
  {
    std::lock_guard guard(lock_);
  }
  changed_.notify_all();
  return old;
}

void DoneCounter::WaitAtLeast(int32_t n) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return value_.load() >= n; });
}

}  // namespace orvex
