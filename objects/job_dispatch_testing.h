// The job's run as the engine drives it, for tests: a fixture whose jobs run in queue updates
// with fake processes (FakeProcessLauncher) and fake logons (FakeLogon) on the manual clock, and
// the events of a job as lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "automation/array_testing.h"
#include "automation/server/worker_pool.h"
#include "engine/dispatch.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/object_call_testing.h"
#include "objects/resource.h"
#include "platform/logon_testing.h"
#include "platform/process_launcher_testing.h"
#include "test_support.h"

namespace orvex {

// Dispatch IDs of the job's message-logged and state-changed events, as JobEvents decodes them.
inline constexpr DISPID kMessageLogged = 1;
inline constexpr DISPID kStateChanged = 3;
inline constexpr int32_t kEnabled = 0x1;

// The events of a job as lines: "log <flags> <text>" and "state <old>-><new>".
class JobEvents {
 public:
  explicit JobEvents(AutomationObject& job) : recorder_(job) {}
  // Drains the recorded events into lines. Events with other dispatch IDs are dropped, and a
  // missing integer prints as -1.
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    recorder_.Take([&](const testing::RecordingSink::Event& e) {
      if (e.dispid == kMessageLogged) {
        // The first argument of a logged message is its flags and the last is its text.
        lines.push_back("log " + std::to_string(e.args.front().GetI4().value_or(-1)) + " " +
                        e.args.back().GetBstr()->str());
      } else if (e.dispid == kStateChanged) {
        // The two arguments of a state change are the old and the new state, as 16-bit integers.
        lines.push_back("state " + std::to_string(e.args[0].GetI2().value_or(-1)) + "->" +
                        std::to_string(e.args[1].GetI2().value_or(-1)));
      }
    });
    return lines;
  }

 private:
  EventRecorder recorder_;
};

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Defaults give a job that runs through /bin/sh, prints "out" and exits with 3, which NewJob's
// exit-code table classifies as failure.
struct JobSettings {
  std::string application = "/bin/sh";
  std::string parameters = "-c 'echo out; exit 3'";
  std::string account = "nobody";  // an account that exists everywhere
  // Matches the password that SetUp registers for the account, so a default job's logon succeeds.
  std::string password = "right";
  int32_t priority = 32;
  int32_t max_runtime = 0;
  int32_t flags = kEnabled;
  int16_t retry_count = 0;
  int32_t retry_interval = 1;
  std::string environment = "A=1\nB=two words";
};

class JobDispatchTest : public ObjectCallTest {
 protected:
  // Serves the three object classes, registers the only account the fake logon accepts, and routes
  // job launches through the fake launcher and logon.
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<Job>();
    runtime_.Serve<JobQueue>();
    runtime_.Serve<Resource>();
    logon_.AddAccount("nobody", "right");
    runtime_.set_job_launch(&services_);
  }

  ManualClock& clock() { return runtime_.manual_clock(); }

  // Configures the job fully before Publish, which is the last call.
  std::shared_ptr<Job> NewJob(const std::string& name, const JobSettings& s = {}) {
    auto job = std::make_shared<Job>(runtime_);
    const auto text = [](const std::string& t) { return Variant::FromBstr(Bstr(t)); };
    // The arguments are, in order, the name, the application, the parameters, the account and
    // password, a 16-bit 1, the priority, the max runtime, the working folder "/" and the flags.
    EXPECT_EQ(Call(*job, "SetGeneralProps",
                   {text(name), text(""), text(s.application), text(s.parameters), text(s.account),
                    text(s.password), text(""), Variant::FromI2(1), Variant::FromI4(s.priority),
                    Variant::FromI4(s.max_runtime), text("/"), Variant::FromI4(s.flags)}),
              S_OK)
        << ErrorText();
    EXPECT_EQ(Put(*job, "RetryInterval", Variant::FromI4(s.retry_interval)), S_OK) << ErrorText();
    EXPECT_EQ(Put(*job, "RetryCount", Variant::FromI2(s.retry_count)), S_OK) << ErrorText();
    EXPECT_EQ(Put(*job, "EnvironmentBlock", text(s.environment)), S_OK) << ErrorText();
    // 0 succeeds as "OK", 3 fails as "Bad", 7 is listed with a type that is neither.
    EXPECT_EQ(Call(*job, "SetExitCodes",
                   {testing::I4Array({0, 3, 7}),
                    testing::I4Array({kExitCodeSuccess, kExitCodeFailure, 5}),
                    testing::BstrArray({"OK", "Bad", "Odd"}), testing::BstrArray({"", "", ""}),
                    Variant::FromBool(true)}),
              S_OK)
        << ErrorText();
    EXPECT_EQ(Call(*job, "Publish"), S_OK) << ErrorText();
    return job;
  }

  // The queue is published before the jobs are attached.
  std::shared_ptr<JobQueue> NewQueue(const std::string& name,
                                     const std::vector<std::shared_ptr<Job>>& jobs,
                                     int32_t flags = kEnabled) {
    auto queue = std::make_shared<JobQueue>(runtime_);
    EXPECT_EQ(Put(*queue, "Name", Variant::FromBstr(Bstr(name))), S_OK);
    EXPECT_EQ(Put(*queue, "Flags", Variant::FromI4(flags)), S_OK);
    EXPECT_EQ(Call(*queue, "Publish"), S_OK) << ErrorText();
    for (const auto& job : jobs) {
      EXPECT_EQ(Call(*queue, "AttachJob", {Variant::FromDispatch(job)}), S_OK) << ErrorText();
    }
    return queue;
  }

  // One engine cycle's queue work for the clock's minute: every queue, in the order of IDs.
  void Cycle() {
    // Reads the time once, so every queue in the cycle sees the same minute.
    const OleDate now = clock().NowOle();
    auto queues = runtime_.catalogue().Objects(ObjectKind::kJobQueue);
    // Sorting by ID makes the queues' update order follow creation order, so a predecessor queue
    // is updated before its successors.
    std::sort(queues.begin(), queues.end(),
              [](const auto& a, const auto& b) { return a->id() < b->id(); });
    for (const auto& object : queues) {
      std::dynamic_pointer_cast<JobQueue>(object)->UpdateQueue(now, context_);
    }
  }
  // The next minute's cycle.
  void NextCycle() {
    clock().Set(clock().Now() + std::chrono::minutes(1));
    Cycle();
  }
  // One update of `job` alone, for the clock's minute.
  void Update(Job& job) {
    // Passes an empty callback, so an update of a single job signals nothing to the engine.
    job.UpdateJob(clock().NowOle(), [] {});
  }
  std::shared_ptr<FakeLaunchedProcess> Process(size_t index) {
    const auto processes = launcher_.processes();
    // Returns null for an index past the last launched process.
    return index < processes.size() ? processes[index] : nullptr;
  }
  void EndLast(int exit_code) {
    launcher_.last()->End(exit_code, clock().Now() + std::chrono::seconds(30));
  }

  testing::TempDir folder_;
  // The fake processes' end times use the same manual clock as the cycles.
  FakeProcessLauncher launcher_{runtime_.manual_clock()};
  FakeLogon logon_;
  // Capture files go under the test's temporary folder; the trailing slash lets names be appended
  // directly.
  JobLaunchServices services_{launcher_, logon_, LaunchContext{}, folder_.path() + "/",
                              [] { return 0; }};
  EngineSignals signals_;
  WorkerPool pool_{4};
  // The queue updates run with these signals and a pool of four workers.
  DispatchContext context_{signals_, pool_};
};

}  // namespace orvex
