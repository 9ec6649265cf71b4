/*
 * Tests PerfQuery against a PerfFixture whose /proc files and disk space each test sets, so every
 * counter value can be worked out by hand. SetUp writes the fixed files and minute 0 of the moving
 * ones. A test then adds counters and collects; for counters that need two samples it calls
 * WriteMinute with a later minute and collects again. The last two tests use RootedPerfSource
 * directly: one checks its limits on files and folders, the other reads the running system.
 */
#include "platform/perf/perf_query.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>

#include "platform/perf/perf_testing.h"

namespace orvex {
namespace {

constexpr uint64_t kMB = 1024 * 1024;

class PerfQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.Write("/proc/meminfo",
                   "MemTotal: 16000000 kB\nMemAvailable: 2048000 kB\nCommitted_AS: 4000000 kB\n");
    fixture_.Write("/proc/loadavg", "0.10 0.20 0.30 3/321 999\n");
    fixture_.Write("/proc/mounts",
                   "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/sdb1 /data xfs rw 0 0\n");
    fixture_.source()->SetSpace("/", {1000 * kMB, 250 * kMB});
    fixture_.source()->SetSpace("/data", {3 * kMB, 2 * kMB});
    // Only the three all-digit names count as processes, so System\Processes reads 3.
    for (const char* entry : {"1", "22", "333", "self", "sys"}) fixture_.AddProcEntry(entry);
    WriteMinute(0);
  }

  // The moving figures `minute` minutes after the first sample. Every minute each CPU spends
  // 1000 ticks: 300 user, 100 nice, 100 system, 200 idle, 50 iowait, 50 irq and 200 softirq
  // (the "cpu" line counts two CPUs); the system makes 6000 context switches, 300 major faults
  // and swaps out 300 pages; eth0 receives 60000 and sends 120000 bytes.
  void WriteMinute(uint64_t minute) {
    const uint64_t m = minute;
    const auto cpu = [&](const std::string& label, uint64_t scale) {
      return label + " " + std::to_string(1000 + 300 * m * scale) + " " +
             std::to_string(100 * m * scale) + " " + std::to_string(100 * m * scale) + " " +
             std::to_string(5000 + 200 * m * scale) + " " + std::to_string(50 * m * scale) + " " +
             std::to_string(50 * m * scale) + " " + std::to_string(200 * m * scale) + " 0 0 0\n";
    };
    // The label "cpu " plus the separating blank gives "cpu  " with two blanks, as on the real
    // system. That line counts two CPUs, hence scale 2.
    fixture_.Write("/proc/stat", cpu("cpu ", 2) + cpu("cpu0", 1) + cpu("cpu1", 1) + "ctxt " +
                                     std::to_string(100000 + 6000 * m) + "\nprocs_running 4\n");
    // Up time grows by 60 seconds a minute, 6000 hundredths, which is the change of base behind
    // every rate below.
    fixture_.Write("/proc/uptime", std::to_string(1000 + 60 * m) + ".25 500.00\n");
    fixture_.Write("/proc/net/dev",
                   "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n"
                   "  eth0: " +
                       std::to_string(1000000 + 60000 * m) + " 0 0 0 0 0 0 0 " +
                       std::to_string(2000000 + 120000 * m) +
                       " 0 0 0 0 0 0 0\n"
                       "    lo: 5 0 0 0 0 0 0 0 5 0 0 0 0 0 0 0\n");
    fixture_.Write("/proc/vmstat", "pgmajfault " + std::to_string(700 + 300 * m) +
                                       "\npswpin 1\npswpout " + std::to_string(20 + 300 * m) +
                                       "\n");
  }

  PerfCounterHandle Add(const std::string& path) {
    auto handle = query_->AddCounter(path);
    EXPECT_TRUE(handle.ok()) << path << ": " << handle.status().message();
    // 0 is never a handle, so a failed add leaves a handle that reads no value.
    return handle.ok() ? handle.value() : 0;
  }
  // The counter's value, or INT_MIN + 1 when it has none (no test value is that).
  int64_t Value(PerfCounterHandle handle) const {
    auto value = query_->FormattedLong(handle);
    return value.ok() ? value.value() : kNoValue;
  }

  static constexpr int64_t kNoValue = INT64_MIN;
  PerfFixture fixture_;
  std::shared_ptr<PerfQuery> query_ = fixture_.NewQuery("TESTHOST");
};

