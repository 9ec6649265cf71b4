/*
 * Turns the text of /proc files into numbers and lists. ForEachLine walks the lines, Fields splits
 * a line on blanks up to a cap, and Number accepts only a whole unsigned decimal field. Each
 * public parser combines these helpers and skips or rejects malformed parts instead of failing.
 * Lists built from the system (CPUs, network devices, mount points) stop at kMaxProcEntries.
 */
#include "platform/perf/proc_parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

namespace orvex {
namespace {

constexpr std::string_view kBlanks = " \t";

// Calls `line` for each line of `text` (without its newline) until it returns false.
template <typename F>
void ForEachLine(std::string_view text, F line) {
  // A last line without a newline is still passed on, while a trailing newline ends the walk
  // without an empty call.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view current = text.substr(0, end);
    if (!line(current)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The blank-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line, size_t max_fields) {
  std::vector<std::string_view> fields;
  // Fields past max_fields are never split; for example, Fields("a b c", 2) gives "a" and "b".
  while (fields.size() < max_fields) {
    const size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const size_t end = line.find_first_of(kBlanks);
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return fields;
}

// A whole field as an unsigned decimal number.
std::optional<uint64_t> Number(std::string_view field) {
  uint64_t value = 0;
  const char* end = field.data() + field.size();
  auto [ptr, ec] = std::from_chars(field.data(), end, value);
  // Rejects a sign, trailing characters, an empty field and values beyond uint64_t.
  if (ec != std::errc() || ptr != end || field.empty()) return std::nullopt;
  return value;
}

std::optional<CpuTimes> ParseCpuFields(const std::vector<std::string_view>& fields) {
  // fields[0] is the "cpu" or "cpuN" label; user, nice, system and idle are always present,
  // the later states only on newer kernels.
  if (fields.size() < 5) return std::nullopt;
  std::array<uint64_t, 8> values{};
  // Up to eight states are read. States missing on older kernels stay 0, and any field that is not
  // a number drops the whole line.
  for (size_t i = 0; i < values.size() && i + 1 < fields.size(); ++i) {
    auto value = Number(fields[i + 1]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return CpuTimes{values[0], values[1], values[2], values[3],
                  values[4], values[5], values[6], values[7]};
}

bool IsPseudoFileSystem(std::string_view type) {
  static constexpr std::string_view kPseudo[] = {
      "autofs",     "binfmt_misc", "bpf",    "cgroup",   "cgroup2",  "configfs",
      "cpuset",     "debugfs",     "devpts", "devtmpfs", "efivarfs", "fusectl",
      "hugetlbfs",  "mqueue",      "nsfs",   "proc",     "pstore",   "rpc_pipefs",
      "securityfs", "selinuxfs",   "sysfs",  "tracefs",
  };
  // Any type not listed, such as ext4 or tmpfs, counts as holding files.
  return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

// A /proc/mounts field with its octal escapes (\040 space, \011 tab, \012 newline, \134
// backslash) decoded; any other backslash is kept as it is.
std::string DecodeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs a backslash and three more characters. \000 and codes above \377 are kept as
    // written; for example, /mnt/a\040b decodes to "/mnt/a b".
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        const int value = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
        if (value > 0 && value < 256) {
          out.push_back(static_cast<char>(value));
          i += 3;
          continue;
        }
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

ProcStat ParseProcStat(std::string_view text) {
  ProcStat stat;
  ForEachLine(text, [&](std::string_view line) {
    if (line.starts_with("cpu")) {
      const auto fields = Fields(line, 12);
      if (fields.empty()) return true;
      const std::string_view label = fields[0];
      // This is the text after "cpu": empty for the total line, a number for one CPU. A label such
      // as cpufoo matches neither case and is dropped.
      const std::string_view number = label.substr(3);
      auto times = ParseCpuFields(fields);
      if (!times) return true;
      if (number.empty()) {
        stat.total = *times;
      } else if (Number(number) && stat.cpus.size() < kMaxProcEntries) {
        stat.cpus.push_back({std::string(number), *times});
      }
      return true;
    }
    // Three fields are asked for so that any line with more than two fails the size check.
    const auto fields = Fields(line, 3);
    if (fields.size() == 2) {
      if (fields[0] == "ctxt") stat.context_switches = Number(fields[1]);
      if (fields[0] == "procs_running") stat.procs_running = Number(fields[1]);
    }
    return true;
  });
  return stat;
}

std::optional<uint64_t> ProcKeyValue(std::string_view text, std::string_view key) {
  std::optional<uint64_t> found;
  if (key.empty()) return found;
  ForEachLine(text, [&](std::string_view line) {
    // The key must be followed by a colon or a blank, so MemTotal does not match a MemTotalX line.
    if (!line.starts_with(key) || line.size() == key.size()) return true;
    const char after = line[key.size()];
    if (after != ':' && after != ' ' && after != '\t') return true;
    // For example, "MemAvailable: 2048000 kB" skips the colon and reads 2048000.
    const auto fields = Fields(line.substr(key.size() + (after == ':' ? 1 : 0)), 2);
    if (!fields.empty()) found = Number(fields[0]);
    // Only the first matching line counts, even when its value is not a number.
    return false;
  });
  return found;
}

std::optional<uint64_t> ParseUptimeCentiseconds(std::string_view text) {
  const auto fields = Fields(text.substr(0, text.find('\n')), 1);
  if (fields.empty()) return std::nullopt;
  const std::string_view field = fields[0];
  const size_t dot = field.find('.');
  auto seconds = Number(field.substr(0, dot));
  // The bound keeps seconds * 100 within range.
  if (!seconds || *seconds > UINT64_MAX / 100) return std::nullopt;
  uint64_t hundredths = 0;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = field.substr(dot + 1);
    // A dot with nothing after it is refused, as is any non-digit in the fraction.
    if (fraction.empty() || !Number(fraction)) return std::nullopt;
    // Only the first two digits count; "5" is fifty hundredths.
    hundredths = static_cast<uint64_t>(fraction[0] - '0') * 10;
    if (fraction.size() > 1) hundredths += static_cast<uint64_t>(fraction[1] - '0');
  }
  return *seconds * 100 + hundredths;
}

std::optional<uint64_t> ParseLoadavgThreads(std::string_view text) {
  const auto fields = Fields(text.substr(0, text.find('\n')), 5);
  if (fields.size() < 4) return std::nullopt;
  const size_t slash = fields[3].find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The fourth field is running/total; for example, 3/321 gives 321.
  return Number(fields[3].substr(slash + 1));
}

std::vector<NetDevice> ParseNetDev(std::string_view text) {
  std::vector<NetDevice> devices;
  ForEachLine(text, [&](std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;  // the two header lines
    const auto name_fields = Fields(line.substr(0, colon), 2);
    // The name before the colon must be a single field, so a name holding blanks skips the line.
    if (name_fields.size() != 1) return true;
    // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit: bytes ...
    const auto fields = Fields(line.substr(colon + 1), 17);
    if (fields.size() < 9) return true;
    auto received = Number(fields[0]);
    // fields[8] is the first transmit figure, the bytes sent. For example, "eth0: 1000000 0 0 0 0
    // 0 0 0 2000000" gives 1000000 received and 2000000 sent.
    auto sent = Number(fields[8]);
    if (!received || !sent) return true;
    devices.push_back({std::string(name_fields[0]), *received, *sent});
    return devices.size() < kMaxProcEntries;
  });
  return devices;
}

std::vector<std::string> ParseMountPoints(std::string_view text) {
  std::vector<std::string> mounts;
  std::unordered_set<std::string> seen;
  ForEachLine(text, [&](std::string_view line) {
    const auto fields = Fields(line, 4);
    // The fields are device, mount point and type; for example, "proc /proc proc" is dropped as a
    // pseudo file system.
    if (fields.size() < 3 || IsPseudoFileSystem(fields[2])) return true;
    std::string point = DecodeMountField(fields[1]);
    // Only absolute mount points are kept.
    if (point.empty() || point.front() != '/') return true;
    // A point mounted twice is listed once, at its first place.
    if (seen.insert(point).second) mounts.push_back(std::move(point));
    return mounts.size() < kMaxProcEntries;
  });
  return mounts;
}

}  // namespace orvex
