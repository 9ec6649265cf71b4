/*
 * Tests DumpStore's exact text. One event is dumped in full. A job, an alert and a job queue are
 * checked line by line for hidden passwords, version placeholders, escaped texts and the final
 * damage line.
 */
#include "store/store_dump.h"

#include <gtest/gtest.h>

#include "store/store_testing.h"

namespace orvex {
namespace {

using testing::SampleRecord;

TEST(StoreDumpTest, ListsEveryObjectWithItsFieldsInFileOrder) {
  StoreContents contents;
  StoredEvent event = std::get<StoredEvent>(SampleRecord(ObjectKind::kEvent, 3));
  event.common.trustees = {{"Everyone", 1}};
  event.schedule.begin_date = OleDate::FromLocal({.year = 2026, .month = 1, .day = 31});
  // Index 1 is the events section; the other four sections still print with a count of 0.
  contents.sections[1].entries.push_back({3, 1.04, event});
  const std::string dump = DumpStore(contents);
  EXPECT_EQ(dump,
            "resources: 0\n"
            "events: 1\n"
            "  event 3 \"name 3 \xC3\xA9\", record version 1.04\n"
            "    trustee list: \"Everyone\" 0x1\n"
            "    ID: 3\n"
            "    Name: \"name 3 \xC3\xA9\"\n"
            "    Comment: \"comment 3 \xC3\xA9\"\n"
            "    Type: 3\n"
            "    PresenceFileName: \"/srv/in/ready 3 \xC3\xA9\"\n"
            "    FileUnmodDuration: 14\n"
            "    MinuteActiveDuration: 63\n"
            "    MinutePulseInterval: 8\n"
            "    StartTime: 0.25 valid (1899-12-30 06:00:00)\n"
            "    BeginDate: 46053 valid (2026-01-31 00:00:00)\n"
            "    EndDate: 0 null\n"
            "    Flags: 36 (0x24)\n"
            "    DaysInterval: 5\n"
            "    WeeksInterval: 6\n"
            "    DaysOfTheWeek: 62\n"
            "    Days: 1073741825\n"
            "    Months: 4095\n"
            "    Owner: \"HOST\\\\owner3\"\n"
            "jobs: 0\n"
            "alerts: 0\n"
            "job queues: 0\n");
}

TEST(StoreDumpTest, HidesPasswordsAndShowsVersionsAndDamage) {
  StoreContents contents;
  contents.sections[2].entries.push_back({1, 1.04, SampleRecord(ObjectKind::kJob, 1)});
  // A record version of 1.02 stands for an alert without a version field, so its 1.03 fields
  // appear as the single placeholder line.
  contents.sections[3].entries.push_back({2, 1.02, SampleRecord(ObjectKind::kAlert, 2)});
  contents.sections[4].entries.push_back({4, 1.04, SampleRecord(ObjectKind::kJobQueue, 4)});
  contents.damage = StoreDamage{1234, "the file ends inside Name (in job queue entry 2 of 2)"};
  const std::string dump = DumpStore(contents);
  // Each line is searched for anywhere in the dump, so only these lines are fixed, not their
  // neighbors or their order.
  for (const char* line : {
           "  job 1 \"name 1 \xC3\xA9\", record version 1.04\n",
           "    Password: set, not shown\n",
           "    exit codes: 0: code 0 type 2 name \"OK\" comment \"all went well\", -1: code -1 "
           "type 4 name \"Fail\" comment \"\"\n",
           "    EnvironmentBlock: \"A=1\\x00B=2\\x00\"\n",
           "    predecessor job exit-code lists: 7: \"(0)(3)\", 9: \"\"\n",
           "  alert 2 \"name 2 \xC3\xA9\", record version 1.02 (no version field)\n",
           "    (fields of version 1.03 and later: not in this record)\n",
           "    attached jobs: 3: 0, 1: 0\n",
           "    predecessor job queues: 2: 6, 4: 2\n",
       }) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  // The text p@ss must appear nowhere, since Password prints only whether a value is set.
  EXPECT_EQ(dump.find("p@ss"), std::string::npos);
  // The damage line must come last, after all five sections.
  EXPECT_TRUE(dump.ends_with(
      "damaged at byte 1234: the file ends inside Name (in job queue entry 2 of 2)\n"));
}

}  // namespace
}  // namespace orvex
