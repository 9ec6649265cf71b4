// Damaged logs: validation, the restart that keeps the intact records, reads and purges of a
// log damaged under the running service, and purges cut off by a crash.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "log/server_log.h"
#include "log/server_log_testing.h"
#include "platform/process.h"

namespace orvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Overwrites 4 bytes in place with a little-endian int32, to forge a bad length or status inside
// an otherwise valid log.
void SetInt32(std::string& bytes, size_t at, int32_t v) { log_format::PutInt32(&bytes[at], v); }

// The aside name for the fixture's clock (2023-03-15 12:00:00 local time).
constexpr const char* kAsideSuffix = ".damaged-20230315120000";

// Per the layout in server_log_format.h, r1_ is 50 + 1 + 7 + 4 = 62 bytes and r2_ and r3_ are each
// 50 + 5 + 12 + 4 = 71 bytes, so o2_ = 62 and o3_ = 133; the damage offsets below are built from
// these.
class ServerLogDamageTest : public ServerLogTest {
 protected:
  // Three records; the second has a 4-byte name, so its N2 is at offset 42 + 5.
  const std::string r1_ = Record(45000.25, 1, 1, "", "pulsed");
  const std::string r2_ = Record(45000.5, 8, 2, "copy", "Job Running");
  const std::string r3_ = Record(45000.75, 8, 2, "copy", "Job Success");
  const std::string valid_ = r1_ + r2_ + r3_;
  const size_t o2_ = r1_.size();
  const size_t o3_ = r1_.size() + r2_.size();
};

TEST_F(ServerLogDamageTest, DamageIsFoundAndTheIntactRecordsAreKept) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    LogDamage kind;
    int64_t intact_records;
  };
  const size_t o2 = o2_, o3 = o3_;
  // Torn tails cut r3 short or make its length overrun the file, so r1 and r2 survive. Two stray
  // bytes are too few for a length, so that case is also torn and keeps all three records. Sixty
  // zeros read as length 0, which is below 50, so that case is corrupt. Setting r1's length to 66
  // still fits the file but no longer matches its fields, so nothing is kept. Offsets o2 + 47 and
  // o3 - 8 hit r2's N2 and N3, and o3 - 2 and o3 - 1 hit r2's tag.
  const Case cases[] = {
      {"cut inside the last record's length", [&](std::string& b) { b.resize(o3 + 2); },
       LogDamage::kTornTail, 2},
      {"cut inside the last record's fixed part", [&](std::string& b) { b.resize(o3 + 20); },
       LogDamage::kTornTail, 2},
      {"cut inside the last record's tag", [&](std::string& b) { b.pop_back(); },
       LogDamage::kTornTail, 2},
      {"length past the end of the file", [&](std::string& b) { SetInt32(b, o3, 0x7fffffff); },
       LogDamage::kTornTail, 2},
      {"a few stray bytes after the last record", [&](std::string& b) { b += "\x01\x02"; },
       LogDamage::kTornTail, 3},
      {"zeros after the last record", [&](std::string& b) { b += std::string(60, '\0'); },
       LogDamage::kCorrupt, 3},
      {"length 0", [&](std::string& b) { SetInt32(b, o2, 0); }, LogDamage::kCorrupt, 1},
      {"negative length", [&](std::string& b) { SetInt32(b, o2, -5); }, LogDamage::kCorrupt, 1},
      {"length below the fixed part", [&](std::string& b) { SetInt32(b, o2, 49); },
       LogDamage::kCorrupt, 1},
      {"length longer than the fields", [&](std::string& b) { SetInt32(b, 0, r1_.size() + 4); },
       LogDamage::kCorrupt, 0},
      {"bad tag", [&](std::string& b) { b[o3 - 2] = 'X'; }, LogDamage::kCorrupt, 1},
      {"tag without its NUL", [&](std::string& b) { b[o3 - 1] = 'S'; }, LogDamage::kCorrupt, 1},
      {"log time status", [&](std::string& b) { SetInt32(b, o3 + 12, 1); }, LogDamage::kCorrupt, 2},
      {"run time status", [&](std::string& b) { SetInt32(b, 24, 2); }, LogDamage::kCorrupt, 0},
      {"huge N1", [&](std::string& b) { SetInt32(b, 38, 0x7fffffff); }, LogDamage::kCorrupt, 0},
      {"negative N1", [&](std::string& b) { SetInt32(b, 38, -1); }, LogDamage::kCorrupt, 0},
      {"N2 past the record", [&](std::string& b) { SetInt32(b, o2 + 47, 1000); },
       LogDamage::kCorrupt, 1},
      {"huge N2", [&](std::string& b) { SetInt32(b, o2 + 47, 0x7ffffff0); }, LogDamage::kCorrupt,
       1},
      {"N3 is not 4", [&](std::string& b) { SetInt32(b, o3 - 8, 5); }, LogDamage::kCorrupt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = valid_;
    c.damage(damaged);
    // Maps the number of intact records to the byte offset where the first damaged record starts:
    // 0, 62, 133 or the whole file.
    const size_t intact_length = c.intact_records == 0   ? 0
                                 : c.intact_records == 1 ? o2
                                 : c.intact_records == 2 ? o3
                                                         : valid_.size();
    ASSERT_TRUE(WriteFile(log_path_, damaged));
    // Cleared per case, so the single warning expected below belongs to this case only.
    reports_.Clear();
    {
      auto log = MakeLog();
      const LogValidation v = log->ServerLogValidate();
      EXPECT_FALSE(v.valid);
      EXPECT_EQ(v.damage, c.kind);
      EXPECT_EQ(v.intact_records, c.intact_records);
      EXPECT_EQ(v.intact_length, intact_length);
      EXPECT_EQ(v.file_length, damaged.size());
      // Validation only inspects the file; reporting happens when ServerLogInit acts on the
      // damage.
      EXPECT_THAT(reports_.texts(), ::testing::IsEmpty()) << "damage is not a file error";

      // The restart keeps the whole damaged file under the aside name and rewrites the log as just
      // its intact prefix.
      ASSERT_TRUE(log->ServerLogInit());
      const std::string aside = log_path_ + kAsideSuffix;
      EXPECT_EQ(ReadFile(aside), damaged);
      EXPECT_EQ(LogBytes(), valid_.substr(0, intact_length));
      ASSERT_EQ(reports_.records().size(), 1u);
      EXPECT_EQ(reports_.records()[0].type, EventType::kWarning);
      EXPECT_THAT(reports_.texts()[0],
                  StartsWith(std::string(kRecreatingText) + "  The damaged log was kept as '" +
                             aside + "'; " + std::to_string(c.intact_records) +
                             " intact records were kept.  The first damaged record starts at "
                             "byte " +
                             std::to_string(intact_length) + " ("));
      // New records are appended after the kept prefix, so a full read returns the intact records
      // plus this one, which is the last.
      ASSERT_TRUE(log->ServerLogWrite(16, 9, 8, "q", 0, "new"));
      LogColumns out;
      EXPECT_EQ(log->ServerLogRead(0, 0, 0, 0, 0, out), c.intact_records + 1);
      EXPECT_EQ(out.messages.back(), "new");
      EXPECT_TRUE(log->ServerLogValidate().valid);
      // The scratch file used by the restart must not be left behind.
      EXPECT_FALSE(Exists(scratch_path_));
    }
    ::unlink((log_path_ + kAsideSuffix).c_str());
  }
}

