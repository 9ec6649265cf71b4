// The job's active script: RunScript for a client with its refusals and reports, the script
// before the process and after it (once per run, retried runs too), its output on the run's
// capture file, and the time limit and stop that end it. Scripts run in the real script host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "exec/script_runner.h"
#include "objects/job_dispatch_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using ::testing::HasSubstr;
using testing::ReadFile;
using ::testing::StartsWith;

// Adds two helpers on top of JobDispatchTest, which provides the jobs, queues, launcher, logon,
// services, events and folder_ that these tests use.
class JobScriptTest : public JobDispatchTest {
 protected:
  // Sends engine and condition as two-byte integers and the script as text, in the argument order
  // SetActiveScriptValues takes. The ASSERT inside a void helper only returns from the helper, so
  // a refused setting is reported with ErrorText while the calling test carries on.
  void SetScript(Job& job, int16_t engine, int16_t condition, const std::string& script) {
    ASSERT_EQ(Call(job, "SetActiveScriptValues",
                   {Variant::FromI2(engine), Variant::FromI2(condition), Text(script)}),
              S_OK)
        << ErrorText();
  }
  // The text of every capture file in the folder, one after the other.
  std::string Captured() const {
    std::string text;
    // directory_iterator gives no fixed order, so with several capture files the text comes out in
    // varying order and callers only look for substrings. Only files ending in .orvxlog count, so
    // other files written into the same folder stay out of the text.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      if (entry.path().extension() == ".orvxlog") text += ReadFile(entry.path().string());
    }
    return text;
  }
};

