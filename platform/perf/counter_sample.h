// A counter's raw figures from one collection, and the formatted value made from the last two.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/perf/counter_table.h"
#include "platform/perf/proc_snapshot.h"
#include "platform/status.h"

namespace orvex {

// What one collection saw of one counter; `base` per PerfCounterType. Absent (nullopt) when the
// figures could not be read, e.g. for an instance that does not exist at the time.
struct RawSample {
  uint64_t value = 0;
  uint64_t base = 0;
  bool operator==(const RawSample&) const = default;
};

std::optional<RawSample> SampleCounter(const PerfCounterInfo& counter, std::string_view instance,
                                       ProcSnapshot& snapshot);

// The counter's value as a signed 32-bit integer: the exact value truncated toward zero, and held
// within the 32-bit range when it lies outside it (a memory size of several gigabytes reads as
// 2147483647). `previous` is needed by rates and by percentages of elapsed time; it fails when
// a sample it needs is absent, when time did not advance, or when a running total went down
// (a device reset).
Result<int32_t> FormatLong(PerfCounterType type, const std::optional<RawSample>& previous,
                           const std::optional<RawSample>& current);

}  // namespace orvex