// With the first aside name already taken, the restart picks the name with "-2" appended and
// leaves the older copy unchanged.
TEST_F(ServerLogDamageTest, DamagedLogsNeverOverwriteAnOlderCopy) {
  const std::string first = log_path_ + kAsideSuffix;
  ASSERT_TRUE(WriteFile(first, "older copy"));
  std::string damaged = valid_;
  // Dropping the last byte tears r3's tag, so r1 and r2 are the intact prefix.
  damaged.pop_back();
  ASSERT_TRUE(WriteFile(log_path_, damaged));
  auto log = MakeLog();
  ASSERT_TRUE(log->ServerLogInit());
  EXPECT_EQ(ReadFile(first), "older copy");
  EXPECT_EQ(ReadFile(first + "-2"), damaged);
  EXPECT_EQ(LogBytes(), r1_ + r2_);
}

TEST_F(ServerLogDamageTest, ValidLogsPassUnchanged) {
  // An empty file and a file of complete records both count as valid, and a restart leaves their
  // bytes unchanged and reports nothing.
  for (const std::string& contents : {std::string(), valid_}) {
    ASSERT_TRUE(WriteFile(log_path_, contents));
    auto log = MakeLog();
    const LogValidation v = log->ServerLogValidate();
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.damage, LogDamage::kNone);
    EXPECT_EQ(v.intact_length, contents.size());
    ASSERT_TRUE(log->ServerLogInit());
    EXPECT_EQ(LogBytes(), contents);
  }
  EXPECT_THAT(reports_.texts(), ::testing::IsEmpty());
}

