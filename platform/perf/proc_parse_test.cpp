/*
 * Checks each /proc decoder against sample text in the kernel's formats, including malformed lines
 * that must be skipped, negative or overflowing numbers and absent keys. It then feeds all six
 * decoders random short texts to show that no input crashes or hangs them.
 */
#include "platform/perf/proc_parse.h"

#include <gtest/gtest.h>

#include <random>

namespace orvex {
namespace {

TEST(ProcParseTest, ProcStatReadsCpuLinesAndCounters) {
  const ProcStat stat = ParseProcStat(
      "cpu  100 20 30 400 50 6 7 8 9 10\n"
      "cpu0 60 10 20 200 25 3 4 4 9 10\n"
      "cpu1 40 10 10 200 25 3 3 4\n"
      "cpu2 1 2 3\n"    // too short: skipped
      "cpu3 1 2 x 4\n"  // not a number: skipped
      "cpuX 1 2 3 4\n"  // not a CPU number: skipped
      "intr 12345 1 2 3 4 5\n"
      "ctxt 987654\n"
      "btime 1700000000\n"
      "processes 4242\n"
      "procs_running 3\n"
      "procs_blocked 0\n");
  ASSERT_TRUE(stat.total.has_value());
  EXPECT_EQ(*stat.total, (CpuTimes{100, 20, 30, 400, 50, 6, 7, 8}));
  // Only the first eight numbers of the ten are kept. So Total is 100+20+30+400+50+6+7+8 = 621,
  // Idle is 400+50 = 450, User is 100+20 = 120 and Privileged is 30+6+7 = 43.
  EXPECT_EQ(stat.total->Total(), 621u);
  EXPECT_EQ(stat.total->Idle(), 450u);
  EXPECT_EQ(stat.total->User(), 120u);
  EXPECT_EQ(stat.total->Privileged(), 43u);
  // cpu2 has fewer than four numbers, cpu3 holds a non-digit and cpuX has no CPU number, so only
  // cpu0 and cpu1 remain.
  ASSERT_EQ(stat.cpus.size(), 2u);
  EXPECT_EQ(stat.cpus[0].number, "0");
  EXPECT_EQ(stat.cpus[1].number, "1");
  EXPECT_EQ(stat.cpus[1].times, (CpuTimes{40, 10, 10, 200, 25, 3, 3, 4}));
  EXPECT_EQ(stat.context_switches, 987654u);
  EXPECT_EQ(stat.procs_running, 3u);

  // An old kernel's line with the four first states only.
  EXPECT_EQ(ParseProcStat("cpu 1 2 3 4").total, (CpuTimes{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_FALSE(ParseProcStat("").total.has_value());
  // A minus sign, or a value past 2^64-1, leaves the counter unset rather than wrapping.
  EXPECT_FALSE(ParseProcStat("ctxt -5\n").context_switches.has_value());
  EXPECT_FALSE(ParseProcStat("ctxt 99999999999999999999999\n").context_switches.has_value());
}

TEST(ProcParseTest, KeyValuesOfMeminfoAndVmstat) {
  const std::string meminfo =
      "MemTotal:       16314000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailableX:        1 kB\n"
      "MemAvailable:    8000000 kB\n"
      "Committed_AS:   12345678 kB\n";
  // The key must be followed by ':' or white space, so the earlier MemAvailableX line is passed
  // over and the prefix MemTot matches nothing.
  EXPECT_EQ(ProcKeyValue(meminfo, "MemAvailable"), 8000000u);
  EXPECT_EQ(ProcKeyValue(meminfo, "Committed_AS"), 12345678u);
  EXPECT_EQ(ProcKeyValue(meminfo, "MemTot"), std::nullopt);
  EXPECT_EQ(ProcKeyValue(meminfo, "SwapTotal"), std::nullopt);
  EXPECT_EQ(ProcKeyValue(meminfo, ""), std::nullopt);
  const std::string vmstat = "pgmajfault 77\npswpin 5\npswpout 11\n";
  EXPECT_EQ(ProcKeyValue(vmstat, "pgmajfault"), 77u);
  EXPECT_EQ(ProcKeyValue(vmstat, "pswpout"), 11u);
  EXPECT_EQ(ProcKeyValue("pswpout\n", "pswpout"), std::nullopt);
  EXPECT_EQ(ProcKeyValue("pswpout   \n", "pswpout"), std::nullopt);
}

TEST(ProcParseTest, UptimeAndLoadavg) {
  // 12.5 reads as 1250 hundredths and a bare 7 as 700, but a dot with no digits after it is
  // refused. 184467440737095516.15 is exactly 2^64-1 hundredths, and 184467440737095517.00 is past
  // it.
  const struct {
    const char* text;
    std::optional<uint64_t> centiseconds;
  } uptimes[] = {
      {"350735.47 234388.90\n", 35073547},
      {"12.5 3.0", 1250},
      {"7", 700},
      {"7.", std::nullopt},
      {"7.x", std::nullopt},
      {"-1.00 1", std::nullopt},
      {"", std::nullopt},
      {"999999999999999999999.00", std::nullopt},
      {"184467440737095516.15", 18446744073709551615u},  // the largest that fits
      {"184467440737095517.00", std::nullopt},
  };
  for (const auto& c : uptimes) {
    EXPECT_EQ(ParseUptimeCentiseconds(c.text), c.centiseconds) << c.text;
  }
  // 812 is the number after '/' in the fourth field. A field without '/', one with nothing after
  // it, or a line with fewer fields gives none.
  EXPECT_EQ(ParseLoadavgThreads("0.52 0.58 0.59 2/812 123456\n"), 812u);
  EXPECT_EQ(ParseLoadavgThreads("0.52 0.58 0.59 2812 123456\n"), std::nullopt);
  EXPECT_EQ(ParseLoadavgThreads("0.52 0.58\n"), std::nullopt);
  EXPECT_EQ(ParseLoadavgThreads("0.52 0.58 0.59 2/ 1\n"), std::nullopt);
}

TEST(ProcParseTest, NetDevReadsBytesOfEachDevice) {
  const auto devices = ParseNetDev(
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo: 1000 10 0 0 0 0 0 0 1000 10 0 0 0 0 0 0\n"
      "  eth0:123456 100 0 0 0 0 0 0 654321 90 0 0 0 0 0 0\n"
      " short: 1 2 3\n"
      "   bad: x 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n");
  // The two header lines, the short line and the x line are skipped. Received bytes are the first
  // number after the colon and sent bytes the ninth, even with no space after the colon as in
  // eth0.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "lo");
  EXPECT_EQ(devices[0].received_bytes, 1000u);
  EXPECT_EQ(devices[1].name, "eth0");
  EXPECT_EQ(devices[1].received_bytes, 123456u);
  EXPECT_EQ(devices[1].sent_bytes, 654321u);
}

TEST(ProcParseTest, MountPointsLeaveOutPseudoFileSystemsAndDecodeEscapes) {
  const auto mounts = ParseMountPoints(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\n"
      "/dev/sdb2 /mnt/odd\\9 xfs rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n"  // mounted over: listed once
      "none relative ext4 rw 0 0\n"
      "short\n");
  // proc, sysfs and cgroup2 go but tmpfs stays. \040 becomes a space while \9 stays as written.
  // The repeated /, the relative path and the one-field line are dropped.
  EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/run", "/mnt/my disk", "/mnt/odd\\9"}));
}

// The decoders take any bytes without crashing or running away.
TEST(ProcParseTest, RandomBytesAreHarmless) {
  // The fixed seed makes every run draw the same texts, so a failure can be repeated.
  std::mt19937 random(77);
  const std::string alphabet = "cpu0123456789 :/\\\n.-xctl_";
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 64, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    (void)ParseProcStat(text);
    (void)ProcKeyValue(text, "ctxt");
    (void)ParseUptimeCentiseconds(text);
    (void)ParseLoadavgThreads(text);
    (void)ParseNetDev(text);
    (void)ParseMountPoints(text);
  }
}

}  // namespace
}  // namespace orvex
