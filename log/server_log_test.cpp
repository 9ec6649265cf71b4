/*
 * Tests ServerLog through its public calls on files in a fresh folder, with a manual process clock
 * and captured event reports from ServerLogTest. They pin the record byte layout and the reads
 * with kind mask, ID, date range, requested count and visibility filter. They also cover purges,
 * refusals on closed or doubly opened logs, and queueing of writes while the lock is held,
 * including close on time-out. Concurrent writers and a reader must lose nothing and keep each
 * writer's order.
 */
#include "log/server_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "log/server_log_testing.h"
#include "test_support.h"

namespace orvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kNullPointerText =
    "ServerLogWrite : LogFile file pointer is NULL!  Unable to continue operation.";
constexpr const char* kQueueFullText =
    "Internal ServerLog Message Queue is full!  Please report this problem!";

// Renders each byte as two lowercase digits separated by spaces, so a layout mismatch shows byte
// by byte; "Hi" gives "48 69", and the unsigned char keeps 0xc3 as "c3".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads every record (no filter, all of them).
LogColumns ReadAll(ServerLog& log) {
  LogColumns out;
  // Mask, ID, count and both dates at 0 mean no filter; a negative result is a failure.
  EXPECT_GE(log.ServerLogRead(0, 0, 0, 0, 0, out), 0);
  return out;
}

TEST_F(ServerLogTest, RecordBytesFollowTheLayout) {
  auto log = OpenLog();
  // The log time comes from the process clock at the write, while the run time is an argument, so
  // the bytes hold 45000.5 and 45000.25.
  SetOle(45000.5);
  // An empty object name is stored as a lone NUL: N1 = 1.
  ASSERT_TRUE(log->ServerLogWrite(8, 3, 0x28, "", 45000.25, "Hi"));
  // Closing first makes the file hold everything written, including any queued record.
  log->ServerLogClose();
  // The 50 fixed bytes are the 38 bytes from the length through the flags plus the three 4-byte
  // text lengths.
  EXPECT_EQ(Hex(LogBytes()),
            "3a 00 00 00 "               // record length 58 = 50 + 1 + 3 + 4
            "00 00 00 00 10 f9 e5 40 "   // log time 45000.5
            "00 00 00 00 "               // log time status
            "00 00 00 00 08 f9 e5 40 "   // run time 45000.25
            "00 00 00 00 "               // run time status
            "08 00 "                     // kind: Job
            "03 00 00 00 "               // object ID
            "28 00 00 00 "               // flags: Status | StdoutAvailable
            "01 00 00 00 00 "            // N1 = 1, ""
            "03 00 00 00 48 69 00 "      // N2 = 3, "Hi"
            "04 00 00 00 47 41 50 00");  // N3 = 4, "GAP"
  // The same record is the example of the format's documentation.
  EXPECT_EQ(Hex(LogBytes()),
            Hex(testing::DocHexBytes(std::string(ORVEX_SOURCE_DIR) + "/docs/server-log.md",
                                     "Example: a job (kind 8, ID 3)")));
}

TEST_F(ServerLogTest, TextsAreStoredAsUtf8UpToTheirFirstNul) {
  auto log = OpenLog();
  // The name is 11 ASCII bytes plus two 2-byte UTF-8 characters and a "t": 16 bytes. The message's
  // printf-like characters must come back literally.
  ASSERT_TRUE(log->ServerLogWrite(1, 1, 4, "Sauvegarde \xc3\xa9t\xc3\xa9", 0, "100%s %d\n"));
  // A 7-byte string with an embedded NUL: only "cut" is stored.
  ASSERT_TRUE(log->ServerLogWrite(1, 1, 4, std::string("cut\0off", 7), 0, ""));
  const std::string bytes = LogBytes();
  // N1 counts UTF-8 bytes: 16 + NUL.
  EXPECT_EQ(log_format::GetInt32(bytes.data() + log_format::kNameLengthOffset), 17);
  const LogColumns all = ReadAll(*log);
  EXPECT_THAT(all.names, ElementsAre("Sauvegarde \xc3\xa9t\xc3\xa9", "cut"));
  EXPECT_THAT(all.messages, ElementsAre("100%s %d\n", ""));
}

