#include "sync.h"

#include <algorithm>

namespace orvex {
namespace {

constexpr int kPending = -2;  // a waiter's result before an event or the time-out decides it

}  // namespace

struct WaitableEvent::Waiter {
  explicit Waiter(std::initializer_list<WaitableEvent*> list) : events(list) {}

  // The index of `e` in this wait's list (its first occurrence).
  int IndexOf(const WaitableEvent* e) const {
    return static_cast<int>(std::find(events.begin(), events.end(), e) - events.begin());
  }

  const std::initializer_list<WaitableEvent*> events;  // constant after construction
  std::mutex lock;
  std::condition_variable wake;
  int result = kPending;  // guarded by lock: set once, by an event or by the time-out
};

WaitableEvent::WaitableEvent(ResetMode mode) : mode_(mode) {}

void WaitableEvent::Set() {
  std::lock_guard guard(lock_);
  for (Waiter* w : waiters_) {
    std::lock_guard wguard(w->lock);
    if (w->result != kPending) continue;  // already ended by another event or its time-out
    w->result = w->IndexOf(this);
    w->wake.notify_one();
    if (mode_ == ResetMode::kAuto) return;  // handed to this waiter: consumed, stays clear
  }
  set_ = true;
}

void WaitableEvent::Reset() {
  std::lock_guard guard(lock_);
  set_ = false;
}

bool WaitableEvent::IsSet() const {
  std::lock_guard guard(lock_);
  return set_;
}

int WaitableEvent::TEST_WaiterCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(waiters_.size());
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
  const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  WaitableEvent::Waiter waiter(events);

  // Look for a set event in index order, registering with each one that is not set. An event
  // registered with earlier may end the wait meanwhile; then no later event is consumed.
  int index = 0;
  for (WaitableEvent* e : events) {
    std::lock_guard guard(e->lock_);
    {
      std::lock_guard wguard(waiter.lock);
      if (waiter.result != kPending) break;
      if (e->TryConsumeLocked()) {
        waiter.result = index;
        break;
      }
    }
    e->waiters_.push_back(&waiter);
    ++index;
  }

  int result;
  {
    std::unique_lock wlock(waiter.lock);
    const auto decided = [&] { return waiter.result != kPending; };
    if (timeout) {
      waiter.wake.wait_until(wlock, deadline, decided);
    } else {
      waiter.wake.wait(wlock, decided);
    }
    // From here on no event can choose this waiter: an auto-reset event set now stays set.
    if (waiter.result == kPending) waiter.result = kWaitTimeout;
    result = waiter.result;
  }

  for (WaitableEvent* e : events) {
    std::lock_guard guard(e->lock_);
    auto& w = e->waiters_;
    w.erase(std::remove(w.begin(), w.end(), &waiter), w.end());
  }
  return result;
}

int32_t DoneCounter::Increment() {
  const int32_t v = ++value_;
  { std::lock_guard guard(lock_); }
  changed_.notify_all();
  return v;
}

int32_t DoneCounter::Exchange(int32_t value) {
  const int32_t old = value_.exchange(value);
  { std::lock_guard guard(lock_); }
  changed_.notify_all();
  return old;
}

void DoneCounter::WaitAtLeast(int32_t n) {
  std::unique_lock guard(lock_);
  ++waiters_;
  changed_.wait(guard, [&] { return value_.load() >= n; });
  --waiters_;
}

int DoneCounter::TEST_WaiterCount() const {
  std::lock_guard guard(lock_);
  return waiters_;
}

}  // namespace orvex
