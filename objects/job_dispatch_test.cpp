// The job's run as the engine drives it: queue updates over jobs whose processes are fakes
// (FakeProcessLauncher) and whose logons are fakes (FakeLogon), on the manual clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "automation/array_testing.h"
#include "automation/server/call_context.h"
#include "automation/server/worker_pool.h"
#include "engine/dispatch.h"
#include "exec/capture_file.h"
#include "log/log_flags.h"
#include "objects/job_dispatch_testing.h"
#include "objects/resource.h"
#include "test_support.h"

namespace orvex {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::BstrArray;
using testing::I4Array;

TEST_F(JobDispatchTest, AReadyJobStartsWithItsCommandAndIsClassifiedAtTheNextCycle) {
  JobSettings settings;
  settings.priority = kPriorityIdle;
  auto job = NewJob("Nightly", settings);
  auto queue = NewQueue("Q", {job});
  JobEvents events(*job);

  // Cycle runs every queue's update for the current manual-clock minute. The job has no events and
  // no predecessors, so it is started in this first pass and needs no prior tick.
  Cycle();
  ASSERT_EQ(launcher_.launches().size(), 1u);
  // Copies the recorded spawn options of the first launch, which the rest of the test inspects
  // field by field.
  const SpawnOptions options = launcher_.launches()[0];
  EXPECT_EQ(options.program, "/bin/sh");
  // The default parameters "-c 'echo out; exit 3'" are split shell-style: the single-quoted part
  // becomes one argument with its quotes removed.
  EXPECT_EQ(options.argv, (std::vector<std::string>{"/bin/sh", "-c", "echo out; exit 3"}));
  // The environment block "A=1\nB=two words" is split only at newlines, so the space inside the
  // second entry is kept.
  EXPECT_EQ(options.environment, (std::vector<std::string>{"A=1", "B=two words"}));
  // The idle priority class is expected to run the process at nice 19.
  EXPECT_EQ(options.nice, 19);
  EXPECT_EQ(options.group, ProcessGroup::kNewSession);
  // Without the stdout-capture flag, every stdio stream of the process goes to /dev/null.
  for (const StdioAction& action : options.stdio) {
    EXPECT_EQ(action.kind, StdioAction::Kind::kDevNull);
  }
  EXPECT_EQ(job->state(), kJobRunning);
  // Starting passes through state 1 before the running state 2. The running message is logged with
  // flag 8, the same flag the exit-code table uses for success.
  EXPECT_EQ(events.Take(),
            (std::vector<std::string>{"state 0->1", "state 1->2", "log 8 Job Running"}));
  // The logon session opened for the run stays open while the process is alive.
  EXPECT_EQ(logon_.open_sessions(), 1);

  // Still running a minute later: nothing changes.
  NextCycle();
  EXPECT_EQ(launcher_.launches().size(), 1u);
  EXPECT_TRUE(events.Take().empty());

  // EndLast stamps the end 30 seconds after the current minute. The end is therefore only seen by
  // the next cycle, one minute later.
  EndLast(3);
  NextCycle();
  const auto lines = events.Take();
  EXPECT_TRUE(Contains(lines, "state 2->5")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Contains(lines, "log 1 Job Failure. Exit Status: 'Bad' (3)"));
  EXPECT_EQ(queue->active_output_interface(), kQueueOutputFailure);
  EXPECT_EQ(queue->queue_state(), kQueueFailed);
  // Without events the job is ready again in the second pass and restarts in the same cycle.
  EXPECT_EQ(launcher_.launches().size(), 2u);
  EXPECT_EQ(job->state(), kJobRunning);
  // The count stays at 1 because the failed run's session was closed and the new run opened
  // another.
  EXPECT_EQ(logon_.open_sessions(), 1) << "the first run's session was closed at its close-out";
}

TEST_F(JobDispatchTest, TheExitCodeTableClassifiesEveryEnd) {
  const struct {
    int exit_code;
    int32_t flags;  // of the job
    int32_t state;
    int32_t output;
    std::string line;
  } cases[] = {
      {0, kEnabled, kJobSuccessful, kOutputSuccess, "log 8 Job Success. Exit Status: 'OK' (0)"},
      {3, kEnabled, kJobFailed, kOutputFailure, "log 1 Job Failure. Exit Status: 'Bad' (3)"},
      {7, kEnabled, kJobUnknown, kOutputUnknown, "log 8 Job State Unknown"},
      {9, kEnabled, kJobUnknown, kOutputUnknown,
       "log 1 Job Complete. Exit Status: 'Unrecognized Exit Code' (9)"},
      // With captured output the outcome messages say so (0x20), except the unknown state.
      {0, kEnabled | kJobStdoutCapture, kJobSuccessful, kOutputSuccess,
       "log 40 Job Success. Exit Status: 'OK' (0)"},
      {3, kEnabled | kJobStdoutCapture, kJobFailed, kOutputFailure,
       "log 33 Job Failure. Exit Status: 'Bad' (3)"},
      {7, kEnabled | kJobStdoutCapture, kJobUnknown, kOutputUnknown, "log 8 Job State Unknown"},
      {9, kEnabled | kJobStdoutCapture, kJobUnknown, kOutputUnknown,
       "log 33 Job Complete. Exit Status: 'Unrecognized Exit Code' (9)"},
  };
  // Numbers the jobs so that each case publishes a job under a distinct name.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    JobSettings settings;
    settings.flags = c.flags;
    auto job = NewJob("Job" + std::to_string(n++), settings);
    JobEvents events(*job);
    // Starts the job directly, without a queue, so the following Update is the only one that
    // classifies the end.
    job->RunFromEngine();
    ASSERT_EQ(job->state(), kJobRunning);
    EndLast(c.exit_code);
    // One update of this job alone reads the fake process's exit and applies the job's exit-code
    // table. Code 7 is listed with type 5, which counts as neither success nor failure, giving
    // Unknown. Code 9 is not listed at all.
    Update(*job);
    EXPECT_EQ(job->state(), c.state);
    EXPECT_EQ(job->active_output_interface(), c.output);
    EXPECT_EQ(job->exit_code(), static_cast<uint32_t>(c.exit_code));
    EXPECT_TRUE(Contains(events.Take(), c.line));
    // After an end is classified, a job in no queue is not ready to run again.
    EXPECT_FALSE(job->ready_to_run());
  }
  // Every case's close-out closed its logon session, leaving none open.
  EXPECT_EQ(logon_.open_sessions(), 0);
}