TEST_F(ServerLogTest, WrittenRecordsReadBackFieldByField) {
  auto log = OpenLog();
  SetOle(45001.25);
  ASSERT_TRUE(log->ServerLogWrite(16, 7, 0x1, "Nightly", 45001.0, "Queue failed"));
  SetOle(45001.5);
  // A negative object ID and distinct flags must round-trip unchanged.
  ASSERT_TRUE(log->ServerLogWrite(8, -2, 0x24, "Backup", 45001.125, "Job Running"));
  LogColumns out;
  ASSERT_EQ(log->ServerLogRead(0, 0, 0, 0, 0, out), 2);
  EXPECT_THAT(out.log_times, ElementsAre(45001.25, 45001.5));
  EXPECT_THAT(out.run_times, ElementsAre(45001.0, 45001.125));
  EXPECT_THAT(out.kinds, ElementsAre(16, 8));
  EXPECT_THAT(out.object_ids, ElementsAre(7, -2));
  EXPECT_THAT(out.flags, ElementsAre(0x1, 0x24));
  EXPECT_THAT(out.names, ElementsAre("Nightly", "Backup"));
  EXPECT_THAT(out.messages, ElementsAre("Queue failed", "Job Running"));
}

TEST_F(ServerLogTest, ExistingLogIsKeptAndAppendedTo) {
  // Init over an existing valid log keeps its record and reports nothing.
  ASSERT_TRUE(WriteFile(log_path_, Record(45000.0, 8, 1, "a", "first")));
  auto log = MakeLog();
  ASSERT_TRUE(log->ServerLogInit());
  ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "a", 0, "second"));
  EXPECT_THAT(ReadAll(*log).messages, ElementsAre("first", "second"));
  EXPECT_THAT(reports_.texts(), IsEmpty());
}

TEST_F(ServerLogTest, MissingLogIsCreatedWithModeAndWarning) {
  // The mask is fixed so the created file's mode does not depend on the environment's umask.
  const mode_t old_mask = ::umask(022);
  auto log = MakeLog();
  ASSERT_TRUE(log->ServerLogInit());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(log_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 0);
  // A missing file gives exactly one report, a warning.
  ASSERT_EQ(reports_.records().size(), 1u);
  EXPECT_EQ(reports_.records()[0].type, EventType::kWarning);
  EXPECT_EQ(reports_.texts()[0], kRecreatingText);
}

TEST_F(ServerLogTest, InitFailsWhenTheLogCannotBeCreated) {
  // The folder does not exist, so Init reports the recreation first and then the failure to
  // create.
  auto log = std::make_unique<ServerLog>(dir_.File("no/such/folder/OrvexSvrLog.Dat"),
                                         dir_.File("no/such/folder/OrvexSvrLog.Temp"));
  EXPECT_FALSE(log->ServerLogInit());
  EXPECT_THAT(reports_.texts(),
              ElementsAre(kRecreatingText,
                          "ServerLogInit : Unable to create ServerLog.  Error description: The "
                          "file could not be located."));
}

TEST_F(ServerLogTest, SecondWriterOfTheSameLogIsRefused) {
  auto first = MakeLog();
  ASSERT_TRUE(first->ServerLogInit());
  // Cleared so only the second log's reports are checked.
  reports_.Clear();
  auto second = MakeLog();
  // A second ServerLog over the same file is refused by the lock the first one holds.
  EXPECT_FALSE(second->ServerLogInit());
  EXPECT_THAT(reports_.texts(),
              ElementsAre("ServerLogInit : Unable to create ServerLog.  Error description: There "
                          "was an attempt to lock a region that was already locked."));
}

