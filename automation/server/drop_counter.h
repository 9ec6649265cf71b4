// DropCounter: counts what a bounded queue had to drop, and says when to report it.
//
// The first drop is reported at once; after that at most one report per interval, each with the
// drops since the previous report, so that a client dropping millions of events a minute costs
// the event log one line a minute. What was not reported yet can be taken at the end (when its
// connection closes) for a last report.
//
// Threading: lock-free. Add costs one atomic increment; it reads the clock only at the first drop
// and each time the count passes a multiple of 256, so it may run for every event of every sink. (A
// client that drops fewer than 256 events after its first report is reported when its connection
// closes.)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvex {

class DropCounter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  using NowFunction = TimePoint (*)();
  static constexpr uint64_t kClockEvery = 256;

  // `now` reads the time (tests pass a fake).
  explicit DropCounter(std::chrono::steady_clock::duration interval,
                       NowFunction now = &std::chrono::steady_clock::now)
      : interval_(interval), now_(now) {}

  // Counts `count` drops. Returns the number of drops to report now (those since the last
  // report, these included), or 0 when no report is due.
  uint64_t Add(uint64_t count = 1);
  // The drops not reported yet, counted as reported from now on.
  uint64_t TakeUnreported();
  uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  // Moves the reported mark up to `total`; the drops it passed over.
  uint64_t MarkReported(uint64_t total);

  const std::chrono::steady_clock::duration interval_;
  const NowFunction now_;
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> reported_{0};  // total_ as of the last report
  // No report before this moment (steady clock ticks); the first drop is always due.
  std::atomic<int64_t> next_report_{INT64_MIN};
};

}  // namespace orvex
