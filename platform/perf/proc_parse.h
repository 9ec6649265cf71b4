// Decoders of the /proc files that the performance counters read. Each takes the file's whole
// text, never trusts it (numbers are range-checked, lines and fields may be missing or
// malformed, counts are capped) and answers nullopt or skips what it cannot read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Most CPU lines, network devices and mounts taken from one file.
inline constexpr size_t kMaxProcEntries = 65536;

// The time a processor spent in each state, in clock ticks since boot.
struct CpuTimes {
  uint64_t user = 0;
  uint64_t nice = 0;
  uint64_t system = 0;
  uint64_t idle = 0;
  uint64_t iowait = 0;
  uint64_t irq = 0;
  uint64_t softirq = 0;
  uint64_t steal = 0;

  uint64_t Total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
  uint64_t Idle() const { return idle + iowait; }
  uint64_t User() const { return user + nice; }
  uint64_t Privileged() const { return system + irq + softirq; }

  bool operator==(const CpuTimes&) const = default;
};

// /proc/stat.
struct ProcStat {
  std::optional<CpuTimes> total;  // the "cpu" line
  struct Cpu {
    std::string number;  // "0" for the line "cpu0"
    CpuTimes times;
  };
  std::vector<Cpu> cpus;                     // the "cpuN" lines in file order
  std::optional<uint64_t> context_switches;  // "ctxt"
  std::optional<uint64_t> procs_running;     // "procs_running"
};
ProcStat ParseProcStat(std::string_view text);

// The number after `key` on the line that begins with `key` followed by ':' (/proc/meminfo,
// "MemAvailable:  123 kB"; the unit is not read) or by white space (/proc/vmstat, "pgmajfault
// 42").
std::optional<uint64_t> ProcKeyValue(std::string_view text, std::string_view key);

// /proc/uptime: the seconds since boot, in hundredths.
std::optional<uint64_t> ParseUptimeCentiseconds(std::string_view text);

// /proc/loadavg: the number of scheduling entities (threads) on the system, the number after
// the '/' of the fourth field.
std::optional<uint64_t> ParseLoadavgThreads(std::string_view text);

// /proc/net/dev.
struct NetDevice {
  std::string name;
  uint64_t received_bytes = 0;
  uint64_t sent_bytes = 0;
};
std::vector<NetDevice> ParseNetDev(std::string_view text);

// /proc/mounts: the mount points of file systems that hold files (kernel pseudo file systems such
// as proc, sysfs or cgroup are left out), with the escapes \040 and kin decoded, in file order,
// each once.
std::vector<std::string> ParseMountPoints(std::string_view text);

}  // namespace orvex