TEST_F(PerfQueryTest, InstantCountersReadExactValuesFromOneCollection) {
  // MemAvailable 2048000 kB is 2000 MB and 2097152000 bytes. Committed_AS 4000000 kB is 4096000000
  // bytes. The 3/321 in loadavg gives 321 threads, and up time 1000.25 s reads 1000. On disk, /
  // has 250 of 1000 MB free and /data has 2 of 3 MB.
  const struct {
    const char* path;
    int64_t value;
  } cases[] = {
      {"\\\\TESTHOST\\Memory\\Available MBytes", 2000},
      {"\\\\TESTHOST\\Memory\\Available Bytes", 2097152000},
      // 4096000000 bytes does not fit a 32-bit value and reads as the largest one.
      {"\\\\TESTHOST\\Memory\\Committed Bytes", INT32_MAX},
      {"\\\\TESTHOST\\System\\Processes", 3},
      {"\\\\TESTHOST\\System\\Threads", 321},
      {"\\\\TESTHOST\\System\\Processor Queue Length", 4},
      {"\\\\TESTHOST\\System\\System Up Time", 1000},
      {"\\\\TESTHOST\\LogicalDisk(/)\\% Free Space", 25},
      {"\\\\TESTHOST\\LogicalDisk(/)\\Free Megabytes", 250},
      {"\\\\TESTHOST\\LogicalDisk(/data)\\% Free Space", 66},  // 66.67 truncated
      // One leading backslash: no computer, and an object name holding a backslash.
      {"\\TESTHOST\\Memory\\Available MBytes", kNoValue},
  };
  std::vector<PerfCounterHandle> handles;
  for (const auto& c : cases) {
    auto handle = query_->AddCounter(c.path);
    handles.push_back(handle.ok() ? handle.value() : 0);
    // Only the last path is refused; it keeps handle 0 and is expected to read kNoValue.
    EXPECT_EQ(handle.ok(), c.value != kNoValue) << c.path;
  }
  // Before any collection no counter has a sample, instant counters included.
  for (PerfCounterHandle handle : handles) EXPECT_EQ(Value(handle), kNoValue);
  query_->Collect();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Value(handles[i]), cases[i].value) << cases[i].path;
  }
}

TEST_F(PerfQueryTest, RatesAndTimePercentagesNeedTwoCollections) {
  // From minute 0 to minute 1 each CPU spends 1000 ticks. The expected percentages split them as
  // 400 (user, nice), 350 (system, irq, softirq) and 250 (idle, iowait), with busy being the other
  // 750. Rates divide by 60 s: 6000 switches give 100, and 300 faults plus 300 pages swapped out
  // give 10. eth0's 60000 and 120000 bytes give 1000 and 2000, and lo does not change, so it reads
  // 0.
  const struct {
    const char* path;
    int64_t value;
  } cases[] = {
      {"\\\\TESTHOST\\Processor(_Total)\\% Processor Time", 75},
      {"\\\\TESTHOST\\Processor(_Total)\\% User Time", 40},
      {"\\\\TESTHOST\\Processor(_Total)\\% Privileged Time", 35},
      {"\\\\TESTHOST\\Processor(_Total)\\% Idle Time", 25},
      {"\\\\TESTHOST\\Processor(1)\\% Processor Time", 75},
      {"\\\\TESTHOST\\System\\Context Switches/sec", 100},
      {"\\\\TESTHOST\\Memory\\Pages/sec", 10},
      {"\\\\TESTHOST\\Network Interface(eth0)\\Bytes Received/sec", 1000},
      {"\\\\TESTHOST\\Network Interface(eth0)\\Bytes Sent/sec", 2000},
      {"\\\\TESTHOST\\Network Interface(eth0)\\Bytes Total/sec", 3000},
      {"\\\\TESTHOST\\Network Interface(lo)\\Bytes Total/sec", 0},
  };
  std::vector<PerfCounterHandle> handles;
  for (const auto& c : cases) handles.push_back(Add(c.path));
  query_->Collect();
  // One collection gives only a current sample, so no rate or percentage of elapsed time has a
  // value yet.
  for (PerfCounterHandle handle : handles) EXPECT_EQ(Value(handle), kNoValue);
  WriteMinute(1);
  query_->Collect();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Value(handles[i]), cases[i].value) << cases[i].path;
  }
}

