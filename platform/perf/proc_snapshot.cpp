/*
 * Implements the snapshot's lazy reads. Text caches each file's text by path, and every accessor
 * decodes from that text. stat, net_devices and mount_points also keep their decoded result, so
 * repeated calls cost neither a read nor a parse.
 */
#include "platform/perf/proc_snapshot.h"

namespace orvex {

const std::string& ProcSnapshot::Text(const std::string& path) {
  auto found = texts_.find(path);
  if (found != texts_.end()) return found->second;
  auto text = source_.ReadFile(path);
  // A failed read is stored as empty text, so it is not retried and decodes as absent. The
  // returned reference stays valid because std::map never moves its elements.
  return texts_.emplace(path, text.ok() ? std::move(text.value()) : std::string()).first->second;
}

const ProcStat& ProcSnapshot::stat() {
  if (!stat_) stat_ = ParseProcStat(Text("/proc/stat"));
  return *stat_;
}

std::optional<uint64_t> ProcSnapshot::meminfo_kb(std::string_view key) {
  return ProcKeyValue(Text("/proc/meminfo"), key);
}

std::optional<uint64_t> ProcSnapshot::vmstat(std::string_view key) {
  return ProcKeyValue(Text("/proc/vmstat"), key);
}

std::optional<uint64_t> ProcSnapshot::uptime_centiseconds() {
  return ParseUptimeCentiseconds(Text("/proc/uptime"));
}

std::optional<uint64_t> ProcSnapshot::threads() {
  return ParseLoadavgThreads(Text("/proc/loadavg"));
}

std::optional<uint64_t> ProcSnapshot::processes() {
  // The outer optional records that the count was tried, so a failed count is remembered as
  // nullopt instead of being retried.
  if (!processes_) {
    auto count = source_.CountNumericEntries("/proc");
    processes_ = count.ok() ? std::optional<uint64_t>(count.value()) : std::nullopt;
  }
  return *processes_;
}

const std::vector<NetDevice>& ProcSnapshot::net_devices() {
  if (!net_devices_) net_devices_ = ParseNetDev(Text("/proc/net/dev"));
  return *net_devices_;
}

const std::vector<std::string>& ProcSnapshot::mount_points() {
  if (!mount_points_) mount_points_ = ParseMountPoints(Text("/proc/mounts"));
  return *mount_points_;
}

std::optional<FileSystemSpace> ProcSnapshot::space(const std::string& mount_point) {
  auto found = spaces_.find(mount_point);
  if (found != spaces_.end()) return found->second;
  auto space = source_.Space(mount_point);
  std::optional<FileSystemSpace> value;
  if (space.ok()) value = space.value();
  // A failed lookup is cached as nullopt as well.
  spaces_.emplace(mount_point, value);
  return value;
}

}  // namespace orvex
