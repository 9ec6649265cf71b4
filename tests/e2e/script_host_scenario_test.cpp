// Active scripts against the real daemon: a script's ActiveXObject (JScript) or
// Orvex::Automation (Perl) creates the server's objects over the local socket, calls methods,
// reads and writes properties and gets objects back; a refused call is a run-time error with the
// server's own text; and the server sees the script's account as the caller.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/hresult.h"
#include "exec/script_runner.h"
#include "platform/computer_name.h"
#include "platform/unique_fd.h"
#include "scenario.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Kind = ScriptOutcome::Kind;
using testing::ReadFile;

constexpr const char* kUnknownEnumType = "The lEnumType argument was not recognized";

bool Built(int16_t engine) { return (BuiltScriptEngines() & engine) != 0; }

std::string Describe(const ScriptOutcome& o) {
  return std::string(ScriptOutcomeKindName(o.kind)) + " '" + o.description + "' source '" +
         o.source + "' line " + std::to_string(o.line);
}

// Runs `script` as `account` (this process's when nullopt) against the test's daemon; its
// output goes to `output`.
ScriptOutcome RunAgainst(const std::map<std::string, std::string>& env, int16_t engine,
                         const std::string& script, const std::string& output,
                         std::optional<AccountSwitch> account = std::nullopt) {
  UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ScriptRun run;
  run.engine = engine;
  run.script = script;
  run.account = std::move(account);
  run.server_socket = env.at("ORVEX_SOCKET");
  run.working_directory = "/";
  run.output_fd = out.get();
  run.time_limit = 60s;
  return RunScriptInChild(run);
}

// The test programs live in a subfolder of the build; the host is at its top.
class ScriptHostScenarioTest : public testing::ScenarioTest {
  testing::ScopedEnv host_{"ORVEX_SCRIPT_HOST", testing::BuildDir() + "/orvex-script-host"};
};

TEST_F(ScriptHostScenarioTest, JScriptCallsTheServerAndAFailedCallIsARuntimeError) {
  if (!Built(kScriptEngineJScript)) GTEST_SKIP() << "no JScript engine in this build";
  StartDaemon();
  const std::string output = dir_.File("js.out");
  const ScriptOutcome outcome = RunAgainst(Env(), kScriptEngineJScript, R"(
var m = new ActiveXObject('OrvexSvc.OrvexSvcMgrInternal');
print(m.GetVersion());
var q = m.CreateJobQueue(0);
q.Name = 'From a script';
print(q.Publish());
print(m.GetJobQueueFromName('From a script').Name);
try {
  m.GetEnumerator(99);
} catch (e) {
  print('caught: ' + e.message + ' ' + (e.number >>> 0).toString(16));
}
m.GetEnumerator(99);
print('not reached');
)",
                                           output);
  EXPECT_EQ(ReadFile(output),
            "1.04\n1\nFrom a script\ncaught: " + std::string(kUnknownEnumType) + " 80070057\n");
  EXPECT_EQ(outcome.kind, Kind::kRuntimeError) << Describe(outcome);
  EXPECT_EQ(outcome.description, kUnknownEnumType);
  EXPECT_EQ(outcome.source, "JScript runtime error");
  EXPECT_EQ(outcome.line, 13u);
  EXPECT_EQ(outcome.code, E_INVALIDARG);
}

TEST_F(ScriptHostScenarioTest, PerlCallsTheServerAndAFailedCallDies) {
  if (!Built(kScriptEnginePerlScript)) GTEST_SKIP() << "no PerlScript engine in this build";
  StartDaemon();
  const std::string output = dir_.File("perl.out");
  const ScriptOutcome outcome =
      RunAgainst(Env(), kScriptEnginePerlScript, R"(use strict; use Orvex::Automation;
my $m = Orvex::Automation->new('OrvexSvc.OrvexSvcMgrInternal');
print $m->GetVersion, "\n";
my $q = $m->CreateJobQueue(0);
$q->Name('From Perl');
$q->Publish;
print $m->GetJobQueueFromName('From Perl')->Name, "\n";
eval { $m->GetEnumerator(99) };
printf "caught: %s %x\n", $@, $@->number & 0xFFFFFFFF;
$m->GetEnumerator(99);
print "not reached\n";
)",
                 output);
  EXPECT_EQ(ReadFile(output),
            "1.04\nFrom Perl\ncaught: " + std::string(kUnknownEnumType) + " 80070057\n");
  EXPECT_EQ(outcome.kind, Kind::kRuntimeError) << Describe(outcome);
  EXPECT_EQ(outcome.description, kUnknownEnumType);
  EXPECT_EQ(outcome.source, "PerlScript runtime error");
  EXPECT_EQ(outcome.line, 10u);
  EXPECT_EQ(outcome.code, E_INVALIDARG);
}

TEST_F(ScriptHostScenarioTest, AClassThatIsNotRegisteredCannotBeCreated) {
  if (!Built(kScriptEngineJScript)) GTEST_SKIP() << "no JScript engine in this build";
  StartDaemon();
  const ScriptOutcome outcome = RunAgainst(
      Env(), kScriptEngineJScript, "\nnew ActiveXObject('No.Such.Class');\n", dir_.File("out"));
  EXPECT_EQ(outcome.kind, Kind::kRuntimeError) << Describe(outcome);
  EXPECT_EQ(outcome.line, 2u);
  EXPECT_EQ(outcome.code, REGDB_E_CLASSNOTREG);
}

class ScriptHostUsersScenarioTest : public testing::MultiUserScenarioTest {
  testing::ScopedEnv host_{"ORVEX_SCRIPT_HOST", testing::BuildDir() + "/orvex-script-host"};
};

// The host runs as the job's account and so does its connection: what the script publishes is
// that account's.
TEST_F(ScriptHostUsersScenarioTest, TheServerSeesTheScriptsAccount) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!Built(kScriptEngineJScript)) GTEST_SKIP() << "no JScript engine in this build";
  const auto [user, uid] = MakeUser("js");
  ASSERT_FALSE(user.empty());
  StartDaemon();
  auto account = AccountSwitchFor(user);
  ASSERT_TRUE(account.ok()) << account.status().message();
  const std::string output = dir_.File("user.out");
  const ScriptOutcome outcome = RunAgainst(Env(), kScriptEngineJScript, R"(
var m = new ActiveXObject('OrvexSvc.OrvexSvcMgrInternal');
var q = m.CreateJobQueue(0);
q.Name = 'Owned by the script';
q.Publish();
print(q.GetOwner());
)",
                                           output, *account);
  ASSERT_EQ(outcome.kind, Kind::kSucceeded) << Describe(outcome);
  EXPECT_EQ(ReadFile(output), LocalComputerName() + "\\" + user + "\n");
}

}  // namespace
}  // namespace orvex
