// Jobs as operators run them: a real Unix account with its password, started by an event's
// pulse on the real daemon (fast clock), its output captured, its exit classified, and a wrong
// password refused as a startup failure. Job logons go through PAM with the test's own
// configuration (pam_unix against the system's password files).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "job_scenario.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::BuildDir;
using testing::ChildOptions;
using testing::ChildProcess;
using ::testing::HasSubstr;
using testing::kJobPassword;
using testing::ReadFile;
using testing::WaitFor;

class JobsScenarioTest : public testing::JobAccountScenarioTest {
 protected:
  void SetUp() override {
    JobAccountScenarioTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StartDaemon();
  }
};

TEST_F(JobsScenarioTest, AJobOfARealAccountRunsFromAPulseWithItsOutputCapturedAndClassified) {
  const std::string watch = StartWatch();
  auto [status, created] =
      Script("create", JobScript(kJobPassword, "str:-c 'echo out; echo err >&2; exit 3'"));
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;

  // The run ends in failure (3 is listed as FAILURE), with its output captured (0x21).
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(watch).find("Job Failure. Exit Status: 'Bad' (3)") != std::string::npos;
      },
      30s))
      << ReadFile(watch) << Events();
  EXPECT_THAT(ReadFile(watch), HasSubstr("lLogFlags=8, "));
  EXPECT_THAT(ReadFile(watch), HasSubstr("lLogFlags=33, "));

  // The capture file of a finished run: four blanks, the header with this job's fields, both
  // streams, the stop time and exit code filled in.
  std::string finished;
  std::string file_name;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir_.File("temp"))) {
          const std::string text = ReadFile(entry.path().string());
          if (entry.path().extension() == ".orvxlog" && text.rfind("    ", 0) == 0) {
            finished = text;
            file_name = entry.path().filename().string();
            return true;
          }
        }
        return false;
      },
      30s));
  EXPECT_THAT(finished, HasSubstr("\r\n*  Name:         Report \r\n"));
  EXPECT_THAT(finished, HasSubstr("*  Credentials:  " + user_ + " \r\n"));
  EXPECT_THAT(finished, HasSubstr("*  ExitCode:     3         "));
  EXPECT_THAT(finished, HasSubstr("out\n"));
  EXPECT_THAT(finished, HasSubstr("err\n"));
  EXPECT_EQ(finished.find("XXXXXXXXXX"), std::string::npos);

  // GetStdOut of the run's minute (the file is named YYYYMMDDhhmm-ID.orvxlog) returns the same.
  const std::string minute = file_name.substr(0, 4) + "-" + file_name.substr(4, 2) + "-" +
                             file_name.substr(6, 2) + "T" + file_name.substr(8, 2) + ":" +
                             file_name.substr(10, 2);
  auto [read_status, read] = Script("read", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.GetJobFromName str:Report
print $j.GetStdOut date:)" + minute + "\n");
  ASSERT_EQ(read_status, std::optional<int>(0)) << read.err;
  EXPECT_THAT(read.out, HasSubstr("*  Name:         Report "));
  EXPECT_THAT(read.out, HasSubstr("out"));
  EXPECT_THAT(read.out, HasSubstr("err"));
}

TEST_F(JobsScenarioTest, AProcessGroupThatIgnoresTerminationIsKilledAtTheSixthRequest) {
  // The shell ignores SIGTERM (and so does its sleep, which inherits that), then says it is
  // ready by making a file.
  const std::string marker = "orvex-stubborn-" + std::to_string(getpid());
  const std::string ready = "/tmp/" + marker + ".ready";
  std::remove(ready.c_str());
  testing::CtlSession client(dir_, Env(), "stubborn");
  // The queue's event is never active, so the engine never looks at the job: the client alone
  // starts and stops it.
  testing::ScriptOutput out = client.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.CreateJob 0
$j.Name = str:Stubborn
$j.ApplicationName = str:/bin/sh
$j.ApplicationParameters = "str:-c 'trap \"\" TERM; touch )" +
                                          ready + R"(; while :; do sleep 1; done' )" + marker + R"("
$j.WorkingDirectory = str:/
$j.Account = str:)" + user_ + R"(
$j.Password = str:)" + kJobPassword + R"(
$j.Flags = 0x1
$j.Publish
$e = $m.CreateEvent 0
$e.Name = str:Never
$e.Type = i2:5
$e.MinuteActiveDuration = 1
$e.MinutePulseInterval = 1
$e.Flags = 0x1
$e.Publish
$q = $m.CreateJobQueue 0
$q.Name = str:Manual
$q.Flags = 0x1
$q.Publish
$q.AttachEvent $e
$q.AttachJob $j
$j.Run
)");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }, 20s)) << out.out << out.err;
  std::remove(ready.c_str());
  out = client.Step(R"(
$j.Terminate
$j.Terminate
$j.Terminate
$j.Terminate
$j.Terminate
print $j.State
$j.Terminate
print $j.State
print $j.ExitCode
print $j.ActiveOutputInterface
)");
  EXPECT_THAT(out.out, HasSubstr("State = 7 (VT_I4)\nState = 8 (VT_I4)\n")) << out.err;
  EXPECT_THAT(out.out, HasSubstr("ExitCode = 9999 (VT_I4)"));
  EXPECT_THAT(out.out, HasSubstr("ActiveOutputInterface = 8 (VT_I4)"));
  EXPECT_EQ(client.Finish().first, std::optional<int>(0));
  // The kill landed on the whole group: the shell (named by the marker) is gone.
  const auto alive = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
      if (cmdline.find(marker) != std::string::npos) ++count;
    }
    return count;
  };
  EXPECT_TRUE(WaitFor([&] { return alive() == 0; }, 10s)) << alive() << " still running";
}

TEST_F(JobsScenarioTest, AWrongPasswordIsAStartupFailureNamingTheAccount) {
  const std::string watch = StartWatch();
  auto [status, created] = Script("create", JobScript("not-the-password", "str:-c 'exit 0'"));
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;
  const std::string text = "Job Startup Failure.  OrvexSvc unable to logon as user " + user_ +
                           ".  Password may be invalid";
  ASSERT_TRUE(WaitFor([&] { return ReadFile(watch).find(text) != std::string::npos; }, 30s))
      << ReadFile(watch) << Events();
  EXPECT_THAT(Events(), HasSubstr(text));
}

}  // namespace
}  // namespace orvex
