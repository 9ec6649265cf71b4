// The one clock the engine reads.
//
// RealClock is the system clock. ScaledClock runs N times faster than real time, counted from
// its creation (process start): with ORVEX_TIME_SCALE=60 an engine minute lasts one real
// second, so scenario tests and demonstrations can run a day in minutes. Its real time comes
// from the system clock unless it is given another clock to scale (tests give a manual one).
// ManualClock only moves when a test sets it. ProcessClock() is the clock of this process: scaled
// when ORVEX_TIME_SCALE is a number above 1, real otherwise; tests may replace it with
// TEST_SetProcessClock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ole_date.h"
#include "platform/mutex.h"
#include "sync.h"

namespace orvex {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Blocks until this clock reads at least `deadline` or `stop` is set. Returns true when
  // `stop` ended the wait. Thread-safe.
  virtual bool SleepUntil(TimePoint deadline, WaitableEvent& stop) const = 0;
  // This clock's reading at the real instant `real` (file times are real instants).
  virtual TimePoint FromRealTime(TimePoint real) const { return real; }

  OleDate NowOle() const { return OleDate::FromTimePoint(Now()); }
};

class RealClock : public Clock {
 public:
  TimePoint Now() const override;
  bool SleepUntil(TimePoint deadline, WaitableEvent& stop) const override;
};

class ScaledClock : public Clock {
 public:
  // Scales the readings of `real`, counted from its reading at construction.
  explicit ScaledClock(double scale,
                       std::shared_ptr<const Clock> real = std::make_shared<RealClock>());
  TimePoint Now() const override;
  bool SleepUntil(TimePoint deadline, WaitableEvent& stop) const override;
  TimePoint FromRealTime(TimePoint real) const override;
  double scale() const { return scale_; }

 private:
  const double scale_;
  const std::shared_ptr<const Clock> real_;
  const TimePoint origin_;
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start);
  TimePoint Now() const override;
  bool SleepUntil(TimePoint deadline, WaitableEvent& stop) const override;
  void Set(TimePoint t);
  void Advance(std::chrono::milliseconds d);
  // Blocks until SleepUntil has been called `count` times in all, or `timeout` has passed; true
  // when it has. A sleeper reads the clock before it sleeps, so a test that moves the clock only
  // after this knows which reading the sleeper's deadline came from.
  bool WaitForSleeps(int count, std::chrono::milliseconds timeout) const;

 private:
  mutable Mutex lock_;
  mutable CondVar slept_;
  TimePoint now_ GUARDED_BY(lock_);
  mutable int sleeps_ GUARDED_BY(lock_) = 0;  // calls of SleepUntil so far
};

Clock& ProcessClock();
// Replaces the process clock (tests only); passing nullptr restores the environment's choice.
void TEST_SetProcessClock(std::shared_ptr<Clock> clock);

}  // namespace orvex
