// The engine's dispatch at scale, with the floors it cannot beat measured in the same run.
//
// (a) One idle engine cycle over 100,000 disabled jobs in 10,000 job queues: its time and its
//     share of the engine's minute.
// (b) 1,000 enabled jobs running /bin/true that are all due in one cycle, in 1 queue and spread
//     over 100 queues: the time until all are Running (the cycle that starts them) and until all
//     are classified (their processes ended and the next cycle read their outcomes), next to the
//     floor: 1,000 times fork, exec and wait of /bin/true, plus 1,000 logons of the same account.
//     The ratio is floor / measured (1.0: dispatch adds nothing).
//
// Jobs log on through PAM when this runs as root (a temporary account with a password and a PAM
// configuration of pam_unix in a temporary folder); otherwise through a logon that accepts the
// password at once, and the logon floor is then 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "automation/server/service_mode.h"
#include "engine/engine.h"
#include "exec/launch_command.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/objects_testing.h"
#include "platform/logon.h"
#include "platform/logon_testing.h"
#include "platform/process.h"
#include "platform/process_launcher.h"

namespace orvex {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int32_t kEnabled = 0x1;

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// A temporary account with a password and a PAM folder that checks it with pam_unix; root only.
class BenchAccount {
 public:
  BenchAccount() {
    if (geteuid() != 0) return;
    char folder[] = "/tmp/orvex-dispatch-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    user_ = "orvxbench" + std::to_string(getpid());
    const std::string pam = folder_ + "/orvex";
    FILE* f = std::fopen(pam.c_str(), "w");
    if (f == nullptr) return;
    std::fputs(
        "auth required pam_unix.so\naccount required pam_unix.so\n"
        "session required pam_permit.so\n",
        f);
    std::fclose(f);
    const auto created =
        RunQuietShellCommand("useradd -M -s /usr/sbin/nologin " + user_ + " && echo '" + user_ +
                             ":" + password_ + "' | chpasswd");
    if (created.ok() && created.value().exit_code == 0) ready_ = true;
  }
  ~BenchAccount() {
    if (ready_) RunQuietShellCommand("userdel " + user_).status().IgnoreError();
    if (!folder_.empty()) RunQuietShellCommand("rm -rf " + folder_).status().IgnoreError();
  }
  bool ready() const { return ready_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& pam_folder() const { return folder_; }

 private:
  std::string folder_;
  std::string user_;
  const std::string password_ = "Bench-pw-1";
  bool ready_ = false;
};

std::shared_ptr<Job> MakeJob(TestObjectRuntime& runtime, int n, int32_t flags,
                             const std::string& account, const std::string& password) {
  auto job = std::make_shared<Job>(runtime);
  JobRecord record;
  record.application_name = "/bin/true";
  record.working_directory = "/";
  record.account = account;
  record.password = password;
  job->TEST_SetRecord(record);
  job->set_name("Job" + std::to_string(n));
  job->put_Flags(flags);
  runtime.catalogue().Publish(job);
  return job;
}

std::shared_ptr<JobQueue> MakeQueue(TestObjectRuntime& runtime, int n) {
  auto queue = std::make_shared<JobQueue>(runtime);
  queue->set_name("Queue" + std::to_string(n));
  queue->put_Flags(kEnabled);
  runtime.catalogue().Publish(queue);
  return queue;
}

void IdleCycle() {
  constexpr int kJobs = 100000;
  constexpr int kQueues = 10000;
  TestObjectRuntime runtime;
  std::vector<std::shared_ptr<Job>> jobs;
  for (int n = 0; n < kJobs; ++n) jobs.push_back(MakeJob(runtime, n, 0, "nobody", "x"));
  for (int q = 0; q < kQueues; ++q) {
    auto queue = MakeQueue(runtime, q);
    for (int j = q; j < kJobs; j += kQueues) queue->TEST_AttachJob(jobs[j]->id());
  }
  Engine engine(runtime.catalogue(), runtime.clock(), {});
  engine.RunCycle(runtime.clock().NowOle());  // warm-up: threads of the pool
  const auto start = SteadyClock::now();
  engine.RunCycle(runtime.clock().NowOle());
  const double took = Seconds(SteadyClock::now() - start);
  std::printf(
      "(a) idle cycle, %d disabled jobs in %d queues: %.3f s = %.2f%% of the minute "
      "(goal < 2%%)\n",
      kJobs, kQueues, took, took / 60 * 100);
}

// Floors: fork+exec+wait of /bin/true, and one logon of the account, each `count` times.
struct Floors {
  double process = 0;
  double logon = 0;
};

Floors MeasureFloors(int count, Logon& logon, const std::string& user,
                     const std::string& password) {
  Floors floors;
  SpawnOptions options;
  options.program = "/bin/true";
  options.environment = std::vector<std::string>{};
  auto start = SteadyClock::now();
  for (int n = 0; n < count; ++n) {
    auto child = Spawn(options);
    if (child.ok()) child.value().Wait(std::chrono::milliseconds(-1));
  }
  floors.process = Seconds(SteadyClock::now() - start);
  start = SteadyClock::now();
  for (int n = 0; n < count; ++n) logon.LogOn(user, password).status().IgnoreError();
  floors.logon = Seconds(SteadyClock::now() - start);
  return floors;
}

void DueJobs(int queues, Logon& logon, const std::string& user, const std::string& password,
             const Floors& floors) {
  constexpr int kJobs = 1000;
  TestObjectRuntime runtime;
  auto launcher = NewReapingLauncher(runtime.clock());
  JobLaunchServices services{*launcher, logon, ServiceLaunchContext(), "/tmp/", [] { return 0; }};
  runtime.set_job_launch(&services);
  // An empty predecessor queue (always successful) keeps each queue update to one job pass, so
  // that the classifying cycle does not start the jobs again.
  auto gate = MakeQueue(runtime, -1);
  std::vector<std::shared_ptr<Job>> jobs;
  std::vector<std::shared_ptr<JobQueue>> queue_list;
  for (int q = 0; q < queues; ++q) {
    auto queue = MakeQueue(runtime, q);
    queue->AttachPredecessorJobQueue(gate, kQueueOutputSuccess);
    queue_list.push_back(queue);
  }
  for (int n = 0; n < kJobs; ++n) {
    jobs.push_back(MakeJob(runtime, n, kEnabled, user, password));
    queue_list[n % queues]->TEST_AttachJob(jobs.back()->id());
  }
  Engine engine(runtime.catalogue(), runtime.clock(), {});
  const auto start = SteadyClock::now();
  engine.RunCycle(runtime.clock().NowOle());
  const double started = Seconds(SteadyClock::now() - start);
  int running = 0;
  for (const auto& job : jobs) running += job->state() == kJobRunning;
  // The processes end on their own; the next cycle classifies them.
  const auto any_running = [&] {
    for (const auto& job : jobs) {
      if (job->state() == kJobRunning) return true;
    }
    return false;
  };
  while (any_running()) {
    runtime.manual_clock().Set(runtime.clock().Now() + std::chrono::minutes(1));
    engine.RunCycle(runtime.clock().NowOle());
  }
  const double classified = Seconds(SteadyClock::now() - start);
  int done = 0;
  for (const auto& job : jobs) done += job->state() != kJobRunning;
  const double floor = floors.process + floors.logon;
  std::printf(
      "(b) %d jobs in %d queue(s): %d Running after %.3f s (ratio %.2f), %d classified "
      "after %.3f s (ratio %.2f)\n",
      kJobs, queues, running, started, floor / started, done, classified, floor / classified);
}

}  // namespace
}  // namespace orvex

int main() {
  using namespace orvex;
  SetProcessMode(ProcessMode::kService);
  IdleCycle();

  BenchAccount account;
  FakeLogon fake;
  std::unique_ptr<Logon> pam;
  Logon* logon = &fake;
  std::string user = "bench";
  std::string password = "pw";
  if (account.ready()) {
    pam = NewPamLogon("orvex", account.pam_folder());
    logon = pam.get();
    user = account.user();
    password = account.password();
    std::printf("logon: PAM (pam_unix) of %s\n", user.c_str());
  } else {
    fake.AddAccount(user, password);
    std::printf("logon: none (not root)\n");
  }
  const Floors floors = MeasureFloors(1000, *logon, user, password);
  std::printf("floor: 1000 x fork+exec+wait /bin/true %.3f s, 1000 x logon %.3f s\n",
              floors.process, floors.logon);
  DueJobs(1, *logon, user, password, floors);
  DueJobs(100, *logon, user, password, floors);
  return 0;
}
