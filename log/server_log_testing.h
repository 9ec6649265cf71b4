// Fixtures shared by the server log's tests: captured event reports, a manual process clock,
// and a log in a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "event_capture.h"
#include "log/server_log.h"
#include "log/server_log_format.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "test_support.h"

namespace orvex::testing {

// Short lock waits, so that time-out paths take milliseconds.
inline ServerLogTimeouts ShortTimeouts() {
  using std::chrono::milliseconds;
  return ServerLogTimeouts{milliseconds(5), milliseconds(5), milliseconds(5), milliseconds(5)};
}

// A folder with the log and its scratch file, a manual process clock, and report capture.
class ServerLogTest : public ::testing::Test {
 protected:
  ServerLogTest() {
    // Keep the tests' reports out of the operator's event-log file.
    setenv("ORVEX_EVENTLOG_FILE", "/dev/null", 0);
    TEST_SetProcessClock(clock_);
    SetOle(45000.5);
  }
  ~ServerLogTest() override { TEST_SetProcessClock(nullptr); }

  std::unique_ptr<ServerLog> MakeLog(ServerLogTimeouts timeouts = ShortTimeouts()) {
    return std::make_unique<ServerLog>(log_path_, scratch_path_, timeouts);
  }

  // An open log over an empty file (no start-up report).
  std::unique_ptr<ServerLog> OpenLog(ServerLogTimeouts timeouts = ShortTimeouts()) {
    WriteFile(log_path_, "");
    auto log = MakeLog(timeouts);
    EXPECT_TRUE(log->ServerLogInit());
    return log;
  }

  // Sets the process clock to the instant whose local time is the OLE date `ole`.
  void SetOle(double ole) { clock_->Set(*OleDate(ole).ToTimePoint()); }

  // One encoded record with the given fields.
  static std::string Record(double log_time, int16_t kind, int32_t id, const std::string& name,
                            const std::string& message, double run_time = 45000.0,
                            int32_t flags = 0x8) {
    log_format::RecordView v;
    v.header.log_time = log_time;
    v.header.run_time = run_time;
    v.header.kind = kind;
    v.header.object_id = id;
    v.header.flags = flags;
    v.name = name;
    v.message = message;
    std::string out;
    log_format::AppendRecord(v, &out);
    return out;
  }

  std::string LogBytes() const { return ReadFile(log_path_); }
  bool Exists(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  TempDir dir_;
  const std::string log_path_ = dir_.File("OrvexSvrLog.Dat");
  const std::string scratch_path_ = dir_.File("OrvexSvrLog.Temp");
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(TimePoint());
  EventCapture reports_;
};

inline constexpr const char* kRecreatingText =
    "ServerLogInit : Orvex ServerLog was corrupt or not present.  Creating new log file.";
inline constexpr const char* kReadErrorText = "Error reading from OrvexServerLog Archive.";

}  // namespace orvex::testing