// A missing log is reported as kMissing, not as damage: the restart creates it with only the
// recreating report and moves no aside copy.
TEST_F(ServerLogDamageTest, MissingLogIsNotDamage) {
  auto log = MakeLog();
  const LogValidation v = log->ServerLogValidate();
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(v.damage, LogDamage::kMissing);
  ASSERT_TRUE(log->ServerLogInit());
  EXPECT_FALSE(Exists(log_path_ + kAsideSuffix));
  EXPECT_THAT(reports_.texts(), ElementsAre(kRecreatingText));
}

TEST_F(ServerLogDamageTest, RecordsLargerThanOneReadBlock) {
  // Three MiB of message makes the middle record larger than one read block, so validation and
  // reading must handle records that span several reads.
  const std::string big(3 << 20, 'x');
  const std::string large = Record(45000.0, 8, 1, "big", big);
  ASSERT_TRUE(WriteFile(log_path_, r1_ + large + r2_));
  {
    auto log = MakeLog();
    EXPECT_TRUE(log->ServerLogValidate().valid);
    ASSERT_TRUE(log->ServerLogInit());
    LogColumns out;
    ASSERT_EQ(log->ServerLogRead(0, 0, 0, 0, 0, out), 3);
    EXPECT_EQ(out.messages[1], big);
  }
  // The same record with a wrong field length is found from its length fields alone.
  for (const size_t field : {size_t{38}, size_t{42 + 4}, large.size() - 8}) {
    std::string damaged = r1_ + large + r2_;
    SetInt32(damaged, o2_ + field, 7);
    ASSERT_TRUE(WriteFile(log_path_, damaged));
    const LogValidation v = MakeLog()->ServerLogValidate();
    EXPECT_EQ(v.damage, LogDamage::kCorrupt) << field;
    EXPECT_EQ(v.intact_length, o2_) << field;
  }
}

// The damage is added after ServerLogInit has accepted the log, so read and purge must detect it
// on their own.
TEST_F(ServerLogDamageTest, ReadAndPurgeRefuseALogDamagedWhileOpen) {
  ASSERT_TRUE(WriteFile(log_path_, valid_));
  auto log = MakeLog();
  ASSERT_TRUE(log->ServerLogInit());
  struct Case {
    std::string garbage;
    const char* purge_cause;
  };
  // Four bytes that declare length 3 are below the fixed part (corrupt). Five bytes that declare
  // length 64 run past the end of the file (torn). Each case gives a different purge cause.
  const Case cases[] = {
      {std::string("\x03\x00\x00\x00", 4), "An unspecified error occurred."},   // length 3
      {std::string("\x40\x00\x00\x00\x00", 5), "The end of file was reached"},  // torn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.purge_cause);
    const std::string damaged = valid_ + c.garbage;
    ASSERT_TRUE(WriteFile(log_path_, damaged));
    reports_.Clear();
    LogColumns out;
    out.names = {"untouched"};
    // A read of a damaged log returns -1 with or without a requested count, leaves the caller's
    // columns as they were, and reports one read error each time.
    EXPECT_EQ(log->ServerLogRead(0, 0, 0, 0, 0, out), -1);
    EXPECT_EQ(log->ServerLogRead(0, 0, 10, 0, 0, out), -1);
    EXPECT_THAT(out.names, ElementsAre("untouched"));
    EXPECT_FALSE(log->ServerLogPurge(45000.6));
    EXPECT_EQ(LogBytes(), damaged) << "a failed purge leaves the log as it was";
    EXPECT_THAT(reports_.texts(),
                ElementsAre(kReadErrorText, kReadErrorText,
                            std::string("ServerLogPurge : Error reading from ServerLog in purge "
                                        "operation.  Error description: ServerLogPurge : ") +
                                c.purge_cause));
  }
}

// Random damage of every kind: validation always ends, and a restart always leaves a valid log
// that starts with the records before the damage.
TEST_F(ServerLogDamageTest, RandomDamageNeverBreaksValidationOrRestart) {
  // Twenty records of increasing time give the random damage below a log of several records to
  // hit.
  std::string many;
  for (int i = 0; i < 20; ++i) many += Record(45000.0 + i, 8, i, "job " + std::to_string(i), "m");
  std::mt19937 rng(20240601);
  for (int round = 0; round < 400; ++round) {
    std::string damaged = many;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // Each round overwrites 1 to 4 random bytes, and in about a third of rounds also truncates.
    // The flips come before the resize, so damaged.size() is never 0 when used as a modulus.
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    // The resize can reach 0 bytes, which gives an empty log that must validate as intact with no
    // records.
    if (rng() % 3 == 0) damaged.resize(rng() % damaged.size());
    ASSERT_TRUE(WriteFile(log_path_, damaged));
    auto log = MakeLog();
    const LogValidation v = log->ServerLogValidate();
    // The only check on every round is that validation returns and never claims more intact bytes
    // than the file holds.
    ASSERT_LE(v.intact_length, damaged.size());
    // A restart syncs several files; every 16th round is enough to cover it.
    if (round % 16 != 0) continue;
    ASSERT_TRUE(log->ServerLogInit()) << round;
    // After a restart, the log is exactly the validated prefix, and a full read returns exactly
    // the validated record count.
    ASSERT_EQ(LogBytes(), damaged.substr(0, v.intact_length)) << round;
    LogColumns out;
    ASSERT_EQ(log->ServerLogRead(0, 0, 0, 0, 0, out), v.intact_records) << round;
    // Releases the log before its aside copy is removed and the next round rewrites the file.
    log.reset();
    ::unlink((log_path_ + kAsideSuffix).c_str());
  }
}

