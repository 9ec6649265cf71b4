#include "engine/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::WaitFor;

// A job whose update records where and how often it ran; `hold` keeps its update waiting.
class ProbeJob : public JobControl {
 public:
  int32_t state() const override { return 0; }
  int32_t active_output_interface() const override { return 0; }
  uint32_t exit_code() const override { return 0; }
  bool ready_to_run() const override { return false; }
  void RunFromEngine() override {}
  void UpdateJob(OleDate, const std::function<void()>& done) override {
    ++updates;
    {
      MutexLock hold(lock_);
      threads.insert(std::this_thread::get_id());
    }
    if (hold) hold();
    done();
  }
  std::function<void()> hold;
  std::atomic<int> updates{0};
  std::set<std::thread::id> threads;

 private:
  Mutex lock_;
};

class DispatchTest : public ::testing::Test {
 protected:
  std::vector<std::shared_ptr<JobControl>> Jobs(size_t n) {
    std::vector<std::shared_ptr<JobControl>> jobs;
    for (size_t i = 0; i < n; ++i) {
      probes_.push_back(std::make_shared<ProbeJob>());
      jobs.push_back(probes_.back());
    }
    return jobs;
  }
  EngineSignals signals_;
  WorkerPool pool_{8};
  DispatchContext context_{signals_, pool_};
  std::vector<std::shared_ptr<ProbeJob>> probes_;
};

TEST_F(DispatchTest, APassUpdatesEveryJobOnceAndReturnsWhenAllAreDone) {
  for (size_t n : {0u, 1u, 10u, 500u}) {
    probes_.clear();
    RunJobPass(Jobs(n), OleDate(45000.0), context_);
    for (const auto& probe : probes_) EXPECT_EQ(probe->updates.load(), 1) << n;
  }
}

TEST_F(DispatchTest, TheJobsOfALargePassRunInParallel) {
  auto jobs = Jobs(100);
  // The first job's update waits until every other job has been updated: a pass that ran its
  // jobs one after the other would never end (the wait gives up, and the test fails).
  std::atomic<bool> others_done{false};
  probes_[0]->hold = [&] {
    others_done = WaitFor([&] {
      int updated = 0;
      for (size_t i = 1; i < probes_.size(); ++i) updated += probes_[i]->updates.load();
      return updated == 99;
    });
  };
  RunJobPass(jobs, OleDate(45000.0), context_);
  EXPECT_TRUE(others_done);
}

TEST_F(DispatchTest, APassCompletesOnItsOwnThreadWhenThePoolIsStopped) {
  pool_.Stop();
  RunJobPass(Jobs(100), OleDate(45000.0), context_);
  for (const auto& probe : probes_) {
    EXPECT_EQ(probe->updates.load(), 1);
    EXPECT_EQ(probe->threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

}  // namespace
}  // namespace orvex
