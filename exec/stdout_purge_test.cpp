/*
 * Checks PurgeStdoutLogs on files whose modification times are set explicitly. It checks which
 * names and file kinds are deleted, how a scaled clock changes a file's age, and the warning
 * written when the folder cannot be opened. The EventCapture fixture member collects reported
 * events, so a test can expect none or exactly one.
 */
#include "exec/stdout_purge.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "event_capture.h"
#include "platform/event_log.h"
#include "test_support.h"

namespace orvex {
namespace {

using std::chrono::hours;
using testing::TempDir;

// Access and modification times are both set to the same instant, split into whole seconds and the
// remaining nanoseconds.
void SetModified(const std::string& path, TimePoint when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns.count() / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns.count() % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class StdoutPurgeTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, TimePoint modified) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(testing::WriteFile(path, "output"));
    SetModified(path, modified);
    return path;
  }

  TempDir dir_;
  testing::EventCapture events_;
  // now_ is floored to whole seconds, so file times set from it carry no fractional part.
  TimePoint now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ManualClock clock_{now_};
};

TEST_F(StdoutPurgeTest, DeletesOnlyCaptureFilesOlderThanTheCutoff) {
  // Files 80 hours old are past the 72-hour cutoff, while the one-hour-old capture is not.
  const auto old_capture = MakeFile("200003030907-12.orvxlog", now_ - hours(80));
  const auto new_capture = MakeFile("200003040907-12.orvxlog", now_ - hours(1));
  const auto old_other = MakeFile("notes.txt", now_ - hours(80));
  // The suffix appears in this name but not at its end, so the file is kept.
  const auto old_suffix_only = MakeFile(".orvxlog.bak", now_ - hours(80));
  // A folder named like a capture is old enough, but it is skipped because it is not a regular
  // file.
  ASSERT_EQ(mkdir(dir_.File("dir.orvxlog").c_str(), 0755), 0);
  SetModified(dir_.File("dir.orvxlog"), now_ - hours(80));

  const OleDate cutoff = OleDate::FromTimePoint(now_ - hours(72));
  // The folder ends in a slash, which checks that no second slash is added.
  EXPECT_TRUE(PurgeStdoutLogs(dir_.path() + "/", cutoff, clock_));

  EXPECT_FALSE(std::filesystem::exists(old_capture));
  EXPECT_TRUE(std::filesystem::exists(new_capture));
  EXPECT_TRUE(std::filesystem::exists(old_other));
  EXPECT_TRUE(std::filesystem::exists(old_suffix_only));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("dir.orvxlog")));
  // A run with nothing unusual reports no warning.
  EXPECT_TRUE(events_.records().empty());
}

TEST_F(StdoutPurgeTest, ScaledClockAgesFilesAtItsOwnPace) {
  // Under a clock running 60 times faster, a file written two real hours ago is 120 clock
  // hours old.
  const ScaledClock scaled(60.0);
  const auto path = MakeFile("x-1.orvxlog", std::chrono::system_clock::now() - hours(2));
  // The cutoff is 72 clock hours before the scaled clock's now, and the file's 120 clock hours
  // exceed it.
  const OleDate cutoff = OleDate::FromTimePoint(scaled.Now() - hours(72));
  PurgeStdoutLogs(dir_.path(), cutoff, scaled);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StdoutPurgeTest, MissingFolderIsReportedAndStillSucceeds) {
  // The folder does not exist, so opendir fails. The purge still returns true and reports exactly
  // one warning.
  EXPECT_TRUE(PurgeStdoutLogs(dir_.File("missing/"), OleDate(50000.0), clock_));
  const auto records = events_.records();
  ASSERT_EQ(records.size(), 1u);
  // The message starts with the module, the severity, the purge text and the text for the missing
  // file, and ends with the module name.
  EXPECT_THAT(records[0].message,
              ::testing::StartsWith("OrvexSvc Warning: PurgeStdoutLogs : Error Cleaning stdout "
                                    "Logfiles: The file could not be located. : LINE "));
  EXPECT_THAT(records[0].message, ::testing::EndsWith(" in OrvexSvc"));
}

}  // namespace
}  // namespace orvex
