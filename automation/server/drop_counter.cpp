#include "drop_counter.h"

namespace orvex {

uint64_t DropCounter::Add(uint64_t count) {
  if (count == 0) return 0;
  const uint64_t before = total_.fetch_add(count, std::memory_order_relaxed);
  const uint64_t total = before + count;
  if (before != 0 && before / kClockEvery == total / kClockEvery) return 0;
  const int64_t ticks = now_().time_since_epoch().count();
  int64_t due = next_report_.load(std::memory_order_relaxed);
  if (ticks < due) return 0;
  // One thread wins the report of this interval; the others' drops go into the next one.
  if (!next_report_.compare_exchange_strong(due, ticks + interval_.count())) return 0;
  return MarkReported(total);
}

uint64_t DropCounter::TakeUnreported() { return MarkReported(total_.load()); }

uint64_t DropCounter::MarkReported(uint64_t total) {
  // reported_ only grows, so two reporters never count the same drops twice.
  uint64_t before = reported_.load();
  while (before < total && !reported_.compare_exchange_weak(before, total)) {
  }
  return before < total ? total - before : 0;
}

}  // namespace orvex
