#include "clock.h"

#include <cstdlib>
#include <string>

namespace orvex {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Waits in real time, in steps of `step`, until `reached` says the clock has arrived or `stop`
// is set; true when stopped.
template <typename Reached>
bool WaitInSteps(WaitableEvent& stop, Reached reached, milliseconds step) {
  while (!reached()) {
    if (stop.Wait(step)) return true;
  }
  return stop.IsSet();
}

std::mutex g_clock_lock;
std::shared_ptr<Clock> g_clock;  // guarded by g_clock_lock

std::shared_ptr<Clock> ClockFromEnvironment() {
  if (const char* s = std::getenv("ORVEX_TIME_SCALE")) {
    char* end = nullptr;
    const double scale = std::strtod(s, &end);
    if (end != s && scale > 1.0 && scale <= 1e6) return std::make_shared<ScaledClock>(scale);
  }
  return std::make_shared<RealClock>();
}

}  // namespace

TimePoint RealClock::Now() const { return std::chrono::system_clock::now(); }

bool RealClock::SleepUntil(TimePoint deadline, WaitableEvent& stop) const {
  // Waits in slices so that a change of the wall clock is noticed within a second.
  return WaitInSteps(
      stop, [&] { return Now() >= deadline; },
      std::min(milliseconds(1000),
               std::max(milliseconds(1), duration_cast<milliseconds>(deadline - Now()))));
}

ScaledClock::ScaledClock(double scale)
    : scale_(scale), origin_(std::chrono::system_clock::now()) {}

TimePoint ScaledClock::Now() const { return FromRealTime(std::chrono::system_clock::now()); }

TimePoint ScaledClock::FromRealTime(TimePoint real) const {
  return origin_ + duration_cast<TimePoint::duration>(
                       std::chrono::duration<double, std::nano>(real - origin_) * scale_);
}

bool ScaledClock::SleepUntil(TimePoint deadline, WaitableEvent& stop) const {
  for (;;) {
    const auto now = Now();
    if (now >= deadline) return stop.IsSet();
    const auto real = duration_cast<milliseconds>(
        std::chrono::duration<double, std::nano>(deadline - now) / scale_);
    if (stop.Wait(std::max(milliseconds(1), real))) return true;
  }
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::Now() const {
  std::lock_guard guard(lock_);
  return now_;
}

void ManualClock::Set(TimePoint t) {
  std::lock_guard guard(lock_);
  now_ = t;
}

void ManualClock::Advance(milliseconds d) {
  std::lock_guard guard(lock_);
  now_ += d;
}

bool ManualClock::SleepUntil(TimePoint deadline, WaitableEvent& stop) const {
  return WaitInSteps(stop, [&] { return Now() >= deadline; }, milliseconds(1));
}

Clock& ProcessClock() {
  std::lock_guard guard(g_clock_lock);
  if (!g_clock) g_clock = ClockFromEnvironment();
  return *g_clock;
}

void TEST_SetProcessClock(std::shared_ptr<Clock> clock) {
  std::lock_guard guard(g_clock_lock);
  g_clock = std::move(clock);
}

}  // namespace orvex
