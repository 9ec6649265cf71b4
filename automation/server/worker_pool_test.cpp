#include "automation/server/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>

#include "test_support.h"

namespace orvex {
namespace {

using testing::WaitFor;

// Pieces of work that wait until the test lets them go.
class Gate {
 public:
  void Open() { open_.store(true); }
  bool open() const { return open_.load(); }
  // Waits until opened (false when the safety limit passed first).
  bool Pass() const {
    return WaitFor([this] { return open(); });
  }

 private:
  std::atomic<bool> open_{false};
};

TEST(WorkerPoolTest, WorkersWaitingInABlockingRegionLeaveTheFullWidthToOtherWork) {
  WorkerPool pool(2, 2);
  Gate remote_answers;
  std::atomic<int> waiting{0};
  std::atomic<int> finished_remote{0};
  for (int i = 0; i < 2; ++i) {
    pool.Post([&] {
      WorkerPool::BlockingRegion region;
      ++waiting;
      EXPECT_TRUE(remote_answers.Pass());
      ++finished_remote;
    });
  }
  ASSERT_TRUE(WaitFor([&] { return waiting.load() == 2; }));

  // Two ordinary pieces that only finish once both run at the same time: the width is still 2
  // although both threads of the pool are taken.
  std::atomic<int> ordinary{0};
  std::atomic<int> ordinary_done{0};
  for (int i = 0; i < 2; ++i) {
    pool.Post([&] {
      ++ordinary;
      EXPECT_TRUE(WaitFor([&] { return ordinary.load() == 2; }));
      ++ordinary_done;
    });
  }
  ASSERT_TRUE(WaitFor([&] { return ordinary_done.load() == 2; }));
  EXPECT_EQ(finished_remote.load(), 0) << "the waiting pieces are still waiting";
  remote_answers.Open();
  ASSERT_TRUE(WaitFor([&] { return finished_remote.load() == 2; }));
}

TEST(WorkerPoolTest, SpareThreadsAreBoundedAndOrdinaryWorkKeepsItsWidthOutsideRegions) {
  // One thread and one spare: two pieces in regions take both, so a third piece waits until
  // one of them has left its region and finished.
  WorkerPool pool(1, 1);
  Gate first;
  Gate second;
  std::atomic<int> waiting{0};
  std::atomic<bool> first_done{false};
  pool.Post([&] {
    WorkerPool::BlockingRegion region;
    ++waiting;
    EXPECT_TRUE(first.Pass());
    first_done.store(true);
  });
  pool.Post([&] {
    WorkerPool::BlockingRegion region;
    WorkerPool::BlockingRegion nested;  // counts once
    ++waiting;
    EXPECT_TRUE(second.Pass());
  });
  ASSERT_TRUE(WaitFor([&] { return waiting.load() == 2; }));
  std::atomic<bool> ran{false};
  std::atomic<bool> ran_after_first{false};
  pool.Post([&] {
    ran_after_first.store(first_done.load());
    ran.store(true);
  });
  first.Open();
  ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
  EXPECT_TRUE(ran_after_first.load()) << "ran on a third thread beyond the spare bound";
  second.Open();

  // Without regions, pieces never run beyond the width.
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) {
    pool.Post([&] {
      const int n = ++now;
      int seen = most.load();
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
      std::this_thread::yield();
      --now;
      ++done;
    });
  }
  ASSERT_TRUE(WaitFor([&] { return done.load() == 50; }));
  EXPECT_EQ(most.load(), 1);
}

TEST(WorkerPoolTest, ARegionOutsideAPoolDoesNothingAndStoppedPoolsTakeNoWork) {
  { WorkerPool::BlockingRegion region; }  // no pool on this thread: no effect, no crash
  WorkerPool pool(1, 4);
  pool.Stop();
  EXPECT_FALSE(pool.Post([] {}));
}

}  // namespace
}  // namespace orvex
