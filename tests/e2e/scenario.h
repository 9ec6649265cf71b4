// What the scenario tests share: a daemon of their own on the fast clock, started as the service
// manager would, and orvexctl script sessions against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon_process.h"
#include "platform/user_accounts.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex::testing {

using namespace std::chrono_literals;

// Engine minutes per real minute: an engine minute lasts 0.1 s.
constexpr int kTimeScale = 600;

struct ScriptOutput {
  std::string out;
  std::string err;
};

// An orvexctl script session ("script -") that runs each line as the test sends it, so that the
// test can interleave the calls of several clients, each holding its objects in $names between
// steps. Standard output and error go to files in the test's folder.
class CtlSession {
 public:
  CtlSession(const TempDir& dir, const std::map<std::string, std::string>& env,
             const std::string& name, const std::string& user = "")
      : out_file_(dir.File(name + ".out")), err_file_(dir.File(name + ".err")) {
    ChildOptions options;
    options.user = user;
    options.stdout_file = out_file_;
    options.stderr_file = err_file_;
    options.input_pipe = true;
    child_.emplace(BuildDir() + "/orvexctl", std::vector<std::string>{"script", "-"}, env, options);
  }

  // Runs `lines` and returns what they printed. A marker printed after them shows when they
  // have all run; a failing line without "-" ends the script, and the step with it.
  ScriptOutput Step(const std::string& lines) {
    const std::string marker = "@@step " + std::to_string(++steps_);
    child_->WriteInput(lines + "\nprint \"str:" + marker + "\"\n");
    WaitFor([&] { return Out().find(marker) != std::string::npos || child_->Ended(); }, 20s);
    return TakeNew();
  }

  // Ends the input; the script's exit status and what it printed since the last step.
  std::pair<std::optional<int>, ScriptOutput> Finish() {
    child_->CloseInput();
    const std::optional<int> status = child_->WaitExit(20s);
    return {status, TakeNew()};
  }

 private:
  std::string Out() const { return ReadFile(out_file_); }
  ScriptOutput TakeNew() {
    const std::string out = Out();
    const std::string err = ReadFile(err_file_);
    ScriptOutput fresh{out.substr(std::min(out_seen_, out.size())),
                       err.substr(std::min(err_seen_, err.size()))};
    out_seen_ = out.size();
    err_seen_ = err.size();
    return fresh;
  }

  const std::string out_file_;
  const std::string err_file_;
  std::optional<ChildProcess> child_;
  int steps_ = 0;
  size_t out_seen_ = 0;
  size_t err_seen_ = 0;
};

// The elements of the array that orvexctl printed as `name = [a, b] (VT_ARRAY|...)`, as printed
// (texts keep their quotes). Empty when there is no such line.
std::vector<std::string> ArrayPrinted(const std::string& out, const std::string& name);

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::PrepareDaemonFolders(dir_.path()).ok()); }

  void TearDown() override {
    if (!daemon_) return;
    EXPECT_TRUE(daemon_->Signal(SIGTERM).ok());
    EXPECT_EQ(daemon_->WaitExit(15s), std::optional<int>(0)) << Events();
  }

  std::map<std::string, std::string> Env() const { return testing::DaemonEnv(dir_.path()); }
  std::string Events() const { return ReadFile(dir_.File("events.log")); }

  // Registers the daemon for service mode and starts it on the fast clock, as the service
  // manager would; returns once its engine runs and clients can reach it.
  void StartDaemon(const std::map<std::string, std::string>& extra_env = {}) {
    StartDaemonIn(dir_, extra_env, daemon_);
  }
  // The same for a daemon of its own under `dir` (folders prepared), kept in `slot`.
  static void StartDaemonIn(const TempDir& dir, const std::map<std::string, std::string>& extra_env,
                            std::optional<ChildProcess>& slot) {
    LaunchDaemonIn(dir, extra_env, slot);
    ASSERT_TRUE(WaitFor(
        [&] {
          return ReadFile(dir.File("events.log")).find("Scheduling Engine started") !=
                 std::string::npos;
        },
        15s))
        << ReadFile(dir.File("events.log"));
  }

  // Registers and starts the daemon without waiting for it to be ready.
  static void LaunchDaemonIn(const TempDir& dir,
                             const std::map<std::string, std::string>& extra_env,
                             std::optional<ChildProcess>& slot) {
    auto env = testing::DaemonEnv(dir.path());
    ASSERT_EQ(testing::RunProgram(BuildDir() + "/OrvexSvc", {"-Service"}, env), 0);
    env["ORVEX_FOREGROUND"] = "1";
    env["ORVEX_TIME_SCALE"] = std::to_string(kTimeScale);
    for (const auto& [name, value] : extra_env) env[name] = value;  // may set another time scale
    slot.emplace(BuildDir() + "/OrvexSvc", std::vector<std::string>{}, env);
  }

  // Runs a whole script as root; its exit status and output.
  std::pair<std::optional<int>, ScriptOutput> Script(const std::string& name,
                                                     const std::string& text) {
    CtlSession session(dir_, Env(), name);
    const ScriptOutput out = session.Step(text);
    auto [status, rest] = session.Finish();
    return {status, {out.out + rest.out, out.err + rest.err}};
  }

  TempDir dir_;
  std::optional<ChildProcess> daemon_;
};

// A scenario with other local users, made by the test: it needs root and is skipped otherwise.
// The test's folder is opened to every user, so that they reach the daemon's socket. A subclass's
// SetUp returns at once when this one skipped or failed (IsSkipped, HasFatalFailure).
class MultiUserScenarioTest : public ScenarioTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create users and to run clients as them";
    ScenarioTest::SetUp();
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }

  // A new user (its name gets `suffix`; `options` go to useradd) and its uid; an empty name
  // after a failure, which is reported.
  std::pair<std::string, uid_t> MakeUser(const std::string& suffix,
                                         const std::string& options = "") {
    const std::string name = accounts_.MakeUser(suffix, options);
    EXPECT_FALSE(name.empty());
    const std::optional<UserAccount> account = LookUpUser(name);
    EXPECT_TRUE(account) << name;
    if (!account) return {"", 0};
    return {name, account->uid};
  }

  TemporaryAccounts accounts_;
};

}  // namespace orvex::testing
