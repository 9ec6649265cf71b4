// Active scripts of jobs on the real daemon (fast clock), as the job's real account: a JScript
// script before the process writes to the run's capture file, a Perl script after the process
// runs once per run (retried runs too), a client's RunScript runs as the job's account and
// drives the server with that account's rights, and a syntax error is logged with its line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "automation/error_info.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "client/transport.h"
#include "job_scenario.h"
#include "orvex_proxies.h"
#include "platform/user_accounts.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::kJobPassword;
using ::testing::Not;
using testing::ReadFile;
using testing::WaitFor;

class ScriptsScenarioTest : public testing::JobAccountScenarioTest {
 protected:
  void SetUp() override {
    JobAccountScenarioTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StartDaemon();
  }

  // Lines that make and publish job `name` of the test's account running `command` with
  // `flags`, whose script is `script` in `engine` under `condition`. $m must be set.
  std::string JobLines(const std::string& name, const std::string& command, int flags, int engine,
                       int condition, const std::string& script) const {
    return "$" + name + " = $m.CreateJob 0\n$" + name + ".Name = str:" + name + "\n$" + name +
           ".ApplicationName = str:/bin/sh\n$" + name + ".ApplicationParameters = \"str:-c '" +
           command + "'\"\n$" + name + ".WorkingDirectory = str:/\n$" + name +
           ".Account = str:" + user_ + "\n$" + name + ".Password = str:" + kJobPassword + "\n$" +
           name + ".Flags = " + std::to_string(flags) + "\n$" + name +
           ".SetActiveScriptValues i2:" + std::to_string(engine) +
           " i2:" + std::to_string(condition) + " \"str:" + script + "\"\n$" + name + ".Publish\n";
  }
};

TEST_F(ScriptsScenarioTest, ScriptsRunBeforeTheProcessAndAfterEveryRunAsTheJobsAccount) {
  const std::string marks = shared_ + "/after";
  // Report: JScript before its process, output captured (0x121). Retried: fails (exit 3 is
  // FAILURE) and is retried once, with a Perl script after each run that notes its uid.
  const std::string script =
      JobScript(kJobPassword, "str:-c 'echo from the process; exit 0'") +
      "$j.SetActiveScriptValues i2:2 i2:2 \"str:print(\\\"from the script\\\");\"\n" +
      JobLines("Retried", "exit 3", 0x21, 4, 1,
               "open(my $f, \\\">>\\\", \\\"" + marks + "\\\") or die; print $f \\\"$<\\\\n\\\";") +
      "$Retried.SetExitCodes [i4:0,i4:3] [i4:1,i4:2] [str:OK,str:Bad] [str:,str:] bool:true\n"
      "$Retried.RetryCount = i2:1\n$Retried.RetryInterval = 1\n$Retried.AttachEvent $e\n"
      "$q.AttachJob $Retried\n";
  auto [status, created] = Script("create", script);
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;

  const std::optional<UserAccount> account = LookUpUser(user_);
  ASSERT_TRUE(account);
  const std::string uid = std::to_string(account->uid) + "\n";
  // Two runs of Retried (the failed one and its retry), a script after each.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(marks).size() >= 2 * uid.size(); }, 60s)) << Events();
  EXPECT_EQ(ReadFile(marks).substr(0, 2 * uid.size()), uid + uid);

  // The before-script's line precedes the process's in a capture file of Report.
  std::string captured;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir_.File("temp"))) {
          const std::string text = ReadFile(entry.path().string());
          // (A run before the script was set has none.)
          if (text.find("from the script") != std::string::npos &&
              text.find("from the process") != std::string::npos) {
            captured = text;
            return true;
          }
        }
        return false;
      },
      30s));
  EXPECT_LT(captured.find("from the script\n"), captured.find("from the process\n")) << captured;
}