// Records of several kinds and objects at increasing log times.
class ServerLogReadTest : public ServerLogTest {
 protected:
  // Six records at increasing log times: kinds 1, 8, 8, 16, 2, 8, with IDs repeating across kinds.
  void SetUp() override {
    log_ = OpenLog();
    struct Entry {
      double at;
      int16_t kind;
      int32_t id;
      const char* message;
    };
    for (const Entry& e : {Entry{45000.25, 1, 1, "event 1"}, Entry{45000.5, 8, 1, "job 1"},
                           Entry{45000.75, 8, 2, "job 2"}, Entry{45001.0, 16, 1, "queue 1"},
                           Entry{45001.25, 2, 5, "alert 5"}, Entry{45001.5, 8, 1, "job 1 again"}}) {
      SetOle(e.at);
      ASSERT_TRUE(log_->ServerLogWrite(e.kind, e.id, 8, "name", 0, e.message));
    }
  }

  std::vector<std::string> Messages(int16_t mask, int32_t id, int32_t requested, double from,
                                    double to) {
    LogColumns out;
    const int32_t n = log_->ServerLogRead(mask, id, requested, from, to, out);
    // The return value must equal the number of rows returned.
    EXPECT_EQ(n, static_cast<int32_t>(out.messages.size()));
    return out.messages;
  }

  std::unique_ptr<ServerLog> log_;
};

