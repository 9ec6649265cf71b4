/*
 * Reads one counter's raw figures from a ProcSnapshot and turns two successive readings into a
 * 32-bit value. SampleCounter dispatches on the counter's field to helpers that pick the CPU, disk
 * or network instance. Each helper fills a RawSample whose base is a divisor, a total or the up
 * time in centiseconds. FormatLong divides value by base for instant types, or the change in value
 * by the change in base for rate and delta types, and ToLong truncates and bounds the result.
 */
#include "platform/perf/counter_sample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex {
namespace {

constexpr uint64_t kKilobyte = 1024;
constexpr uint64_t kMegabyte = 1024 * 1024;

std::optional<RawSample> Instant(std::optional<uint64_t> value, uint64_t divisor = 1) {
  if (!value) return std::nullopt;
  // The divisor becomes the base, so FormatLong reports value/divisor; for up time a divisor of
  // 100 turns centiseconds into seconds.
  return RawSample{*value, divisor};
}

// A value in kB as bytes; nullopt when it would not fit.
std::optional<uint64_t> KilobytesToBytes(std::optional<uint64_t> kb) {
  // Comparing against max/1024 first keeps the multiplication below from wrapping.
  if (!kb || *kb > std::numeric_limits<uint64_t>::max() / kKilobyte) return std::nullopt;
  return *kb * kKilobyte;
}

std::optional<CpuTimes> CpuOf(std::string_view instance, ProcSnapshot& snapshot) {
  const ProcStat& stat = snapshot.stat();
  // The total may itself be absent, which gives nullopt; other CPU instances must match their
  // number text exactly.
  if (instance == kTotalInstance) return stat.total;
  for (const auto& cpu : stat.cpus) {
    if (cpu.number == instance) return cpu.times;
  }
  return std::nullopt;
}

std::optional<RawSample> CpuSample(PerfField field, std::string_view instance,
                                   ProcSnapshot& snapshot) {
  auto times = CpuOf(instance, snapshot);
  if (!times) return std::nullopt;
  const uint64_t total = times->Total();
  switch (field) {
    case PerfField::kCpuBusy:
      // Value and base are both cumulative CPU times, so FormatLong's delta makes a share: busy
      // rising by 30 while total rises by 120 reads as 25%.
      return RawSample{total - times->Idle(), total};
    case PerfField::kCpuUser:
      return RawSample{times->User(), total};
    case PerfField::kCpuPrivileged:
      return RawSample{times->Privileged(), total};
    // Of SampleCounter's calls, only kCpuIdle reaches here.
    default:
      return RawSample{times->Idle(), total};
  }
}

// A running total stamped with the system's up time, for rates.
std::optional<RawSample> Running(std::optional<uint64_t> total, ProcSnapshot& snapshot) {
  auto now = snapshot.uptime_centiseconds();
  if (!total || !now) return std::nullopt;
  // With the base in centiseconds, FormatLong multiplies the change by 100 to get a per-second
  // rate.
  return RawSample{*total, *now};
}

std::optional<RawSample> DiskSample(PerfField field, std::string_view instance,
                                    ProcSnapshot& snapshot) {
  const auto& mounts = snapshot.mount_points();
  // Only a mount point listed in the snapshot is measured; any other instance name gives no
  // sample.
  if (std::find(mounts.begin(), mounts.end(), instance) == mounts.end()) return std::nullopt;
  auto space = snapshot.space(std::string(instance));
  if (!space) return std::nullopt;
  if (field == PerfField::kDiskFreePercent) {
    return RawSample{space->available_bytes, space->total_bytes};
  }
  // A base of 1,048,576 makes FormatLong report whole megabytes.
  return RawSample{space->available_bytes, kMegabyte};
}

std::optional<RawSample> NetSample(PerfField field, std::string_view instance,
                                   ProcSnapshot& snapshot) {
  for (const NetDevice& device : snapshot.net_devices()) {
    if (device.name != instance) continue;
    switch (field) {
      case PerfField::kNetReceived:
        return Running(device.received_bytes, snapshot);
      case PerfField::kNetSent:
        return Running(device.sent_bytes, snapshot);
      default:
        // kNetTotal sums both directions.
        return Running(device.received_bytes + device.sent_bytes, snapshot);
    }
  }
  return std::nullopt;
}

Result<int32_t> ToLong(double value) {
  if (std::isnan(value)) return Status::Error("The counter's value is not a number");
  const double truncated = std::trunc(value);
  const double low = std::numeric_limits<int32_t>::min();
  const double high = std::numeric_limits<int32_t>::max();
  // Truncation happens before the clamp, so -2.7 gives -2 and 3e9 gives 2147483647.
  return static_cast<int32_t>(std::clamp(truncated, low, high));
}

Status NoValue(std::string_view why) {
  return Status::Error("The counter has no value: " + std::string(why));
}

}  // namespace

