// Jobs as operators run them: a real Unix account with its password, started by an event's
// pulse on the real daemon (fast clock), its output captured, its exit classified, and a wrong
// password refused as a startup failure. Job logons go through PAM with the test's own
// configuration (pam_unix against the system's password files).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scenario.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::BuildDir;
using testing::ChildOptions;
using testing::ChildProcess;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TemporaryAccounts;
using testing::WaitFor;

constexpr const char* kPassword = "Pw-4-jobs";

class JobsScenarioTest : public testing::ScenarioTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create accounts";
    ScenarioTest::SetUp();
    user_ = accounts_.MakeUser("job", "");
    ASSERT_FALSE(user_.empty());
    ASSERT_TRUE(TemporaryAccounts::SetPassword(user_, kPassword));
    // The service's PAM configuration, kept by -Service because it exists.
    ASSERT_TRUE(testing::WriteFile(dir_.File("orvex"),
                                   "auth required pam_unix.so\n"
                                   "account required pam_unix.so\n"
                                   "session required pam_permit.so\n"));
    StartDaemon();
  }

  // The daemon's broadcast of every object's messages, as `orvexctl watch` prints them.
  std::string StartWatch() {
    const std::string file = dir_.File("watch.out");
    ChildOptions options;
    options.stdout_file = file;
    watch_.emplace(BuildDir() + "/orvexctl", std::vector<std::string>{"watch", "OrvexSvc.OrvexMsg"},
                   Env(), options);
    return file;
  }

  // A script that makes a job of the test's account running /bin/sh with `parameters`, in a
  // queue with an event that pulses every engine minute.
  std::string JobScript(const std::string& password, const std::string& parameters) {
    return R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$now = $m.GetServerTime
$e = $m.CreateEvent 0
$e.Name = str:EveryMinute
$e.Type = i2:2
$e.StartTime = $now
$e.BeginDate = $now
$e.MinuteActiveDuration = 1440
$e.MinutePulseInterval = 1
$e.Flags = 0x9
$e.Publish
$j = $m.CreateJob 0
$j.Name = str:Report
$j.ApplicationName = str:/bin/sh
$j.ApplicationParameters = ")" +
           parameters + R"("
$j.WorkingDirectory = str:/
$j.Account = str:)" +
           user_ + R"(
$j.Password = str:)" +
           password + R"(
$j.Flags = 0x121
$j.SetExitCodes [i4:0,i4:3] [i4:1,i4:2] [str:OK,str:Bad] [str:,str:] bool:true
$j.Publish
$j.AttachEvent $e
$q = $m.CreateJobQueue 0
$q.Name = str:Reports
$q.Flags = 0x3
$q.Publish
$q.AttachEvent $e
$q.AttachJob $j
)";
  }

  TemporaryAccounts accounts_;
  std::string user_;
  std::optional<ChildProcess> watch_;
};

TEST_F(JobsScenarioTest, AJobOfARealAccountRunsFromAPulseWithItsOutputCapturedAndClassified) {
  const std::string watch = StartWatch();
  auto [status, created] =
      Script("create", JobScript(kPassword, "str:-c 'echo out; echo err >&2; exit 3'"));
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
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir_.File("temp"))) {
          const std::string text = ReadFile(entry.path().string());
          if (entry.path().extension() == ".orvxlog" && text.rfind("    ", 0) == 0) {
            finished = text;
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