TEST_F(ServerLogReadTest, FiltersSelectRecordsInFileOrder) {
  struct Case {
    const char* what;
    int16_t mask;
    int32_t id;
    double from;
    double to;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> all = {"event 1", "job 1",   "job 2",
                                        "queue 1", "alert 5", "job 1 again"};
  // The mask is a set of kind bits (9 = 1 | 8), ID 0 means any, and both dates are inclusive; "all
  // filters" drops job 1 at 45000.5 since 45000.6 is later.
  const Case cases[] = {
      {"no filter", 0, 0, 0, 0, all},
      {"jobs", 8, 0, 0, 0, {"job 1", "job 2", "job 1 again"}},
      {"events and jobs", 9, 0, 0, 0, {"event 1", "job 1", "job 2", "job 1 again"}},
      {"one job", 8, 1, 0, 0, {"job 1", "job 1 again"}},
      {"ID 1 of any kind", 0, 1, 0, 0, {"event 1", "job 1", "queue 1", "job 1 again"}},
      {"kind without records", 4, 0, 0, 0, {}},
      {"from equal to a log time", 0, 0, 45001.0, 0, {"queue 1", "alert 5", "job 1 again"}},
      {"to equal to a log time", 0, 0, 0, 45000.5, {"event 1", "job 1"}},
      {"from and to equal", 0, 0, 45000.75, 45000.75, {"job 2"}},
      {"dates of 0 or less are no limit", 0, 0, -3, -1, all},
      {"all filters", 8, 1, 45000.6, 45001.5, {"job 1 again"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Messages(c.mask, c.id, 0, c.from, c.to), c.expected) << c.what;
  }
}

TEST_F(ServerLogReadTest, RequestedCountTakesTheOldestMatches) {
  EXPECT_THAT(Messages(0, 0, 2, 0, 0), ElementsAre("event 1", "job 1"));
  // The count applies after filtering: of the jobs, the two oldest.
  EXPECT_THAT(Messages(8, 0, 2, 0, 0), ElementsAre("job 1", "job 2"));
  EXPECT_THAT(Messages(0, 0, 100, 0, 0).size(), 6u);
  // Below 1 the count is added to the number of records in the log.
  EXPECT_THAT(Messages(0, 0, -4, 0, 0), ElementsAre("event 1", "job 1"));
  // 6 + (-6) = 0 asks for nothing, unlike a count of 0, which means all.
  EXPECT_THAT(Messages(0, 0, -6, 0, 0), IsEmpty());
}

TEST_F(ServerLogReadTest, CountBelowMinusTheRecordCountFails) {
  LogColumns out;
  out.messages = {"untouched"};
  // 6 + (-7) = -1: the read fails, reports, and leaves the outputs as they were.
  EXPECT_EQ(log_->ServerLogRead(0, 0, -7, 0, 0, out), -1);
  EXPECT_THAT(out.messages, ElementsAre("untouched"));
  EXPECT_THAT(reports_.texts(), ElementsAre("Insufficient memory to create ServerLog SAFEARRAYs"));
}

// Records a reader may not see are as good as absent: they are not returned, do not use up the
// requested count, and are not counted among the log's records by a count below 1.
TEST_F(ServerLogReadTest, HiddenRecordsAreAsIfTheLogDidNotHoldThem) {
  // Hides kind 8, leaving 3 visible records: -1 gives 3 - 1 = 2, -3 gives 0, and -4 gives -1, a
  // failure.
  const RecordFilter no_jobs = [](int16_t kind, int32_t) { return kind != 8; };
  const auto read = [&](int32_t requested) {
    LogColumns out;
    const int32_t n = log_->ServerLogRead(0, 0, requested, 0, 0, out, no_jobs);
    EXPECT_EQ(n, static_cast<int32_t>(out.messages.size()));
    return out.messages;
  };
  EXPECT_THAT(read(0), ElementsAre("event 1", "queue 1", "alert 5"));
  EXPECT_THAT(read(2), ElementsAre("event 1", "queue 1"));
  EXPECT_THAT(read(-1), ElementsAre("event 1", "queue 1"));
  EXPECT_THAT(read(-3), IsEmpty());
  LogColumns out;
  EXPECT_EQ(log_->ServerLogRead(0, 0, -4, 0, 0, out, no_jobs), -1);  // only 3 are visible
  EXPECT_EQ(log_->ServerLogRead(8, 0, 0, 0, 0, out, no_jobs), 0);
}

TEST_F(ServerLogReadTest, ManyRecordsReturnTheTenOldest) {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(log_->ServerLogWrite(8, 3, 8, "j", 0, "m" + std::to_string(i)));
  }
  EXPECT_THAT(Messages(8, 3, 10, 0, 0),
              ElementsAre("m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"));
  // 6 records from SetUp plus the 1000 written here.
  EXPECT_EQ(Messages(0, 0, 0, 0, 0).size(), 1006u);
}

// An empty log returns 0 without touching the outputs, whatever the count; a log with records but
// no matches clears them, as the next test shows.
TEST_F(ServerLogTest, EmptyLogReadsZeroAndLeavesOutputsUntouched) {
  auto log = OpenLog();
  for (int32_t requested : {0, 5}) {
    LogColumns out;
    out.names = {"keep"};
    out.kinds = {4};
    EXPECT_EQ(log->ServerLogRead(0, 0, requested, 0, 0, out), 0);
    EXPECT_THAT(out.names, ElementsAre("keep"));
    EXPECT_THAT(out.kinds, ElementsAre(4));
  }
}

TEST_F(ServerLogTest, ReadWithoutMatchesEmptiesTheOutputs) {
  auto log = OpenLog();
  ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "m"));
  LogColumns out;
  out.names = {"old"};
  EXPECT_EQ(log->ServerLogRead(16, 0, 0, 0, 0, out), 0);
  EXPECT_THAT(out.names, IsEmpty());
}