TEST_F(JobScriptTest, RunScriptRunsTheScriptInState10AndReportsEachFailure) {
  const struct {
    const char* what;
    int16_t engine;
    std::string script;
    HRESULT hr;
    std::vector<std::string> logged;  // prefixes of the "log ..." lines, in order
  } cases[] = {
      {"JScript", kScriptEngineJScript, "var a = 1;\nprint('hi');", S_OK, {}},
      {"PerlScript", kScriptEnginePerlScript, "my $a = 1;\nprint \"hi\\n\";", S_OK, {}},
      {"a syntax error on line 3",
       kScriptEngineJScript,
       "var a = 1;\nvar b = 2;\nvar c = ;\n",
       OLESCRIPT_E_SYNTAX,
       {"log 1 ActiveScript Error in line 3 : ",
        "log 1 Script Failure.  An unspecified syntax error occurred in the scriptlet."}},
      {"an exception",
       kScriptEngineJScript,
       "var a = 1;\nthrow new Error('boom');",
       DISP_E_EXCEPTION,
       {"log 1 ActiveScript Error in line 2 : ",
        "log 1 Script Failure.  Orvex unable to run script.  Error from Script Engine was: "}},
      {"die",
       kScriptEnginePerlScript,
       "die \"oops\\n\";",
       DISP_E_EXCEPTION,
       {"log 1 ActiveScript Error in line 1 : oops",
        "log 1 Script Failure.  Orvex unable to run script.  Error from Script Engine was: oops"}},
      {"VBScript",
       kScriptEngineVbScript,
       "MsgBox 1",
       CO_E_CLASSSTRING,
       {"log 1 Script Failure.  Unable to get CLSID for VBScript Engine"}},
      {"no script", kScriptEngineJScript, "", E_INVALIDARG, {}},
      {"no engine", kScriptNone, "print(1)", E_INVALIDARG, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto job = NewJob(std::string("Job ") + c.what);
    SetScript(*job, c.engine, kScriptNever, c.script);
    // The recorder starts after SetScript, so the first line it holds is the state change that
    // RunScript makes.
    JobEvents events(*job);
    EXPECT_EQ(Call(*job, "RunScript"), c.hr) << ErrorText();
    // Success and failure alike leave the job in kJobUnknown, the 0 of "state 10->0".
    EXPECT_EQ(job->state(), kJobUnknown);
    const std::vector<std::string> lines = events.Take();
    // The change into 10 and the change back to 0 are the least any row gives. Even the rows
    // refused with E_INVALIDARG enter and leave state 10, and rows that expect no log line must
    // produce exactly those two.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "state 0->10");
    EXPECT_EQ(lines.back(), "state 10->0");
    std::vector<std::string> logged(lines.begin() + 1, lines.end() - 1);
    ASSERT_EQ(logged.size(), c.logged.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < logged.size(); ++i) EXPECT_THAT(logged[i], StartsWith(c.logged[i]));
  }
}

// Each busy state is set directly. RunScript then answers S_FALSE, a success code, with a single
// level-1 log line and no state change. kJobRunningScript is among these states, so a second
// script cannot start while one runs. The locked job instead reaches state 10 before its logon
// fails, so the password is only tried once the script is about to start.
TEST_F(JobScriptTest, RunScriptIsRefusedWhileTheJobIsBusyAndNeedsTheJobsPassword) {
  auto job = NewJob("Busy");
  SetScript(*job, kScriptEngineJScript, kScriptNever, "print(1)");
  const struct {
    int32_t state;
    const char* text;
  } refusals[] = {
      {kJobRunning, "Unable to run Job ActiveScript - Job is currently running."},
      {kJobPendingResource, "Unable to run Job ActiveScript - Job is currently pending resource."},
      {kJobPendingTermination,
       "Unable to run Job ActiveScript - Job is currently pending termination."},
      {kJobRunningScript, "Unable to run Job ActiveScript - ActiveScript is currently running."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    job->TEST_SetState(r.state);
    JobEvents events(*job);
    EXPECT_EQ(Call(*job, "RunScript"), S_FALSE);
    EXPECT_EQ(events.Take(), std::vector<std::string>{std::string("log 1 ") + r.text});
    EXPECT_EQ(job->state(), r.state);
  }

  // A client's script runs as the job's account: without its password, nothing runs.
  JobSettings wrong;
  wrong.password = "wrong";
  auto locked = NewJob("Locked", wrong);
  SetScript(*locked, kScriptEngineJScript, kScriptNever, "print(1)");
  JobEvents events(*locked);
  EXPECT_EQ(Call(*locked, "RunScript"), E_ACCESSDENIED);
  const std::string text =
      "Job Startup Failure.  OrvexSvc unable to logon as user nobody.  Password may be invalid";
  // The logon failure is both the call's error description and the level-1 log line, with
  // identical text.
  EXPECT_EQ(ErrorText(), text);
  EXPECT_EQ(events.Take(),
            (std::vector<std::string>{"state 0->10", "log 1 " + text, "state 10->0"}));

  ASSERT_EQ(Call(*job, "GetSupportedScriptEngines"), S_OK);
  // BuiltScriptEngines() comes back as a two-byte integer, hence the narrowing to int16_t.
  EXPECT_EQ(out_.result, Variant::FromI2(static_cast<int16_t>(BuiltScriptEngines())));
}

// Both jobs are launched in one Cycle. For the capturing job the before-script runs during a visit
// to state 10 between states 1 and 2, and only after that does the job reach 2 and log Job
// Running.
TEST_F(JobScriptTest, TheBeforeScriptWritesToTheCaptureFileAndTheLaunchGoesOn) {
  JobSettings settings;
  settings.flags = kEnabled | kJobStdoutCapture;
  auto job = NewJob("Before", settings);
  SetScript(*job, kScriptEngineJScript, kScriptBeforeProcess, "print('from the script');");
  // A failing script does not stop the launch either.
  auto failing = NewJob("Failing");
  SetScript(*failing, kScriptEngineJScript, kScriptBeforeProcess, "throw new Error('no');");
  auto queue = NewQueue("Q", {job, failing});
  JobEvents events(*job);

  Cycle();
  ASSERT_EQ(launcher_.launches().size(), 2u);
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"state 0->1", "state 1->10", "state 10->1",
                                                     "state 1->2", "log 8 Job Running"}));
  // The trailing newline shows that print ends its output with one. HasSubstr is used because
  // Captured joins every capture file in no fixed order.
  EXPECT_THAT(Captured(), HasSubstr("from the script\n"));
  EXPECT_EQ(failing->state(), kJobRunning);
}

