// One look at the system for one collection of counters: each /proc file is read and decoded at
// most once, on first use, so a collection with many counters costs one read per file and a
// collection that needs no disk figure never touches a file system. A figure that cannot be read
// is absent (nullopt or empty). Not thread-safe; lives for one collection or one enumeration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/perf/perf_source.h"
#include "platform/perf/proc_parse.h"

namespace orvex {

class ProcSnapshot {
 public:
  explicit ProcSnapshot(const PerfSource& source) : source_(source) {}

  const ProcStat& stat();
  // A value of /proc/meminfo in kB, or of /proc/vmstat.
  std::optional<uint64_t> meminfo_kb(std::string_view key);
  std::optional<uint64_t> vmstat(std::string_view key);
  std::optional<uint64_t> uptime_centiseconds();
  std::optional<uint64_t> threads();
  std::optional<uint64_t> processes();
  const std::vector<NetDevice>& net_devices();
  const std::vector<std::string>& mount_points();
  std::optional<FileSystemSpace> space(const std::string& mount_point);

 private:
  // The file's text, read once; empty when it cannot be read.
  const std::string& Text(const std::string& path);

  const PerfSource& source_;
  std::map<std::string, std::string> texts_;
  std::optional<ProcStat> stat_;
  std::optional<std::optional<uint64_t>> processes_;
  std::optional<std::vector<NetDevice>> net_devices_;
  std::optional<std::vector<std::string>> mount_points_;
  std::map<std::string, std::optional<FileSystemSpace>> spaces_;
};

}  // namespace orvex
