// RunScriptInChild with the real orvex-script-host (found beside the test program, as the service
// finds it beside itself), and with fake hosts that misbehave.
#include "exec/script_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/unique_fd.h"
#include "platform/user_accounts.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Kind = ScriptOutcome::Kind;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitFor;

// Engine codes are also the bits of the mask, so an engine is built when its bit is set.
bool Built(int16_t engine) { return (BuiltScriptEngines() & engine) != 0; }

// A run of `script` with its output into `output` (a file of the test's folder).
class ScriptRunnerTest : public ::testing::Test {
 protected:
  // Each run appends to the fixture's output file and gets no stop token; the 60-second default
  // only bounds a run that hangs.
  ScriptOutcome Run(int16_t engine, std::string script, std::chrono::milliseconds limit = 60s) {
    ScriptRun run;
    run.engine = engine;
    run.script = std::move(script);
    run.output_fd = output_.get();
    run.time_limit = limit;
    return RunScriptInChild(run);
  }
  std::string Output() const { return ReadFile(output_path_); }

  // Members are initialized in declaration order, so dir_ exists before output_path_ names a file
  // in it and output_ opens it. O_APPEND makes the runs of one test add to the file in order,
  // which tests that read Output() after two runs depend on.
  TempDir dir_;
  const std::string output_path_ = dir_.File("output");
  UniqueFd output_{::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
};

std::string Describe(const ScriptOutcome& o) {
  return std::string(ScriptOutcomeKindName(o.kind)) + " '" + o.description + "' source '" +
         o.source + "' line " + std::to_string(o.line) + " code " + std::to_string(o.code);
}

TEST_F(ScriptRunnerTest, EachEngineReportsHowTheScriptEnded) {
  struct Case {
    const char* name;
    int16_t engine;
    std::string script;
    Kind kind;
    std::string description;  // exact, when not empty
    const char* source;
    uint32_t line;
  };
  const Case cases[] = {
      {"JScript ok", kScriptEngineJScript, "var a = 1;\nvar b = a + 1;\n", Kind::kSucceeded, "", "",
       0},
      {"JScript syntax error", kScriptEngineJScript, "var a = 1;\nvar b = 2;\nvar c = ;\n",
       Kind::kSyntaxError, "SyntaxError: empty expression not allowed", "JScript compilation error",
       3},
      {"JScript exception", kScriptEngineJScript,
       "var a = 1;\nfunction f() {\n  throw new Error('disk full');\n}\nf();\n",
       Kind::kRuntimeError, "disk full", "JScript runtime error", 3},
      {"JScript engine error", kScriptEngineJScript, "var x;\n\nx.y = 1;\n", Kind::kRuntimeError,
       "TypeError: cannot write property 'y' of undefined", "JScript runtime error", 3},
      {"JScript thrown text", kScriptEngineJScript, "throw 'plain';", Kind::kRuntimeError,
       "Exception thrown and not caught: plain", "JScript runtime error", 0},
      {"Perl ok", kScriptEnginePerlScript, "use strict;\nmy $x = 2;\n$x *= 3;\n", Kind::kSucceeded,
       "", "", 0},
      {"Perl die with text", kScriptEnginePerlScript, "my $x = 1;\n\ndie 'no backup';\n",
       Kind::kRuntimeError, "no backup", "PerlScript runtime error", 3},
      {"Perl die with object", kScriptEnginePerlScript,
       "package Oops; sub message { 'object says no' }\npackage main;\n\ndie bless {}, 'Oops';\n",
       Kind::kRuntimeError, "object says no", "PerlScript runtime error", 4},
      {"Perl die with hash", kScriptEnginePerlScript, "\ndie { message => 'hash says no' };\n",
       Kind::kRuntimeError, "hash says no", "PerlScript runtime error", 2},
      {"Perl compile error", kScriptEnginePerlScript, "my $x = 1;\nmy $y = ;\nprint 1;\n",
       Kind::kSyntaxError, "", "PerlScript compilation error", 2},
      {"Perl exit 0", kScriptEnginePerlScript, "exit 0;\ndie 'not reached';\n", Kind::kSucceeded,
       "", "", 0},
      {"Perl exit 3", kScriptEnginePerlScript, "exit 3;\n", Kind::kRuntimeError,
       "The script ended with exit(3)", "PerlScript runtime error", 0},
      {"VBScript", kScriptEngineVbScript, "WScript.Echo 1", Kind::kEngineMissing,
       "The VBScript engine is not installed", "", 0},
  };
  for (const Case& c : cases) {
    // VBScript runs although its bit is never in the mask, since its expected outcome is
    // kEngineMissing; a case for another engine is skipped when this build lacks it.
    if (c.engine != kScriptEngineVbScript && !Built(c.engine)) continue;
    const ScriptOutcome outcome = Run(c.engine, c.script);
    EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << Describe(outcome);
    if (!c.description.empty()) {
      EXPECT_EQ(outcome.description, c.description) << c.name;
    }
    EXPECT_EQ(outcome.source, c.source) << c.name;
    EXPECT_EQ(outcome.line, c.line) << c.name << ": " << Describe(outcome);
  }
}

TEST_F(ScriptRunnerTest, BuiltEnginesAreTheOnesTheHostRuns) {
  for (int16_t engine : {kScriptEngineVbScript, kScriptEngineJScript, kScriptEnginePerlScript}) {
    // An empty script shows whether the host has the engine: it succeeds for a built one and gives
    // kEngineMissing otherwise, so the mask and the host cannot disagree unnoticed.
    const Kind kind = Run(engine, "").kind;
    EXPECT_EQ(kind, Built(engine) ? Kind::kSucceeded : Kind::kEngineMissing) << engine;
  }
  EXPECT_EQ(BuiltScriptEngines() & kScriptEngineVbScript, 0);
}

TEST_F(ScriptRunnerTest, ScriptsWriteLinesToTheOutputFile) {
  if (!Built(kScriptEngineJScript) || !Built(kScriptEnginePerlScript)) GTEST_SKIP();
  ASSERT_EQ(Run(kScriptEngineJScript, "print('a', 1 + 1, true);\nWScript.Echo('echo');").kind,
            Kind::kSucceeded);
  ASSERT_EQ(Run(kScriptEnginePerlScript, "print \"perl\\n\"; print STDERR \"err\\n\";").kind,
            Kind::kSucceeded);
  // Standard error goes to the same file as standard output, so Perl's STDERR line follows its
  // print; JScript's print joins its arguments with spaces.
  EXPECT_EQ(Output(), "a 2 true\necho\nperl\nerr\n");
}

TEST_F(ScriptRunnerTest, MegabytesOfOutputArriveWhole) {
  if (!Built(kScriptEngineJScript) || !Built(kScriptEnginePerlScript)) GTEST_SKIP();
  // 64-character lines: 32768 of them are 2 MiB from each engine.
  const std::string line(63, 'x');
  ASSERT_EQ(Run(kScriptEngineJScript,
                "var s = '" + line + "';\nfor (var i = 0; i < 32768; i++) print(s);\n")
                .kind,
            Kind::kSucceeded);
  ASSERT_EQ(Run(kScriptEnginePerlScript, "print \"" + line + "\\n\" for 1 .. 32768;\n").kind,
            Kind::kSucceeded);
  const std::string output = Output();
  // Two engines times 32768 lines of 64 bytes is 4194304 bytes; a lost or cut line shows in the
  // size, and a stray byte shows in the next check.
  EXPECT_EQ(output.size(), 2u * 32768 * 64);
  EXPECT_EQ(output.find_first_not_of("x\n"), std::string::npos);
}

TEST_F(ScriptRunnerTest, BytesThatAreNotUtf8DoNotStopAScript) {
  if (!Built(kScriptEngineJScript) || !Built(kScriptEnginePerlScript)) GTEST_SKIP();
  // JScript reads them as U+FFFD; Perl keeps them as they are.
  const ScriptOutcome js =
      Run(kScriptEngineJScript, "// caf\xE9 \xFF\xFE\nprint('a\xE9' + 'b', '\xC3\xA9');\n");
  EXPECT_EQ(js.kind, Kind::kSucceeded) << Describe(js);
  const ScriptOutcome perl = Run(kScriptEnginePerlScript, "# \xFF\nprint \"a\xE9\\n\";\n");
  EXPECT_EQ(perl.kind, Kind::kSucceeded) << Describe(perl);
  // The literal is split before "b" because a hex escape would otherwise take "b" as another
  // digit.
  EXPECT_EQ(Output(),
            "a\xEF\xBF\xBD"
            "b \xC3\xA9\na\xE9\n");
}

TEST_F(ScriptRunnerTest, TheTimeLimitEndsTheScriptAndEverythingItStarted) {
  if (!Built(kScriptEngineJScript) || !Built(kScriptEnginePerlScript)) GTEST_SKIP();
  // An endless loop under a 300 ms limit must end as kTimedOut.
  const ScriptOutcome js = Run(kScriptEngineJScript, "while (true) {}", 300ms);
  EXPECT_EQ(js.kind, Kind::kTimedOut) << Describe(js);

  // A child that ignores SIGTERM and sleeps on: it must not outlive the limit.
  const std::string pid_file = dir_.File("child.pid");
  // The pid goes to a temporary file that is then renamed, so the test never reads half a pid. The
  // forked child ignores SIGTERM, so only the SIGKILL that RunScriptInChild sends the whole group
  // ends it. The 3000 ms limit leaves time to fork and write the file before the busy loop is cut
  // off.
  const ScriptOutcome perl = Run(kScriptEnginePerlScript,
                                 "my $pid = fork();\n"
                                 "if ($pid == 0) { $SIG{TERM} = 'IGNORE'; exec 'sleep', '600'; }\n"
                                 "open my $f, '>', '" +
                                     pid_file +
                                     ".tmp' or die;\n"
                                     "print $f $pid; close $f;\n"
                                     "rename '" +
                                     pid_file + ".tmp', '" + pid_file +
                                     "';\n"
                                     "1 while 1;\n",
                                 3000ms);
  EXPECT_EQ(perl.kind, Kind::kTimedOut) << Describe(perl);
  const std::string pid = ReadFile(pid_file);
  ASSERT_FALSE(pid.empty()) << "the script did not get to start its child";
  // SIGKILL has been sent to the group when the run returns; the child is gone soon after (or a
  // zombie that whoever adopted it has yet to reap).
  std::string stat;
  // In /proc/<pid>/stat the state follows the name in parentheses, so ") Z " marks a zombie; an
  // empty read means the process is gone.
  EXPECT_TRUE(WaitFor([&] {
    stat = ReadFile("/proc/" + pid + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  })) << stat;
}

TEST_F(ScriptRunnerTest, ProgramsTheScriptStartsGetNoOutcomePipeAndDoNotOutliveIt) {
  if (!Built(kScriptEnginePerlScript)) GTEST_SKIP();
  // ls sees its standard descriptors and the folder it reads (3): the outcome pipe stays with
  // the host. The background sleep is ended with the host, although the script ended well.
  const std::string pid_file = dir_.File("background.pid");
  // No rename is needed here: the run returns only after the host, and so the script that closed
  // the file, has ended.
  const ScriptOutcome outcome = Run(kScriptEnginePerlScript,
                                    "system('ls', '/proc/self/fd') == 0 or die 'ls failed';\n"
                                    "my $pid = fork();\n"
                                    "if ($pid == 0) { exec 'sleep', '600'; }\n"
                                    "open my $f, '>', '" +
                                        pid_file + "' or die; print $f $pid; close $f;\n");
  ASSERT_EQ(outcome.kind, Kind::kSucceeded) << Describe(outcome);
  // ls prints one name per line when its output is not a terminal; an outcome pipe inherited
  // through system would add a further number.
  EXPECT_EQ(Output(), "0\n1\n2\n3\n");
  const std::string pid = ReadFile(pid_file);
  ASSERT_FALSE(pid.empty());
  std::string stat;
  EXPECT_TRUE(WaitFor([&] {
    stat = ReadFile("/proc/" + pid + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  })) << stat;
}

TEST_F(ScriptRunnerTest, AStopRequestEndsTheScript) {
  if (!Built(kScriptEngineJScript)) GTEST_SKIP();
  std::stop_source stop;
  ScriptOutcome outcome;
  // RunScriptInChild blocks until the host ends, so it runs on another thread while this one
  // requests the stop.
  std::thread runner([&] {
    ScriptRun run;
    run.engine = kScriptEngineJScript;
    // No time limit is set, so the 5-minute default leaves the stop as the only thing that ends
    // the loop within the test.
    run.script = "print('started');\nwhile (true) {}\n";
    run.output_fd = output_.get();
    outcome = RunScriptInChild(run, stop.get_token());
  });
  // Waiting for the script's first line makes the stop arrive while the host runs, not before the
  // spawn, where the run would end without starting anything.
  ASSERT_TRUE(WaitFor([&] { return Output() == "started\n"; }));
  stop.request_stop();
  runner.join();
  EXPECT_EQ(outcome.kind, Kind::kStopped) << Describe(outcome);

  // A stop requested before the run starts nothing.
  EXPECT_EQ(RunScriptInChild({}, stop.get_token()).kind, Kind::kStopped);
}

TEST_F(ScriptRunnerTest, AHostThatMisbehavesIsAFailureOfTheHost) {
  struct Case {
    const char* name;
    std::string host;  // shell script; empty: no host program at all
    const char* reason;
  };
  // Each fake host is a shell script started in place of the real one, and it ignores the request.
  // For "missing" no file is written, so the spawn fails. For "too long" the reader keeps
  // kMaxOutcomeBytes + 1 of the 100000 bytes and drops the rest, so head does not block. "half an
  // outcome" is the magic, version 1 and kind 1, then nothing.
  const Case cases[] = {
      {"missing", "", "could not be started"},
      {"silent", "exit 0", "exited with status 0 without an outcome"},
      {"crash", "kill -SEGV $$", "ended by signal 11 without an outcome"},
      {"garbage", "printf 'hello there, this is no outcome' >&3", "malformed script outcome"},
      {"too long", "head -c 100000 /dev/zero >&3", "longer than"},
      {"half an outcome", "printf 'OSOC\\001\\000\\001' >&3", "truncated"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(std::string("host-") + c.name);
    if (!c.host.empty()) {
      ASSERT_TRUE(testing::WriteFile(path, "#!/bin/sh\n" + c.host + "\n"));
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    // ScriptHostPath looks at ORVEX_SCRIPT_HOST first, so this selects the fake host for the run
    // below.
    testing::ScopedEnv host("ORVEX_SCRIPT_HOST", path);
    const ScriptOutcome outcome = Run(kScriptEngineJScript, "print(1);");
    EXPECT_EQ(outcome.kind, Kind::kHostFailed) << c.name << ": " << Describe(outcome);
    EXPECT_NE(outcome.description.find(c.reason), std::string::npos)
        << c.name << ": " << outcome.description;
  }
}

TEST_F(ScriptRunnerTest, TheScriptRunsAsTheGivenAccountWithTheGivenEnvironment) {
  if (!Built(kScriptEnginePerlScript)) GTEST_SKIP();
  std::optional<AccountSwitch> account;
  uid_t expected_uid = ::getuid();
  testing::TemporaryAccounts accounts;
  // Only root can run the script as another account; then a temporary user is made and its uid
  // expected, otherwise the script runs as this process's account.
  if (::geteuid() == 0) {
    const std::string user = accounts.MakeUser("script", "");
    ASSERT_FALSE(user.empty());
    auto found = AccountSwitchFor(user);
    ASSERT_TRUE(found.ok()) << found.status().message();
    account = *found;
    expected_uid = account->uid;
  } else {
    std::cerr << "not root: the script runs as this test's own account\n";
  }
  ScriptRun run;
  run.engine = kScriptEnginePerlScript;
  run.script = "use Cwd;\nprint \"$< $> $ENV{SCRIPT_MARK} \", getcwd(), \"\\n\";\n";
  run.account = account;
  // The list is the whole environment the script sees, not additions to this process's.
  run.environment = std::vector<std::string>{"SCRIPT_MARK=marked", "PATH=/usr/bin:/bin"};
  run.working_directory = "/";
  run.output_fd = output_.get();
  const ScriptOutcome outcome = RunScriptInChild(run);
  ASSERT_EQ(outcome.kind, Kind::kSucceeded) << Describe(outcome);
  const std::string uid = std::to_string(expected_uid);
  // $< and $> are Perl's real and effective user IDs; both must equal the expected uid, followed
  // by the marked variable and the working directory /.
  EXPECT_EQ(Output(), uid + " " + uid + " marked /\n");
}

}  // namespace
}  // namespace orvex
