// orvexctl's overview commands against the real daemon, as a user would run them: `list` shows
// the objects with their IDs, whether they are enabled and a job's state; `log` replays the
// server log one record per line (the records of jobs here: they are what the log keeps) and
// follows it live.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "scenario.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::BuildDir;
using testing::ChildOptions;
using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::WaitFor;

class OrvexctlScenarioTest : public testing::ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    StartDaemon();
    auto [status, out] = Script("setup", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.CreateJob 0
$j.Name = "str:Nightly backup"
$j.ApplicationName = str:/bin/true
$j.WorkingDirectory = str:/
$j.Account = str:root
$j.Password = str:x
$j.Flags = i4:0x23
$j.Publish
$q = $m.CreateJobQueue 0
$q.Name = "str:Night queue"
$q.Publish
$j.Comment = str:first
$q.Comment = str:second
$j.ApplicationName = str:/bin/false
)");
    ASSERT_EQ(status, std::optional<int>(0)) << out.err;
  }

  // Runs orvexctl with `args`; its standard output, and its exit status in *status.
  std::string Ctl(const std::vector<std::string>& args, int* status) {
    const std::string out_file = dir_.File("orvexctl.out");
    ChildOptions options;
    options.stdout_file = out_file;
    options.stderr_file = dir_.File("orvexctl.err");
    ChildProcess ctl(BuildDir() + "/orvexctl", args, Env(), options);
    *status = ctl.WaitExit(30s).value_or(-1);
    return ReadFile(out_file);
  }
};

TEST_F(OrvexctlScenarioTest, ListShowsEveryObjectWithItsIdAndAJobsState) {
  int status = 0;
  const std::string all = Ctl({"list"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(all,
            "job 1 \"Nightly backup\" enabled, state 0 (Unknown)\n"
            "queue 1 \"Night queue\" disabled\n");
  EXPECT_EQ(Ctl({"list", "queues"}, &status), "queue 1 \"Night queue\" disabled\n");
  Ctl({"list", "bogus"}, &status);
  EXPECT_EQ(status, 2);
}

// A class or an object that does not exist is named as such, beside the HRESULT the server gave.
TEST_F(OrvexctlScenarioTest, WhatDoesNotExistIsSaidSo) {
  int status = 0;
  Ctl({"call", "OrvexSvc.Nothing", "GetVersion"}, &status);
  EXPECT_EQ(status, 1);
  std::string err = ReadFile(dir_.File("orvexctl.err"));
  EXPECT_THAT(err, HasSubstr("REGDB_E_CLASSNOTREG (0x80040154)"));
  EXPECT_THAT(err, HasSubstr("'orvexctl help' lists the classes"));
  Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetJobFromName", "str:No such job"}, &status);
  EXPECT_EQ(status, 1);
  err = ReadFile(dir_.File("orvexctl.err"));
  EXPECT_THAT(err, HasSubstr("E_INVALIDARG (0x80070057)"));
  EXPECT_THAT(err, HasSubstr("nothing of that name exists"));
}

TEST_F(OrvexctlScenarioTest, LogReplaysRecordsAndFollowsNewOnes) {
  int status = 0;
  const std::string jobs = Ctl({"log", "--kind", "job"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(jobs, HasSubstr(" job \"Nightly backup\" Info: Comment Modified.\n"));
  EXPECT_THAT(jobs, HasSubstr(" job \"Nightly backup\" Info: Application Name Modified.\n"));
  // --count keeps the newest records.
  const std::string last = Ctl({"log", "--count", "1"}, &status);
  EXPECT_THAT(last, HasSubstr("Application Name Modified."));
  EXPECT_THAT(last, Not(HasSubstr("Comment Modified.")));
  EXPECT_TRUE(Ctl({"log", "--kind", "alert"}, &status).empty());
  Ctl({"log", "--since", "not a date"}, &status);
  EXPECT_EQ(status, 2);

  const std::string follow_file = dir_.File("follow.out");
  ChildOptions options;
  options.stdout_file = follow_file;
  ChildProcess follow(BuildDir() + "/orvexctl", {"log", "--kind", "job", "--follow"}, Env(),
                      options);
  // The replay comes first; once it is there, the follower listens.
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(follow_file).find("Application Name Modified.") != std::string::npos;
  }));
  auto [script_status, out] = Script("change", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$q = $m.GetJobQueueFromName "str:Night queue"
$q.Comment = str:third
$j = $m.GetJobFromName "str:Nightly backup"
$j.ApplicationParameters = str:--all
)");
  ASSERT_EQ(script_status, std::optional<int>(0)) << out.err;
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(follow_file)
               .find(" job \"Nightly backup\" Info: Application Parameters Modified.\n") !=
           std::string::npos;
  })) << ReadFile(follow_file);
  EXPECT_TRUE(follow.Signal(SIGINT).ok());
  EXPECT_EQ(follow.WaitExit(10s), std::optional<int>(0));
  EXPECT_THAT(ReadFile(follow_file), Not(HasSubstr("Night queue")));
}

}  // namespace
}  // namespace orvex