TEST_F(ServerLogTest, PurgeKeepsRecordsAtOrAfterTheCutoff) {
  auto log = OpenLog();
  for (int i = 0; i < 6; ++i) {
    SetOle(45000.0 + i);
    ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "day " + std::to_string(i)));
  }
  ::chmod(log_path_.c_str(), 0600);
  const std::string before = LogBytes();
  // Record's 0 is the run time, matching the writes, so the search finds day 3's exact bytes.
  const size_t kept_from = before.find(Record(45003.0, 8, 1, "j", "day 3", 0));
  ASSERT_NE(kept_from, std::string::npos);

  ASSERT_TRUE(log->ServerLogPurge(45003.0));
  // The kept records are a byte-for-byte suffix of the old file.
  EXPECT_EQ(LogBytes(), before.substr(kept_from));
  EXPECT_FALSE(Exists(scratch_path_));
  struct stat st {};
  ASSERT_EQ(::stat(log_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the purged log keeps the log's mode";

  // The log stays open for appending after it was replaced.
  ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "after purge"));
  EXPECT_THAT(ReadAll(*log).messages, ElementsAre("day 3", "day 4", "day 5", "after purge"));

  // A cutoff after every record empties the file.
  ASSERT_TRUE(log->ServerLogPurge(45100.0));
  EXPECT_EQ(LogBytes(), "");
  ASSERT_TRUE(log->ServerLogPurge(45100.0)) << "an empty log purges to itself";
  EXPECT_THAT(reports_.texts(), IsEmpty());
}

// Purge before Init fails with the null-file report.
TEST_F(ServerLogTest, PurgeOfAClosedLogFails) {
  auto log = MakeLog();
  EXPECT_FALSE(log->ServerLogPurge(45000.0));
  EXPECT_THAT(reports_.texts(),
              ElementsAre("ServerLogPurge : Flush failed! LogFile file pointer is NULL!  Unable "
                          "to continue operation."));
}

TEST_F(ServerLogTest, PurgeReportsAScratchFileItCannotCreate) {
  // Only the scratch path is unusable, so Init succeeds and Purge fails when creating the scratch
  // file.
  auto log = std::make_unique<ServerLog>(log_path_, dir_.File("missing/OrvexSvrLog.Temp"));
  ASSERT_TRUE(log->ServerLogInit());
  reports_.Clear();
  EXPECT_FALSE(log->ServerLogPurge(45000.0));
  EXPECT_THAT(reports_.texts(),
              ElementsAre("ServerLogPurge : Unable to create temp ServerLog for purge operation.  "
                          "Error description: ServerLogPurge : The file could not be located."));
}

TEST_F(ServerLogTest, WriteOnAClosedLogFails) {
  auto log = MakeLog();
  EXPECT_FALSE(log->ServerLogWrite(8, 1, 8, "j", 0, "before init"));
  ASSERT_TRUE(log->ServerLogInit());
  log->ServerLogClose();
  EXPECT_FALSE(log->ServerLogWrite(8, 1, 8, "j", 0, "after close"));
  // Both the write before Init and the one after Close are refused with a warning, and nothing
  // reaches the file.
  EXPECT_EQ(reports_.Count(EventType::kWarning, kNullPointerText), 2);
  EXPECT_EQ(LogBytes(), "");
}

TEST_F(ServerLogTest, BusyLockQueuesFiftyRecordsAndTheNextWriteDrainsThem) {
  auto log = OpenLog();
  ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "written"));
  std::vector<std::string> expected = {"written"};
  {
    // The log's lock stays held while `held` lives, so writes queue instead of reaching the file.
    auto held = log->TEST_HoldLock();
    for (int i = 0; i < ServerLog::kQueueCapacity; ++i) {
      const std::string m = "queued " + std::to_string(i);
      EXPECT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, m));
      expected.push_back(m);
    }
    EXPECT_EQ(log->queued_count(), 50);
    EXPECT_THAT(reports_.texts(), IsEmpty());
    // The record beyond the queue's capacity still returns true but is dropped with a warning, so
    // it is not in expected.
    EXPECT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "lost"));
    EXPECT_THAT(reports_.texts(), ElementsAre(kQueueFullText));
    EXPECT_EQ(reports_.records()[0].type, EventType::kWarning);
  }
  // The first write after the lock is free drains the queue in order before its own record.
  ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "drains"));
  expected.push_back("drains");
  EXPECT_EQ(log->queued_count(), 0);
  EXPECT_THAT(ReadAll(*log).messages, ElementsAreArray(expected));
}