// The Perl script appends "ran" to the marks file each time it runs, so the file's lines count the
// runs. After the first failure (exit code 3, one retry left) the job moves from 5 to 6 and the
// script runs in a visit to 10 from 6. After the last failure it runs in a visit to 10 from 5, and
// the job returns to 5.
TEST_F(JobScriptTest, TheAfterScriptRunsAfterEveryRunIncludingOneThatIsRetried) {
  const std::string marks = folder_.File("marks");
  JobSettings settings;
  settings.retry_count = 1;
  settings.retry_interval = 1;
  auto job = NewJob("After", settings);
  SetScript(*job, kScriptEnginePerlScript, kScriptAfterProcess,
            "open(my $f, '>>', '" + marks + "') or die; print $f \"ran\\n\";");
  auto queue = NewQueue("Q", {job});
  JobEvents events(*job);

  Cycle();
  EndLast(3);  // fails; one retry is left
  NextCycle();
  std::vector<std::string> lines = events.Take();
  EXPECT_TRUE(Contains(lines, "state 5->6")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Contains(lines, "state 6->10"));
  EXPECT_TRUE(Contains(lines, "state 10->6"));
  EXPECT_EQ(ReadFile(marks), "ran\n");

  // The retry runs and fails for good: the script runs after it too.
  while (launcher_.launches().size() < 2) NextCycle();
  EndLast(3);
  NextCycle();
  lines = events.Take();
  EXPECT_TRUE(Contains(lines, "state 5->10")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Contains(lines, "state 10->5"));
  EXPECT_EQ(ReadFile(marks), "ran\nran\n");
  // A logon session may stay open only if a further launch has followed the retry; otherwise none
  // may remain.
  EXPECT_EQ(logon_.open_sessions(), launcher_.launches().size() > 2 ? 1 : 0);
}

// A 300 ms limit ends the endless loop with E_ABORT and the time-limit text, and the job returns
// to kJobUnknown.
TEST_F(JobScriptTest, TheTimeLimitAndTheServicesStopEndAScript) {
  auto job = NewJob("Endless");
  SetScript(*job, kScriptEngineJScript, kScriptNever, "while (true) {}");
  services_.script_time_limit = std::chrono::milliseconds(300);
  EXPECT_EQ(Call(*job, "RunScript"), E_ABORT);
  EXPECT_THAT(ErrorText(),
              StartsWith("Script Failure.  The script ran longer than its time limit"));
  EXPECT_EQ(job->state(), kJobUnknown);

  // Ten minutes is far beyond the wait below, so in this second run only the stop token can end
  // the script.
  services_.script_time_limit = std::chrono::minutes(10);
  std::stop_source stop;
  services_.stop = stop.get_token();
  DispatchResult out;
  HRESULT hr = S_OK;
  // RunScript blocks until the script ends, so it runs on its own thread. That thread writes into
  // the local out and hr, which the main thread reads only after join().
  std::thread caller([&] { hr = CallInto(out, *job, "RunScript", {}, MemberKind::kMethod); });
  // Waiting for kJobRunningScript makes the stop arrive while the script is running rather than
  // before it has begun.
  ASSERT_TRUE(testing::WaitFor([&] { return job->state() == kJobRunningScript; }));
  stop.request_stop();
  caller.join();
  EXPECT_EQ(hr, E_ABORT);
  ASSERT_TRUE(out.error.has_value());
  // The stop gives the same E_ABORT as the time limit; only the description tells the two apart.
  EXPECT_EQ(out.error->description,
            "Script Failure.  The script was ended because the service is stopping.");
  EXPECT_EQ(job->state(), kJobUnknown);
}

}  // namespace
}  // namespace orvex