TEST_F(ScriptsScenarioTest, AClientsRunScriptRunsAsTheJobsAccountWithItsRights) {
  // Mine is open to every caller (no owner); Theirs belongs to root, who published it.
  const std::string uid_file = shared_ + "/uid";
  const std::string jscript =
      "var m = new ActiveXObject(\\\"OrvexSvc.OrvexSvcMgrInternal\\\"); "
      "m.GetJobFromName(\\\"Mine\\\").Comment = \\\"changed by the script\\\"; "
      "m.GetJobFromName(\\\"Theirs\\\").Comment = \\\"changed too\\\";";
  auto [status, created] = Script(
      "create",
      "$m = new OrvexSvc.OrvexSvcMgrInternal\n" + JobLines("Mine", "exit 0", 0x20, 2, 0, jscript) +
          "$Mine.SetOwner nullstr\n" + JobLines("Theirs", "exit 0", 0x20, 0, 0, "") +
          JobLines("Uid", "exit 0", 0x20, 4, 0,
                   "open(my $f, \\\">\\\", \\\"" + uid_file + "\\\") or die; print $f $<;") +
          "print $Mine.GetSupportedScriptEngines\n"
          "$Uid.RunScript\n"
          "-$Mine.RunScript\n"
          "print $Mine.Comment\nprint $Theirs.Comment\n");
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;
  EXPECT_THAT(created.out, HasSubstr("psEngines = 6 (VT_I2)"));

  const std::optional<UserAccount> account = LookUpUser(user_);
  ASSERT_TRUE(account);
  EXPECT_EQ(ReadFile(uid_file), std::to_string(account->uid));

  // The script changed what its account may change and was refused the rest.
  EXPECT_THAT(created.out, HasSubstr("Comment = \"changed by the script\" (VT_BSTR)"));
  EXPECT_THAT(created.out, Not(HasSubstr("changed too")));
  EXPECT_THAT(created.err, HasSubstr("IOrvexJob.RunScript failed: DISP_E_EXCEPTION (0x80020009)"));
  EXPECT_THAT(created.err, HasSubstr("Script Failure.  Orvex unable to run script.  Error from "
                                     "Script Engine was: "));
}

// The script has lines of its own, which an orvexctl line cannot carry: the test sets it through
// the client library.
TEST_F(ScriptsScenarioTest, ASyntaxErrorIsLoggedWithItsLine) {
  const std::string watch = StartWatch();
  auto [status, created] =
      Script("create", "$m = new OrvexSvc.OrvexSvcMgrInternal\n" +
                           JobLines("Broken", "exit 0", 0x20, 2, 0, "var a = 1;") +
                           "$Broken.SetOwner nullstr\n");
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;

  auto transport = client::ConnectUnixSocket(dir_.File("OrvexSvc.sock"));
  ASSERT_TRUE(transport.ok()) << transport.status().message();
  auto connection = client::Connection::Open(std::move(*transport));
  ASSERT_TRUE(connection.ok()) << connection.status().message();
  client::CallResult manager = (*connection)->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
  ASSERT_EQ(manager.hr, S_OK);
  std::shared_ptr<client::RemoteObject> found;
  ASSERT_EQ(
      client::OrvexSvcMgrInternalProxy(manager.object()).GetJobFromName(Bstr("Broken"), &found),
      S_OK);
  client::OrvexJobProxy job(found);
  ASSERT_EQ(job.SetActiveScriptValues(2, 0, Bstr("var a = 1;\nvar b = 2;\nvar c = ;\n")), S_OK);
  EXPECT_EQ(job.RunScript(), OLESCRIPT_E_SYNTAX);
  EXPECT_EQ(GetErrorInfo()->description,
            "Script Failure.  An unspecified syntax error occurred in the scriptlet.");
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(watch).find("lLogFlags=1, ") != std::string::npos &&
               ReadFile(watch).find("bszMsg=\"ActiveScript Error in line 3 : ") !=
                   std::string::npos;
      },
      30s))
      << ReadFile(watch);
}

}  // namespace
}  // namespace orvex