TEST_F(JobDispatchTest, AFailedRunIsRetriedAfterItsIntervalThenStaysFailed) {
  JobSettings settings;
  settings.retry_count = 2;
  settings.retry_interval = 2;
  auto job = NewJob("Flaky", settings);
  // A predecessor queue keeps the update to one job pass, so a failed job is not restarted in
  // the cycle that sees it fail.
  auto first = NewQueue("First", {});
  auto queue = NewQueue("Q", {job});
  // The predecessor queue has no jobs. It only makes Q's update do a single job pass per cycle.
  ASSERT_EQ(Call(*queue, "AttachPredecessorJobQueue",
                 {Variant::FromDispatch(first), Variant::FromI4(kQueueOutputSuccess)}),
            S_OK);
  JobEvents events(*job);

  // The first minute starts the job; each later minute ends any running process with the failing
  // code 3 before the cycle.
  Cycle();
  ASSERT_EQ(launcher_.launches().size(), 1u);
  // Each failure is seen at the next minute; the two retries wait their interval; the third
  // failure stays Failed (a later minute would start the job anew, as it has no events).
  std::vector<int> pending_retry_minutes;
  int final_failure_minute = 0;
  // Gives the two retries and their two-minute waits at most 12 minutes, stopping once a failure
  // is not followed by a retry.
  for (int minute = 1; minute <= 12 && final_failure_minute == 0; ++minute) {
    if (job->state() == kJobRunning) EndLast(3);
    NextCycle();
    const auto lines = events.Take();
    const bool failed = Contains(lines, "log 1 Job Failure. Exit Status: 'Bad' (3)");
    // A minute that logs both the failure and a pending retry counts as a retry, so only the last
    // failure sets final_failure_minute.
    if (Contains(lines, "log 8 Job Pending Retry")) {
      pending_retry_minutes.push_back(minute);
    } else if (failed) {
      final_failure_minute = minute;
    }
  }
  ASSERT_NE(final_failure_minute, 0);
  ASSERT_EQ(pending_retry_minutes.size(), 2u);
  // With retry_interval 2, the second retry is announced at least two minutes after the first.
  EXPECT_GE(pending_retry_minutes[1] - pending_retry_minutes[0], 2);
  // Three launches: the first run plus two retries.
  EXPECT_EQ(launcher_.launches().size(), 3u);
  EXPECT_EQ(job->state(), kJobFailed);
  // The retry counter is back to 0 once the job stays Failed.
  EXPECT_EQ(job->retries_done(), 0);
}

