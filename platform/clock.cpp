#include "clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/mutex.h"

namespace orvex {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Waits in real time until `clock` reads at least `deadline` or `stop` is set; true when
// stopped. `real_wait` turns the clock time still to go into the next real wait, which is
// recomputed after every wake-up so that the wait neither ends early nor oversleeps.
template <typename RealWait>
bool SleepInSlices(const Clock& clock, TimePoint deadline, WaitableEvent& stop,
                   RealWait real_wait) {
  for (;;) {
    const TimePoint now = clock.Now();
    if (now >= deadline) return stop.IsSet();
    if (stop.Wait(real_wait(deadline - now))) return true;
  }
}

// Real waits are at most a second long, so that a change of the wall clock is noticed soon.
constexpr milliseconds kMaxSlice(1000);

Mutex g_clock_lock;
std::shared_ptr<Clock> g_clock GUARDED_BY(g_clock_lock);

std::shared_ptr<Clock> ClockFromEnvironment() {
  if (const char* s = std::getenv("ORVEX_TIME_SCALE")) {
    char* end = nullptr;
    const double scale = std::strtod(s, &end);
    // The whole value must be a number: "60x" is a mistake, not a scale of 60.
    if (end != s && *end == '\0' && scale > 1.0 && scale <= 1e6) {
      return std::make_shared<ScaledClock>(scale);
    }
  }
  return std::make_shared<RealClock>();
}

}  // namespace

TimePoint RealClock::Now() const { return std::chrono::system_clock::now(); }

bool RealClock::SleepUntil(TimePoint deadline, WaitableEvent& stop) const {
  return SleepInSlices(*this, deadline, stop, [](TimePoint::duration left) {
    return std::min(kMaxSlice, std::chrono::ceil<milliseconds>(left));
  });
}

ScaledClock::ScaledClock(double scale, std::shared_ptr<const Clock> real)
    : scale_(scale), real_(std::move(real)), origin_(real_->Now()) {}

TimePoint ScaledClock::Now() const { return FromRealTime(real_->Now()); }

TimePoint ScaledClock::FromRealTime(TimePoint real) const {
  // A time far from the origin (an old file at a high scale) would overflow the clock's 64-bit
  // count; it is held at the earliest or latest time the clock can show instead.
  const double scaled = std::chrono::duration<double, std::nano>(real - origin_).count() * scale_;
  const double since_epoch =
      std::chrono::duration<double, std::nano>(origin_.time_since_epoch()).count() + scaled;
  constexpr double kLimit = 9.2e18;  // inside the range of TimePoint's nanosecond count
  if (since_epoch >= kLimit) return TimePoint(TimePoint::duration(static_cast<int64_t>(kLimit)));
  if (since_epoch <= -kLimit) return TimePoint(TimePoint::duration(static_cast<int64_t>(-kLimit)));
  return origin_ +
         duration_cast<TimePoint::duration>(std::chrono::duration<double, std::nano>(scaled));
}

bool ScaledClock::SleepUntil(TimePoint deadline, WaitableEvent& stop) const {
  return SleepInSlices(*this, deadline, stop, [this](TimePoint::duration left) {
    const double real_ms = std::chrono::duration<double, std::milli>(left).count() / scale_;
    return std::min(kMaxSlice, milliseconds(static_cast<int64_t>(std::ceil(real_ms))));
  });
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::Now() const {
  MutexLock guard(lock_);
  return now_;
}

void ManualClock::Set(TimePoint t) {
  MutexLock guard(lock_);
  now_ = t;
}

void ManualClock::Advance(milliseconds d) {
  MutexLock guard(lock_);
  now_ += d;
}

bool ManualClock::WaitForSleeps(int count, milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock guard(lock_);
  while (sleeps_ < count) {
    if (!slept_.WaitUntil(lock_, deadline)) return sleeps_ >= count;
  }
  return true;
}

bool ManualClock::SleepUntil(TimePoint deadline, WaitableEvent& stop) const {
  {
    MutexLock guard(lock_);
    ++sleeps_;
  }
  slept_.NotifyAll();
  // Another thread moves this clock with Set or Advance; look again every millisecond.
  return SleepInSlices(*this, deadline, stop, [](TimePoint::duration) { return milliseconds(1); });
}

Clock& ProcessClock() {
  MutexLock guard(g_clock_lock);
  if (!g_clock) g_clock = ClockFromEnvironment();
  return *g_clock;
}

void TEST_SetProcessClock(std::shared_ptr<Clock> clock) {
  MutexLock guard(g_clock_lock);
  g_clock = std::move(clock);
}

}  // namespace orvex
