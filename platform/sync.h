// Synchronisation helpers shared by the engine threads and their workers.
//
// WaitableEvent is a manual- or auto-reset event. WaitAny waits on several at once and returns
// the index of the first one set (lowest index first when several are), so a thread can wait
// on its own condition and the process's stop event together. An auto-reset event is cleared
// by the wait that it satisfies, and by no other.
//
// Design: each event keeps the list of waiters currently registered with it; Set wakes them,
// and a woken waiter re-examines its events in index order under each event's own lock. No lock
// is held while a waiter sleeps except its own, so Set never blocks on a sleeping waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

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

 private:
  friend int WaitAny(std::initializer_list<WaitableEvent*>,
                     std::optional<std::chrono::milliseconds>);
  struct Waiter;
  // Under lock_: when set, consumes it (auto-reset) and returns true.
  bool TryConsumeLocked();

  const ResetMode mode_;
  mutable std::mutex lock_;
  bool set_ = false;               // guarded by lock_
  std::vector<Waiter*> waiters_;   // guarded by lock_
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
  int32_t Increment();                 // returns the new value
  int32_t Exchange(int32_t value);     // returns the old value
  int32_t Load() const { return value_.load(); }
  void WaitAtLeast(int32_t n);

 private:
  std::atomic<int32_t> value_{0};
  std::mutex lock_;
  std::condition_variable changed_;
};

}  // namespace orvex
