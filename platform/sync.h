// Synchronisation helpers shared by the engine threads and their workers.
//
// WaitableEvent is a manual- or auto-reset event. WaitAny waits on several at once and returns
// the index of the first one set (lowest index first when several are), so a thread can wait
// on its own condition and the process's stop event together. An auto-reset event is cleared
// by the wait that it satisfies, and by no other.
//
// Set decides at once which waits it satisfies: a manual-reset event releases every thread
// waiting on it, an auto-reset event hands itself to the longest-waiting thread (and stays
// clear) or, with nobody waiting, stays set for the next wait. A Reset right after a Set
// therefore takes nothing back from the threads that were already waiting.
//
// Design: each event keeps the list of waiters currently registered with it. A waiter records,
// under its own lock, the index of the event that satisfied it; the first event to record one
// wins, so an auto-reset event is never consumed by a wait that another event already ended.
// Locks are taken event first, then waiter. No lock is held while a waiter sleeps except its
// own, so Set never blocks on a sleeping waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/mutex.h"

namespace orvex {

class WaitableEvent {
 public:
  enum class ResetMode { kManual, kAuto };

  explicit WaitableEvent(ResetMode mode);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set (consuming it when auto-reset); false on time-out.
  bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // The number of waits currently registered with this event (tests use it to know that a
  // thread has started waiting).
  int TEST_WaiterCount() const;

 private:
  friend int WaitAny(std::initializer_list<WaitableEvent*>,
                     std::optional<std::chrono::milliseconds>);
  struct Waiter;
  // When set, consumes it (auto-reset) and returns true.
  bool TryConsumeLocked() REQUIRES(lock_);

  const ResetMode mode_;
  mutable Mutex lock_;
  bool set_ GUARDED_BY(lock_) = false;
  std::vector<Waiter*> waiters_ GUARDED_BY(lock_);
};

class ManualResetEvent : public WaitableEvent {
 public:
  ManualResetEvent() : WaitableEvent(ResetMode::kManual) {}
};

class AutoResetEvent : public WaitableEvent {
 public:
  AutoResetEvent() : WaitableEvent(ResetMode::kAuto) {}
};

inline constexpr int kWaitTimeout = -1;

// Waits until one of the events is set; returns its index, or kWaitTimeout.
int WaitAny(std::initializer_list<WaitableEvent*> events,
            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// A 32-bit counter changed only atomically, that a thread can also wait on ("wait until at
// least n workers are done") without polling.
class DoneCounter {
 public:
  int32_t Increment();              // returns the new value
  int32_t Exchange(int32_t value);  // returns the old value
  int32_t Load() const { return value_.load(); }
  void WaitAtLeast(int32_t n);

  // The number of threads waiting in WaitAtLeast (tests use it to know that a thread has
  // started waiting).
  int TEST_WaiterCount() const;

 private:
  std::atomic<int32_t> value_{0};
  mutable Mutex lock_;  // orders a change of value_ against a waiter's test of it
  CondVar changed_;
  int waiters_ GUARDED_BY(lock_) = 0;
};

}  // namespace orvex