std::optional<RawSample> SampleCounter(const PerfCounterInfo& counter, std::string_view instance,
                                       ProcSnapshot& snapshot) {
  switch (counter.field) {
    case PerfField::kCpuBusy:
    case PerfField::kCpuUser:
    case PerfField::kCpuPrivileged:
    case PerfField::kCpuIdle:
      return CpuSample(counter.field, instance, snapshot);
    case PerfField::kAvailableBytes:
      return Instant(KilobytesToBytes(snapshot.meminfo_kb("MemAvailable")));
    case PerfField::kAvailableMBytes:
      // MemAvailable is in kB, so a base of 1024 yields megabytes: 2,048,000 kB reads as 2000.
      return Instant(snapshot.meminfo_kb("MemAvailable"), kKilobyte);
    case PerfField::kCommittedBytes:
      return Instant(KilobytesToBytes(snapshot.meminfo_kb("Committed_AS")));
    case PerfField::kPages: {
      auto faults = snapshot.vmstat("pgmajfault");
      auto swapped = snapshot.vmstat("pswpout");
      if (!faults || !swapped) return std::nullopt;
      // Major faults and pages swapped out are both running totals, so their sum is one too.
      return Running(*faults + *swapped, snapshot);
    }
    case PerfField::kProcesses:
      return Instant(snapshot.processes());
    case PerfField::kThreads:
      return Instant(snapshot.threads());
    case PerfField::kProcessorQueueLength:
      return Instant(snapshot.stat().procs_running);
    case PerfField::kSystemUpTime:
      return Instant(snapshot.uptime_centiseconds(), 100);
    case PerfField::kContextSwitches:
      return Running(snapshot.stat().context_switches, snapshot);
    case PerfField::kDiskFreePercent:
    case PerfField::kDiskFreeMegabytes:
      return DiskSample(counter.field, instance, snapshot);
    case PerfField::kNetReceived:
    case PerfField::kNetSent:
    case PerfField::kNetTotal:
      return NetSample(counter.field, instance, snapshot);
  }
  // Reached only for a field value outside the enumerators handled above.
  return std::nullopt;
}

Result<int32_t> FormatLong(PerfCounterType type, const std::optional<RawSample>& previous,
                           const std::optional<RawSample>& current) {
  if (!current) return NoValue("no sample has been collected");
  const bool instant =
      type == PerfCounterType::kInstant || type == PerfCounterType::kPercentInstant;
  if (instant) {
    if (current->base == 0) return NoValue("its base is zero");
    const double ratio = static_cast<double>(current->value) / static_cast<double>(current->base);
    if (type == PerfCounterType::kInstant) return ToLong(ratio);
    return ToLong(std::clamp(100.0 * ratio, 0.0, 100.0));
  }
  if (!previous) return NoValue("it needs two samples");
  // An equal or earlier base would divide by zero or by a negative span.
  if (current->base <= previous->base) return NoValue("no time passed between the samples");
  if (current->value < previous->value) return NoValue("its running total went down");
  const double change = static_cast<double>(current->value - previous->value);
  const double elapsed = static_cast<double>(current->base - previous->base);
  // For example, a total rising by 500 while up time rises by 250 centiseconds gives 500*100/250 =
  // 200 per second.
  if (type == PerfCounterType::kRate) return ToLong(change * 100.0 / elapsed);
  // The remaining delta type is a percentage of elapsed time, clamped to 0–100 before truncation.
  return ToLong(std::clamp(100.0 * change / elapsed, 0.0, 100.0));
}

}  // namespace orvex