// A purge killed at any moment leaves the old log or the purged one, complete.
TEST_F(ServerLogDamageTest, PurgeKilledAtAnyMomentLeavesOldOrPurgedLog) {
  // Times run from 45000.0 in steps of 1/100000 day. Record 100000 is the first at exactly
  // 45001.0, so purging at kCutoff keeps the second half.
  constexpr int kRecords = 200000;
  constexpr double kCutoff = 45001.0;
  std::string old_log;
  old_log.reserve(kRecords * 64);
  size_t kept_from = 0;
  for (int i = 0; i < kRecords; ++i) {
    const double at = 45000.0 + 2.0 * i / kRecords;  // the second half is kept
    // The kept_from == 0 test works as a first-time check because record 0, at 45000.0, is before
    // the cutoff, so kept_from is still 0 until the cutoff is reached.
    if (at >= kCutoff && kept_from == 0) kept_from = old_log.size();
    old_log += Record(at, 8, i % 50, "Job " + std::to_string(i % 50), "Job Running");
  }
  const std::string purged = old_log.substr(kept_from);

  // Runs a purge in a child; kills it `kill_after` after it has opened the log (never when
  // nullopt). Returns how long the child ran from that moment.
  auto run_child = [&](std::optional<std::chrono::microseconds> kill_after) {
    // The child writes one byte once the log is open, so timing and any kill start only after
    // ServerLogInit. Exit code 2 means that byte or the open failed, and 1 means the purge failed.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    Result<ChildProcess> child = ForkFunction([&] {
      ::close(ready[0]);
      ServerLog log(log_path_, scratch_path_);
      const bool opened = log.ServerLogInit();
      const char byte = 'r';
      if (::write(ready[1], &byte, 1) != 1 || !opened) return 2;
      return log.ServerLogPurge(kCutoff) ? 0 : 1;
    });
    EXPECT_TRUE(child.ok()) << child.status().message();
    ::close(ready[1]);
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto started = std::chrono::steady_clock::now();
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      EXPECT_TRUE(child->Signal(SIGKILL).ok());
    }
    const std::optional<ChildExit> exit = child->Wait(std::chrono::milliseconds(-1));
    EXPECT_TRUE(exit.has_value());
    if (!kill_after) {
      EXPECT_EQ(exit->exit_code, 0);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 started);
  };

  ASSERT_TRUE(WriteFile(log_path_, old_log));
  // An unkilled purge measures the full duration and must leave exactly the records from kept_from
  // on.
  const auto purge_time = run_child(std::nullopt);
  ASSERT_EQ(LogBytes(), purged);

  std::mt19937 rng(7);
  int old_seen = 0, purged_seen = 0;
  for (int round = 0; round < 8; ++round) {
    ASSERT_TRUE(WriteFile(log_path_, old_log));
    ::unlink(scratch_path_.c_str());
    // The kill delay is drawn from 0 to 1.25 times the measured purge, so some kills land after
    // the purge has finished. For a 8000 us purge, delays reach 10000 us.
    const auto kill_after =
        std::chrono::microseconds(rng() % static_cast<uint64_t>(purge_time.count() * 5 / 4 + 1));
    run_child(kill_after);
    const std::string after = LogBytes();
    // Whatever moment the kill hits, the file must equal one of the two complete logs byte for
    // byte.
    ASSERT_TRUE(after == old_log || after == purged)
        << "killed after " << kill_after.count() << " us: log of " << after.size() << " bytes";
    (after == old_log ? old_seen : purged_seen)++;
    const LogValidation v = MakeLog()->ServerLogValidate();
    EXPECT_TRUE(v.valid);
  }
  std::printf("purge of %zu bytes took %lld us; killed purges left %d old and %d purged logs\n",
              old_log.size(), static_cast<long long>(purge_time.count()), old_seen, purged_seen);
}

}  // namespace
}  // namespace orvex::testing