TEST_F(PerfQueryTest, ACounterAddedLaterNeedsTwoCollectionsOfItsOwn) {
  const PerfCounterHandle early = Add("\\\\TESTHOST\\System\\Context Switches/sec");
  query_->Collect();
  WriteMinute(1);
  // This counter is added after the first collection, so the next collection gives it only a
  // current sample. By then early already holds minute 0 and minute 1.
  const PerfCounterHandle late = Add("\\\\TESTHOST\\System\\Context Switches/sec");
  query_->Collect();
  EXPECT_EQ(Value(early), 100);
  EXPECT_EQ(Value(late), kNoValue);
  WriteMinute(2);
  query_->Collect();
  // Minute 1 to minute 2 is again 6000 switches in 60 s.
  EXPECT_EQ(Value(late), 100);
}

TEST_F(PerfQueryTest, NoValueWhenTimeStandsStillATotalGoesDownOrAnInstanceIsMissing) {
  const PerfCounterHandle rate = Add("\\\\TESTHOST\\Network Interface(eth0)\\Bytes Received/sec");
  const PerfCounterHandle missing = Add("\\\\TESTHOST\\Network Interface(wlan0)\\Bytes Sent/sec");
  const PerfCounterHandle disk = Add("\\\\TESTHOST\\LogicalDisk(/backup)\\Free Megabytes");
  query_->Collect();
  // Both samples share up time 100025 hundredths, so the base does not change and the rate has no
  // value.
  query_->Collect();  // the same up time twice
  EXPECT_EQ(Value(rate), kNoValue);
  WriteMinute(1);
  query_->Collect();
  // The second and third collections span minute 0 to minute 1: 60000 bytes in 60 s.
  EXPECT_EQ(Value(rate), 1000);
  // The two "h" lines hold no colon and are skipped. eth0's received count drops from 1060000 to 5
  // while up time rises.
  fixture_.Write("/proc/net/dev", "h\nh\n  eth0: 5 0 0 0 0 0 0 0 5 0 0 0 0 0 0 0\n");
  fixture_.Write("/proc/uptime", "9999.00 1.00\n");
  query_->Collect();  // the device was reset
  EXPECT_EQ(Value(rate), kNoValue);
  // wlan0 is not in /proc/net/dev and /backup is not mounted, yet both counters were accepted,
  // because the instance is only looked for at collection.
  EXPECT_EQ(Value(missing), kNoValue);
  EXPECT_EQ(Value(disk), kNoValue);
  // The disk appears once it is mounted.
  fixture_.Write("/proc/mounts", "/dev/sdc1 /backup ext4 rw 0 0\n");
  fixture_.source()->SetSpace("/backup", {10 * kMB, 7 * kMB});
  query_->Collect();
  // Free Megabytes is an instant counter, so one collection is enough to read 7 MB available.
  EXPECT_EQ(Value(disk), 7);
}

TEST_F(PerfQueryTest, AddCounterRefusesWhatDoesNotNameACounterOfThisComputer) {
  const char* refused[] = {
      "\\\\OTHERHOST\\Memory\\Available Bytes",
      "\\\\TESTHOST\\Memroy\\Available Bytes",
      "\\\\TESTHOST\\Memory\\Available Beans",
      "\\\\TESTHOST\\Memory(0)\\Available Bytes",          // no instances
      "\\\\TESTHOST\\Processor\\% Processor Time",         // needs one
      "\\\\TESTHOST\\Processor(_Total)\\Available Bytes",  // another object's counter
      "Memory\\Available Bytes",
      "",
  };
  for (const char* path : refused) EXPECT_FALSE(query_->AddCounter(path).ok()) << path;
  // Refused paths take no handle and add no counter.
  EXPECT_EQ(query_->counter_count(), 0u);
  // Names of computers, objects and counters are compared without regard to case.
  EXPECT_TRUE(query_->AddCounter("\\\\testhost\\PROCESSOR(_Total)\\% processor time").ok());
  // With one leading backslash no computer is named and the object is System, so this path is
  // accepted.
  EXPECT_TRUE(query_->AddCounter("\\System\\Processes").ok());
}