TEST_F(ServerLogTest, QueuedRecordsKeepTheirOwnLogTime) {
  auto log = OpenLog();
  {
    auto held = log->TEST_HoldLock();
    SetOle(45000.25);
    // The queued record keeps the clock time of its call, not the time it is drained.
    ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "queued"));
  }
  SetOle(45000.75);
  ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "direct"));
  EXPECT_THAT(ReadAll(*log).log_times, ElementsAre(45000.25, 45000.75));
}

TEST_F(ServerLogTest, CloseWritesQueuedRecords) {
  auto log = OpenLog();
  {
    auto held = log->TEST_HoldLock();
    ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "q1"));
    ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "q2"));
  }
  log->ServerLogClose();
  // Both records carry the 45000.5 the fixture set in its constructor.
  EXPECT_EQ(LogBytes(), Record(45000.5, 8, 1, "j", "q1", 0) + Record(45000.5, 8, 1, "j", "q2", 0));
}

TEST_F(ServerLogTest, CloseThatTimesOutIsCompletedByTheLockHolder) {
  auto log = OpenLog();
  {
    auto held = log->TEST_HoldLock();
    ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "queued"));
    // Close times out while the lock is held, so nothing is written yet.
    log->ServerLogClose();  // returns after its time-out
    EXPECT_EQ(LogBytes(), "");
  }
  // Releasing the lock completes the close: the queued record is written and the log is closed.
  EXPECT_EQ(LogBytes(), Record(45000.5, 8, 1, "j", "queued", 0));
  EXPECT_FALSE(log->ServerLogWrite(8, 1, 8, "j", 0, "after close"));
  EXPECT_THAT(reports_.texts(), ElementsAre(kNullPointerText));
}

TEST_F(ServerLogTest, ReadAndPurgeGiveUpWhenTheLockIsBusy) {
  auto log = OpenLog();
  ASSERT_TRUE(log->ServerLogWrite(8, 1, 8, "j", 0, "m"));
  auto held = log->TEST_HoldLock();
  LogColumns out;
  EXPECT_EQ(log->ServerLogRead(0, 0, 0, 0, 0, out), -1);
  EXPECT_THAT(reports_.texts(), ElementsAre("Unable to lock ServerLog for Read access"));
  EXPECT_EQ(reports_.records()[0].type, EventType::kWarning);
  // A purge that times out fails without adding a report.
  EXPECT_FALSE(log->ServerLogPurge(45100.0));
  EXPECT_EQ(reports_.texts().size(), 1u) << "a purge time-out is reported by its caller";
}

TEST_F(ServerLogTest, ConcurrentWritersLoseNothing) {
  // The default waits: no writer times out, so every record must reach the file.
  auto log = OpenLog(ServerLogTimeouts{});
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // The object ID t + 1 tells which writer a record came from.
      for (int i = 0; i < kEach; ++i) log->ServerLogWrite(8, t + 1, 8, "w", 0, std::to_string(i));
    });
  }
  LogColumns out;
  EXPECT_GE(log->ServerLogRead(0, 0, 0, 0, 0, out), 0);  // a reader among the writers
  for (auto& w : writers) w.join();
  const LogColumns all = ReadAll(*log);
  ASSERT_EQ(all.messages.size(), static_cast<size_t>(kThreads * kEach));
  // Each writer's records appear in the order it wrote them.
  std::vector<int> next(kThreads + 1, 0);
  for (size_t i = 0; i < all.messages.size(); ++i) {
    // The n-th record of each writer must carry message n.
    EXPECT_EQ(all.messages[i], std::to_string(next[all.object_ids[i]]++));
  }
  EXPECT_TRUE(log->ServerLogValidate().valid);
}

}  // namespace
}  // namespace orvex::testing
