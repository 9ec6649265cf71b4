#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "test_support.h"

namespace orvex {
namespace {

using testing::WaitFor;

TEST(SharedMutexTest, ReadersHoldItTogetherAndAWriterGetsInOnceTheyLeave) {
  SharedMutex lock;
  std::atomic<bool> second_reader_in{false};
  std::atomic<bool> writer_in{false};
  std::thread reader;
  std::thread writer;
  {
    ReaderMutexLock first(lock);
    reader = std::thread([&] {
      ReaderMutexLock second(lock);
      second_reader_in = true;
    });
    // The second reader gets in while the first still holds the lock.
    EXPECT_TRUE(WaitFor([&] { return second_reader_in.load(); }));
    writer = std::thread([&] {
      WriterMutexLock alone(lock);
      writer_in = true;
    });
  }
  reader.join();
  EXPECT_TRUE(WaitFor([&] { return writer_in.load(); }));
  writer.join();
}

// Two threads that lock the same two mutexes in opposite orders, over and over: taken one after
// the other, the pair would deadlock sooner or later; taken together, both threads finish and
// every increment under the pair is kept.
TEST(PairMutexLockTest, OppositeOrdersNeitherDeadlockNorLoseUpdates) {
  struct Shared {
    Mutex a;
    Mutex b;
    int count GUARDED_BY(a) = 0;
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
  };
  constexpr int kRounds = 200000;
  // Shared, so that threads left deadlocked by a broken lock can be detached safely.
  auto shared = std::make_shared<Shared>();
  std::thread forward([shared] {
    while (!shared->go) {
    }
    for (int i = 0; i < kRounds; ++i) {
      PairMutexLock hold(shared->a, shared->b);
      ++shared->count;
    }
    ++shared->finished;
  });
  std::thread backward([shared] {
    while (!shared->go) {
    }
    for (int i = 0; i < kRounds; ++i) {
      PairMutexLock hold(shared->b, shared->a);
      ++shared->count;
    }
    ++shared->finished;
  });
  shared->go = true;
  const bool finished = WaitFor([&] { return shared->finished.load() == 2; });
  if (!finished) {
    forward.detach();
    backward.detach();
    FAIL() << "the two threads deadlocked";
  }
  forward.join();
  backward.join();
  MutexLock hold(shared->a);
  EXPECT_EQ(shared->count, 2 * kRounds);
}

}  // namespace
}  // namespace orvex