TEST_F(PerfQueryTest, RemovedCountersHaveNoValueAndAreRemovedOnce) {
  const PerfCounterHandle handle = Add("\\\\TESTHOST\\System\\Processes");
  query_->Collect();
  EXPECT_EQ(Value(handle), 3);
  auto explain = query_->ExplainText(handle);
  ASSERT_TRUE(explain.ok());
  EXPECT_NE(explain.value().find("number of processes"), std::string::npos);
  EXPECT_TRUE(query_->RemoveCounter(handle));
  // The second removal finds nothing.
  EXPECT_FALSE(query_->RemoveCounter(handle));
  EXPECT_FALSE(query_->FormattedLong(handle).ok());
  EXPECT_FALSE(query_->ExplainText(handle).ok());
  // AddCounter never hands out 0.
  EXPECT_FALSE(query_->RemoveCounter(0));
}

TEST_F(PerfQueryTest, ObjectItemsListCountersAndCurrentInstances) {
  EXPECT_EQ(PerfQuery::ObjectNames(),
            (std::vector<std::string>{"Processor", "Memory", "System", "LogicalDisk",
                                      "Network Interface"}));
  // Lowercase "processor" still finds the object; its instances are cpu0 and cpu1 in file order,
  // then _Total.
  auto processor = query_->ObjectItems("processor");
  ASSERT_TRUE(processor.ok());
  EXPECT_EQ(processor->counters, (std::vector<std::string>{"% Processor Time", "% User Time",
                                                           "% Privileged Time", "% Idle Time"}));
  EXPECT_EQ(processor->instances, (std::vector<std::string>{"0", "1", "_Total"}));
  auto disks = query_->ObjectItems("LogicalDisk");
  ASSERT_TRUE(disks.ok());
  // The proc mount is a pseudo file system and is left out.
  EXPECT_EQ(disks->instances, (std::vector<std::string>{"/", "/data"}));
  auto memory = query_->ObjectItems("Memory");
  ASSERT_TRUE(memory.ok());
  EXPECT_EQ(memory->counters.size(), 4u);
  EXPECT_TRUE(memory->instances.empty());
  EXPECT_FALSE(query_->ObjectItems("Paging File").ok());
  // Every counter explains itself.
  for (const PerfCounterInfo& counter : PerfCounters()) EXPECT_FALSE(counter.explain.empty());
}

TEST(RootedPerfSourceTest, ReadsAreBoundedAndNeverBlock) {
  PerfFixture fixture;
  RootedPerfSource source(fixture.root());
  // One byte over the limit fails, while exactly the limit is read.
  fixture.Write("/proc/big", std::string(kMaxPerfFileSize + 1, 'x'));
  EXPECT_FALSE(source.ReadFile("/proc/big").ok());
  fixture.Write("/proc/fits", std::string(kMaxPerfFileSize, 'x'));
  EXPECT_TRUE(source.ReadFile("/proc/fits").ok());
  EXPECT_FALSE(source.ReadFile("/proc/absent").ok());
  EXPECT_FALSE(source.ReadFile("/proc").ok());  // a folder
  ASSERT_EQ(mkfifo((fixture.root() + "/proc/fifo").c_str(), 0600), 0);
  // A FIFO opens without blocking because of O_NONBLOCK, and is then refused as not a regular
  // file.
  EXPECT_FALSE(source.ReadFile("/proc/fifo").ok());
  EXPECT_FALSE(source.CountNumericEntries("/absent").ok());
}

// The running system answers the counters that need one collection.
TEST(RootedPerfSourceTest, TheRunningSystemHasProcessesAndAnUpTime) {
  PerfQuery query(std::make_shared<RootedPerfSource>(), "HOST");
  auto processes = query.AddCounter("\\\\HOST\\System\\Processes");
  auto up_time = query.AddCounter("\\\\HOST\\System\\System Up Time");
  ASSERT_TRUE(processes.ok() && up_time.ok());
  query.Collect();
  auto count = query.FormattedLong(processes.value());
  ASSERT_TRUE(count.ok()) << count.status().message();
  // The counts come from the live system, so only a lower bound is checked.
  EXPECT_GT(count.value(), 0);
  auto seconds = query.FormattedLong(up_time.value());
  ASSERT_TRUE(seconds.ok());
  EXPECT_GT(seconds.value(), 0);
}

}  // namespace
}  // namespace orvex