TEST_F(JobDispatchTest, AWrongPasswordIsAStartupFailureNamingTheAccount) {
  JobSettings settings;
  settings.password = "wrong";
  auto job = NewJob("Locked", settings);
  auto queue = NewQueue("Q", {job});
  JobEvents events(*job);

  // A direct Run checks the logon first. The wrong password fails it with E_ACCESSDENIED before
  // any process is spawned.
  EXPECT_EQ(Call(*job, "Run"), E_ACCESSDENIED);
  const std::string text =
      "Job Startup Failure.  OrvexSvc unable to logon as user nobody.  Password may be invalid";
  EXPECT_EQ(ErrorText(), text);
  EXPECT_EQ(job->state(), kJobStartupFailure);
  EXPECT_EQ(job->active_output_interface(), kOutputFailure);
  EXPECT_TRUE(launcher_.launches().empty());
  // The job goes straight from state 0 to the startup-failure state 9, and the failure is logged
  // with flag 1 using the same text as the error.
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"state 0->9", "log 1 " + text}));

  // Without retries the next update returns it to Unknown with no outcome.
  Update(*job);
  EXPECT_EQ(job->state(), kJobUnknown);
  // Besides returning to Unknown, the outcome is cleared to 0, so predecessors waiting on this job
  // see no outcome.
  EXPECT_EQ(job->active_output_interface(), 0);
}

