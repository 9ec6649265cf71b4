/*
 * Holds the fixed catalogue of performance objects and counters and looks them up by name,
 * ignoring case. Each counter entry links an object name, a counter name, a PerfCounterType, a
 * PerfField and explain text. The PerfCounterType decides how FormatLong turns samples into a
 * value, and the PerfField decides what SampleCounter reads. PerfInstances lists the instance
 * names an object currently has in a ProcSnapshot. Lookups return pointers into static arrays, so
 * those pointers stay valid for the program's whole run.
 */
#include "platform/perf/counter_table.h"

#include "platform/text.h"

namespace orvex {
namespace {

constexpr std::string_view kProcessor = "Processor";
constexpr std::string_view kMemory = "Memory";
constexpr std::string_view kSystem = "System";
constexpr std::string_view kLogicalDisk = "LogicalDisk";
constexpr std::string_view kNetworkInterface = "Network Interface";

// The second member is true for Processor, LogicalDisk and Network Interface, the three objects
// for which PerfInstances lists instances; Memory and System get none.
constexpr PerfObjectInfo kObjects[] = {
    {kProcessor, true},   {kMemory, false},          {kSystem, false},
    {kLogicalDisk, true}, {kNetworkInterface, true},
};

using enum PerfCounterType;
using enum PerfField;

// Processor counters use kPercentDelta, so cumulative times from two collections are compared. The
// /sec counters use kRate over running totals stamped with up time. The rest read a single sample
// as kInstant or kPercentInstant.
constexpr PerfCounterInfo kCounters[] = {
    {kProcessor, "% Processor Time", kPercentDelta, kCpuBusy,
     "% Processor Time is the percentage of elapsed time that the processor spent executing "
     "anything but the idle task, between the last two samples. It is the sum of user, nice, "
     "system, interrupt, softirq and steal time over the total time (/proc/stat)."},
    {kProcessor, "% User Time", kPercentDelta, kCpuUser,
     "% User Time is the percentage of elapsed time that the processor spent in user mode "
     "(user and nice time of /proc/stat) between the last two samples."},
    {kProcessor, "% Privileged Time", kPercentDelta, kCpuPrivileged,
     "% Privileged Time is the percentage of elapsed time that the processor spent in the kernel "
     "(system, interrupt and softirq time of /proc/stat) between the last two samples."},
    {kProcessor, "% Idle Time", kPercentDelta, kCpuIdle,
     "% Idle Time is the percentage of elapsed time that the processor was idle or waiting for "
     "I/O (idle and iowait time of /proc/stat) between the last two samples."},
    {kMemory, "Available Bytes", kInstant, kAvailableBytes,
     "Available Bytes is the amount of physical memory, in bytes, available for starting new "
     "programs without swapping (MemAvailable of /proc/meminfo)."},
    {kMemory, "Available MBytes", kInstant, kAvailableMBytes,
     "Available MBytes is the amount of physical memory, in megabytes, available for starting new "
     "programs without swapping (MemAvailable of /proc/meminfo)."},
    {kMemory, "Committed Bytes", kInstant, kCommittedBytes,
     "Committed Bytes is the amount of virtual memory, in bytes, that the running processes have "
     "been promised (Committed_AS of /proc/meminfo)."},
    {kMemory, "Pages/sec", kRate, kPages,
     "Pages/sec is the rate at which pages are read from disk to resolve hard page faults or "
     "written to swap to free memory (pgmajfault plus pswpout of /proc/vmstat), per second "
     "between the last two samples."},
    {kSystem, "Processes", kInstant, kProcesses,
     "Processes is the number of processes on the computer at the time of the sample."},
    {kSystem, "Threads", kInstant, kThreads,
     "Threads is the number of threads on the computer at the time of the sample (/proc/loadavg)."},
    {kSystem, "Processor Queue Length", kInstant, kProcessorQueueLength,
     "Processor Queue Length is the number of threads that are running or ready to run at the "
     "time of the sample (procs_running of /proc/stat)."},
    {kSystem, "System Up Time", kInstant, kSystemUpTime,
     "System Up Time is the time, in seconds, that the computer has been running since it was "
     "last started (/proc/uptime)."},
    {kSystem, "Context Switches/sec", kRate, kContextSwitches,
     "Context Switches/sec is the rate at which all processors switched from one thread to "
     "another (ctxt of /proc/stat), per second between the last two samples."},
    {kLogicalDisk, "% Free Space", kPercentInstant, kDiskFreePercent,
     "% Free Space is the percentage of the file system's total size that unprivileged users "
     "may still fill."},
    {kLogicalDisk, "Free Megabytes", kInstant, kDiskFreeMegabytes,
     "Free Megabytes is the space, in megabytes (1,048,576 bytes), that unprivileged users may "
     "still fill on the file system."},
    {kNetworkInterface, "Bytes Received/sec", kRate, kNetReceived,
     "Bytes Received/sec is the rate at which bytes are received over the network interface, "
     "framing characters included, per second between the last two samples (/proc/net/dev)."},
    {kNetworkInterface, "Bytes Sent/sec", kRate, kNetSent,
     "Bytes Sent/sec is the rate at which bytes are sent over the network interface, framing "
     "characters included, per second between the last two samples (/proc/net/dev)."},
    {kNetworkInterface, "Bytes Total/sec", kRate, kNetTotal,
     "Bytes Total/sec is the rate at which bytes are sent and received over the network "
     "interface, per second between the last two samples (/proc/net/dev)."},
};

// Names of the counter table are ASCII, so ASCII case folding is enough.
bool SameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

}  // namespace

// The spans view the static arrays directly, in the table order above.
std::span<const PerfObjectInfo> PerfObjects() { return kObjects; }
std::span<const PerfCounterInfo> PerfCounters() { return kCounters; }

// A linear scan in which the first case-insensitive match wins: "processor" finds "Processor", and
// an unknown name gives nullptr.
const PerfObjectInfo* FindPerfObject(std::string_view name) {
  for (const PerfObjectInfo& object : kObjects) {
    if (SameName(object.name, name)) return &object;
  }
  return nullptr;
}

const PerfCounterInfo* FindPerfCounter(std::string_view object, std::string_view counter) {
  // Both the object and the counter must match, so a counter name under another object is not
  // found; "memory" with "pages/sec" finds the Pages/sec entry.
  for (const PerfCounterInfo& info : kCounters) {
    if (SameName(info.object, object) && SameName(info.name, counter)) return &info;
  }
  return nullptr;
}

// Names are compared with exact case here, so this relies on the table's own spelling, which an
// object from FindPerfObject or PerfObjects carries; an object spelled any other way gets no
// instances.
std::vector<std::string> PerfInstances(const PerfObjectInfo& object, ProcSnapshot& snapshot) {
  std::vector<std::string> instances;
  if (object.name == kProcessor) {
    // CPU numbers come first in the snapshot's order, and kTotalInstance is added only when the
    // snapshot has a total, matching what CpuOf can sample.
    for (const auto& cpu : snapshot.stat().cpus) instances.push_back(cpu.number);
    if (snapshot.stat().total) instances.emplace_back(kTotalInstance);
  } else if (object.name == kLogicalDisk) {
    // This is the same mount-point list that DiskSample checks, so each name listed here passes
    // its membership check.
    instances = snapshot.mount_points();
  } else if (object.name == kNetworkInterface) {
    // Network devices are listed by the same name that NetSample matches against.
    for (const NetDevice& device : snapshot.net_devices()) instances.push_back(device.name);
  }
  return instances;
}

}  // namespace orvex
