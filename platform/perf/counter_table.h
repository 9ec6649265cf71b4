// The performance objects and counters this system offers, each counter with its explain text,
// and the current instances of each object.
//
//   Processor          instances "0", "1", ... (one per CPU line of /proc/stat) and "_Total"
//   Memory             no instances
//   System             no instances
//   LogicalDisk        one instance per mount point of a file system that holds files
//   Network Interface  one instance per device of /proc/net/dev
//
// Names are matched without regard to ASCII case; instance names are matched exactly (mount
// points and device names are case-sensitive on this system).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/perf/proc_snapshot.h"

namespace orvex {

// How a counter's value is made from its raw figures (RawSample: value and base).
enum class PerfCounterType {
  kInstant,         // value / base, from the last collection
  kPercentInstant,  // 100 * value / base, from the last collection, within 0..100
  kRate,            // per second: the change of value divided by the change of base (the
                    // system's up time in hundredths of a second) between the last two
  kPercentDelta,    // 100 * change of value / change of base between the last two, within 0..100
};

// Which raw figure a counter reads.
enum class PerfField {
  kCpuBusy,
  kCpuUser,
  kCpuPrivileged,
  kCpuIdle,
  kAvailableBytes,
  kAvailableMBytes,
  kCommittedBytes,
  kPages,
  kProcesses,
  kThreads,
  kProcessorQueueLength,
  kSystemUpTime,
  kContextSwitches,
  kDiskFreePercent,
  kDiskFreeMegabytes,
  kNetReceived,
  kNetSent,
  kNetTotal,
};

struct PerfObjectInfo {
  std::string_view name;
  bool has_instances;
};

struct PerfCounterInfo {
  std::string_view object;
  std::string_view name;
  PerfCounterType type;
  PerfField field;
  std::string_view explain;
};

// Every object, in listing order.
std::span<const PerfObjectInfo> PerfObjects();
// Every counter, grouped by object in listing order.
std::span<const PerfCounterInfo> PerfCounters();

// Null when there is no such object, or no such counter of the object.
const PerfObjectInfo* FindPerfObject(std::string_view name);
const PerfCounterInfo* FindPerfCounter(std::string_view object, std::string_view counter);

// The object's instances as the system shows them now; empty for an object without instances.
std::vector<std::string> PerfInstances(const PerfObjectInfo& object, ProcSnapshot& snapshot);

// The Processor instance that stands for all CPUs together.
inline constexpr std::string_view kTotalInstance = "_Total";

}  // namespace orvex
