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
  Mutex lock;
  CondVar wake;
  int result GUARDED_BY(lock) = kPending;  // set once, by an event or by the time-out
};

WaitableEvent::WaitableEvent(ResetMode mode) : mode_(mode) {}

void WaitableEvent::Set() {
  MutexLock guard(lock_);
  for (Waiter* w : waiters_) {
    MutexLock wguard(w->lock);
    if (w->result != kPending) continue;  // already ended by another event or its time-out
    w->result = w->IndexOf(this);
    w->wake.NotifyOne();
    if (mode_ == ResetMode::kAuto) return;  // handed to this waiter: consumed, stays clear
  }
  set_ = true;
}

void WaitableEvent::Reset() {
  MutexLock guard(lock_);
  set_ = false;
}

bool WaitableEvent::IsSet() const {
  MutexLock guard(lock_);
  return set_;
}

int WaitableEvent::TEST_WaiterCount() const {
  MutexLock guard(lock_);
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
    MutexLock guard(e->lock_);
    {
      MutexLock wguard(waiter.lock);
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
    MutexLock wlock(waiter.lock);
    while (waiter.result == kPending) {
      if (!timeout) {
        waiter.wake.Wait(waiter.lock);
      } else if (!waiter.wake.WaitUntil(waiter.lock, deadline)) {
        break;
      }
    }
    // From here on no event can choose this waiter: an auto-reset event set now stays set.
    if (waiter.result == kPending) waiter.result = kWaitTimeout;
    result = waiter.result;
  }

  for (WaitableEvent* e : events) {
    MutexLock guard(e->lock_);
    auto& w = e->waiters_;
    w.erase(std::remove(w.begin(), w.end(), &waiter), w.end());
  }
  return result;
}

int32_t DoneCounter::Increment() {
  const int32_t v = ++value_;
  { MutexLock guard(lock_); }
  changed_.NotifyAll();
  return v;
}

int32_t DoneCounter::Exchange(int32_t value) {
  const int32_t old = value_.exchange(value);
  { MutexLock guard(lock_); }
  changed_.NotifyAll();
  return old;
}

void DoneCounter::WaitAtLeast(int32_t n) {
  MutexLock guard(lock_);
  ++waiters_;
  while (value_.load() < n) changed_.Wait(lock_);
  --waiters_;
}

int DoneCounter::TEST_WaiterCount() const {
  MutexLock guard(lock_);
  return waiters_;
}

}  // namespace orvex
