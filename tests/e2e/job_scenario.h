// Scenarios whose jobs run: a real Unix account made by the test, with a password that the
// daemon's PAM configuration (pam_unix against the system's password files) checks at each
// logon. Needs root; skipped otherwise. The subclass starts the daemon when it has set up the
// rest.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario.h"
#include "temporary_accounts.h"

namespace orvex::testing {

inline constexpr const char* kJobPassword = "Pw-4-jobs";

class JobAccountScenarioTest : public ScenarioTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create accounts";
    ScenarioTest::SetUp();
    user_ = accounts_.MakeUser("job", "");
    ASSERT_FALSE(user_.empty());
    ASSERT_TRUE(TemporaryAccounts::SetPassword(user_, kJobPassword));
    // The service's PAM configuration, kept by -Service because it exists.
    ASSERT_TRUE(WriteFile(dir_.File("orvex"),
                          "auth required pam_unix.so\n"
                          "account required pam_unix.so\n"
                          "session required pam_permit.so\n"));
    // A folder the job's account may write to (through the test's folder).
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    shared_ = dir_.File("shared");
    ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared_.c_str(), 0777), 0);
  }

  // A script that makes a job "Report" of the test's account running /bin/sh with
  // `parameters` (exit code 0 is SUCCESS "OK", 3 FAILURE "Bad"; output captured), in a queue
  // "Reports" with an event that pulses every engine minute. It leaves $m, $e, $j and $q set.
  std::string JobScript(const std::string& password, const std::string& parameters) const {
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

  // The daemon's broadcast of every object's messages, as `orvexctl watch` prints them, into
  // the file returned.
  std::string StartWatch() {
    const std::string file = dir_.File("watch.out");
    ChildOptions options;
    options.stdout_file = file;
    watch_.emplace(BuildDir() + "/orvexctl", std::vector<std::string>{"watch", "OrvexSvc.OrvexMsg"},
                   Env(), options);
    return file;
  }

  TemporaryAccounts accounts_;
  std::string user_;
  std::string shared_;  // writable by the job's account
  std::optional<ChildProcess> watch_;
};

}  // namespace orvex::testing