TEST_F(JobDispatchTest, AProgramThatCannotBeExecutedIsAStartupFailureWithItsErrno) {
  auto job = NewJob("Missing");
  auto queue = NewQueue("Q", {job});
  // Makes the next spawn fail with ENOENT after the logon has succeeded.
  launcher_.FailNextLaunch(ENOENT);
  EXPECT_EQ(Call(*job, "Run"), E_ACCESSDENIED);
  EXPECT_EQ(ErrorText(),
            "Job Startup Failure.  OrvexSvc unable to run process as 'nobody'.  "
            "Error Code " +
                std::to_string(ENOENT));
  // The spawn's errno becomes the job's exit code as well as the decimal number at the end of the
  // error text.
  EXPECT_EQ(job->exit_code(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(job->state(), kJobStartupFailure);
  // The session opened for the failed spawn was closed again.
  EXPECT_EQ(logon_.open_sessions(), 0);
}

TEST_F(JobDispatchTest, TerminateAsksFiveTimesThenKillsTheGroup) {
  auto job = NewJob("Stubborn");
  auto queue = NewQueue("Q", {job});
  ASSERT_EQ(Call(*job, "Run"), S_OK) << ErrorText();
  const auto process = launcher_.last();
  // The fake process ignores SIGTERM and ends only when it is sent SIGKILL.
  process->EndOn(SIGKILL);  // ignores SIGTERM
  // Each of the first five Terminate calls sends SIGTERM, and the job stays pending termination.
  for (int request = 1; request <= 5; ++request) {
    ASSERT_EQ(Call(*job, "Terminate"), S_OK);
    EXPECT_EQ(job->state(), kJobPendingTermination) << request;
  }
  EXPECT_EQ(process->signals(), std::vector<int>(5, SIGTERM));
  // The sixth request kills the group with SIGKILL. The job is marked Terminated with exit code
  // 9999 and the terminated outcome, and its session is closed.
  ASSERT_EQ(Call(*job, "Terminate"), S_OK);
  EXPECT_EQ(process->signals().back(), SIGKILL);
  EXPECT_EQ(job->state(), kJobTerminated);
  EXPECT_EQ(job->active_output_interface(), kOutputTerminated);
  EXPECT_EQ(job->exit_code(), 9999u);
  EXPECT_EQ(logon_.open_sessions(), 0);
  // Terminate of a job that does not run changes nothing.
  EXPECT_EQ(Call(*job, "Terminate"), S_OK);
  EXPECT_EQ(job->state(), kJobTerminated);
}

TEST_F(JobDispatchTest, AutoTerminateWithMaxRuntimeZeroAsksAtTheFirstCheck) {
  JobSettings settings;
  settings.flags = kEnabled | kJobAutoTerminate;
  auto job = NewJob("Short", settings);
  auto queue = NewQueue("Q", {job});
  Cycle();
  ASSERT_EQ(job->state(), kJobRunning);
  // With max_runtime 0, the first check one minute into the run is already past the limit, so
  // exactly one SIGTERM is sent.
  NextCycle();
  EXPECT_EQ(job->state(), kJobPendingTermination);
  EXPECT_EQ(launcher_.last()->signals(), std::vector<int>{SIGTERM});
}

TEST_F(JobDispatchTest, RunRefusesBusyStatesDisabledJobsAndJobsInNoQueue) {
  auto job = NewJob("Busy");
  const struct {
    int32_t state;
    const char* text;
  } refusals[] = {
      {kJobRunning, "Unable to run Job - It is currently running."},
      {kJobPendingResource, "Unable to run Job - Currently pending resource."},
      {kJobPendingRetry, "Unable to run Job - Currently pending retry."},
      {kJobPendingTermination, "Unable to run Job - Currently pending termination."},
      {kJobRunningScript, "Unable to run Job - Currently running ActiveScript."},
      {kJobUnknown, "Unable to run Job - It is not assigned to a JobQueue."},
  };
  // A client's call (the queue rule applies to clients only).
  const CallContext client{.account = "HOST\\root", .administrator = true};
  ScopedCallContext call(client);
  for (const auto& r : refusals) {
    // Forces each busy state directly, so each refusal text can be checked without actually
    // running the job.
    job->TEST_SetState(r.state);
    EXPECT_EQ(Call(*job, "Run"), E_ACCESSDENIED) << r.text;
    EXPECT_EQ(ErrorText(), r.text);
  }
  job->TEST_SetState(kJobUnknown);
  // Flags 0 disables the job. Run then returns S_FALSE rather than the no-queue refusal, and
  // nothing is launched.
  ASSERT_EQ(Put(*job, "Flags", Variant::FromI4(0)), S_OK);
  EXPECT_EQ(Call(*job, "Run"), S_FALSE);
  EXPECT_TRUE(launcher_.launches().empty());
}

TEST_F(JobDispatchTest, PredecessorsAreSatisfiedByOutcomeOrByExitCodeList) {
  auto before = NewJob("Before");
  auto on_success = NewJob("OnSuccess");
  auto on_three = NewJob("OnThree");
  // on_success waits for the success outcome of before, with no exit-code list.
  ASSERT_EQ(Call(*on_success, "AttachPredecessorJob",
                 {Variant::FromDispatch(before), Variant::FromI4(kOutputSuccess),
                  Variant::FromBstr(Bstr(""))}),
            S_OK);
  // on_three waits on no outcome mask (0), only on the exit-code list "(3)".
  ASSERT_EQ(
      Call(*on_three, "AttachPredecessorJob",
           {Variant::FromDispatch(before), Variant::FromI4(0), Variant::FromBstr(Bstr("(3)"))}),
      S_OK);
  const struct {
    int32_t output;
    uint32_t exit_code;
    bool success_ready;
    bool three_ready;
  } cases[] = {
      {0, 0, false, false},
      {kOutputSuccess, 0, true, false},
      {kOutputFailure, 3, false, true},
      {kOutputFailure, 13, false, false},
      {0, 3, false, false},  // no outcome: the list does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.output) + "/" + std::to_string(c.exit_code));
    for (Job* job : {on_success.get(), on_three.get()}) {
      // Clears what earlier cases satisfied, so that each case is judged on its own outcome alone.
      job->TEST_ClearSatisfiedPredecessors();
    }
    // Sets the predecessor's outcome and exit code without running it.
    before->TEST_SetOutcome(c.output, c.exit_code);
    Update(*on_success);
    Update(*on_three);
    EXPECT_EQ(on_success->ready_to_run(), c.success_ready);
    EXPECT_EQ(on_three->ready_to_run(), c.three_ready);
  }
}

TEST_F(JobDispatchTest, APoolOfOneRunsTwoJobsOneAfterTheOther) {
  auto pool = std::make_shared<Resource>(runtime_);
  const auto text = [](const std::string& t) { return Variant::FromBstr(Bstr(t)); };
  // The resource is created as user-defined and enabled before it is published.
  ASSERT_EQ(Call(*pool, "SetGeneralProps",
                 {text("Pool"), text(""), Variant::FromI2(kResourceUserDefined), Variant::FromI4(1),
                  Variant::FromI4(1), text(""), text(""), text(""), Variant::FromI4(0),
                  Variant::FromI4(0), Variant::FromI4(kResourceEnabled)}),
            S_OK)
      << ErrorText();
  ASSERT_EQ(Call(*pool, "Publish"), S_OK) << ErrorText();
  auto a = NewJob("A");
  auto b = NewJob("B");
  for (const auto& job : {a, b}) {
    // Each job claims one unit of the pool.
    ASSERT_EQ(Call(*job, "AttachResource", {Variant::FromDispatch(pool), Variant::FromI4(1)}), S_OK)
        << ErrorText();
  }
  auto queue = NewQueue("Q", {a, b});
  std::set<const Job*> ran;
  // Gives the two jobs at most six minutes to have run one after the other, stopping once both
  // have run.
  for (int minute = 0; minute < 6 && ran.size() < 2; ++minute) {
    NextCycle();
    // Adds the two bools, so the sum is the number of jobs running at once, never more than 1 with
    // a single unit.
    const int running = (a->state() == kJobRunning) + (b->state() == kJobRunning);
    ASSERT_LE(running, 1) << "minute " << minute;
    for (const Job* job : {a.get(), b.get()}) {
      if (job->state() == kJobRunning) ran.insert(job);
    }
    // Ending the running job each minute frees the unit for the other job at the next cycle.
    if (running == 1) EndLast(0);
  }
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(JobDispatchTest, AQueueWaitsForItsPredecessorQueueOutcome) {
  auto first_job = NewJob("FirstJob");
  auto first = NewQueue("First", {first_job});
  auto then_job = NewJob("ThenJob");
  auto then = NewQueue("Then", {then_job});
  ASSERT_EQ(Call(*then, "AttachPredecessorJobQueue",
                 {Variant::FromDispatch(first), Variant::FromI4(kQueueOutputSuccess)}),
            S_OK);
  // The Then queue waits until First has an outcome, so only FirstJob starts.
  Cycle();
  EXPECT_EQ(first_job->state(), kJobRunning);
  EXPECT_EQ(then_job->state(), kJobUnknown);
  EXPECT_EQ(then->queue_state(), kQueueWaiting);

  EndLast(3);  // the first queue fails: a successor waiting for success stays waiting
  NextCycle();
  EXPECT_EQ(then->queue_state(), kQueueWaiting);
  EXPECT_EQ(then_job->state(), kJobUnknown);

  // Attaching again with success or failure (bits or-ed) lets any outcome of First satisfy Then.
  ASSERT_EQ(Call(*then, "AttachPredecessorJobQueue",
                 {Variant::FromDispatch(first),
                  Variant::FromI4(kQueueOutputSuccess | kQueueOutputFailure)}),
            S_OK);
  // The failed FirstJob was restarted in the same cycle, so the latest process is ended. It ends
  // at the current minute, and the next cycle classifies it.
  launcher_.last()->End(3, clock().Now());  // it ran again after the failure
  NextCycle();
  EXPECT_EQ(then_job->state(), kJobRunning);
}

TEST_F(JobDispatchTest, ADisabledQueueNoticesEndsButStartsNothing) {
  auto job = NewJob("J");
  // Flags 0 disables the queue. A direct Run still starts the job.
  auto queue = NewQueue("Q", {job}, /*flags=*/0);
  ASSERT_EQ(Call(*job, "Run"), S_OK) << ErrorText();
  EndLast(0);
  // The disabled queue's update still classifies the end as success but launches nothing new.
  NextCycle();
  EXPECT_EQ(job->state(), kJobSuccessful);
  EXPECT_EQ(launcher_.launches().size(), 1u);
}

TEST_F(JobDispatchTest, CapturedOutputIsReadBackByItsRunDate) {
  JobSettings settings;
  settings.flags = kEnabled | kJobStdoutCapture;
  auto job = NewJob("Captured", settings);
  auto queue = NewQueue("Q", {job});
  ASSERT_EQ(Call(*job, "Run"), S_OK) << ErrorText();
  const SpawnOptions options = launcher_.launches().at(0);
  // With capture on, stdout and stderr are file descriptors; stdio[1] is written below as the
  // job's output.
  ASSERT_EQ(options.stdio[1].kind, StdioAction::Kind::kFd);
  ASSERT_EQ(options.stdio[2].kind, StdioAction::Kind::kFd);
  ASSERT_EQ(WriteNoSigpipe(options.stdio[1].fd, "out\n").value(), 4u);
  EndLast(0);
  Update(*job);

  // The clock has not moved since Run, so its OLE date is the run's date that identifies the
  // captured file.
  double run_date = clock().NowOle().value();
  ASSERT_EQ(Call(*job, "GetStdOut", {Variant::FromDate(run_date)}), S_OK) << ErrorText();
  const std::string text = out_.result.GetBstr()->str();
  // The captured file begins with a header naming the job, and the process's output follows at its
  // end.
  EXPECT_NE(text.find("*  Name:         Captured "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "out\n");
  EXPECT_EQ(text.find("XXXXXXXXXX"), std::string::npos) << "patched at close-out";

  // 1/1440 of a day is one minute later in OLE dates, and no run has that date.
  EXPECT_EQ(Call(*job, "GetStdOut", {Variant::FromDate(run_date + 1.0 / 1440)}), E_FAIL);
  EXPECT_EQ(ErrorText(), "A 'stdout' file does not exist for this Job on the given date.");
  // A date this large is refused as invalid rather than reported as missing.
  EXPECT_EQ(Call(*job, "GetStdOut", {Variant::FromDate(1e10)}), E_INVALIDARG);
}

TEST_F(JobDispatchTest, AJobDeletedWhileRunningIsLeftAlone) {
  auto job = NewJob("Doomed");
  auto queue = NewQueue("Q", {job});
  Cycle();
  ASSERT_EQ(job->state(), kJobRunning);
  // Removes the running job from the catalogue while its process is still alive.
  runtime_.catalogue().Remove(ObjectKind::kJob, job->id());
  EndLast(0);
  NextCycle();
  // The deleted job's process is not signalled and not restarted, and the queue no longer reports
  // any attached job names.
  EXPECT_TRUE(launcher_.last()->signals().empty());
  EXPECT_EQ(launcher_.launches().size(), 1u);
  EXPECT_EQ(Call(*queue, "GetAttachedJobNames"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
}

}  // namespace
}  // namespace orvex
