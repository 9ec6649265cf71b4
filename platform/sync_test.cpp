#include "sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Long enough never to expire on a loaded machine, short enough that a lost wake-up fails the
// test instead of hanging it.
constexpr auto kNoLostWakeUp = 10s;

// True once `n` waits are registered with `e` (a WaitableEvent or a DoneCounter).
template <typename Waitable>
bool AwaitWaiters(const Waitable& e, int n) {
  return testing::WaitFor([&] { return e.TEST_WaiterCount() >= n; });
}

TEST(WaitableEventTest, WaitAnyReturnsTheLowestSetIndex) {
  ManualResetEvent a, b, c;
  b.Set();
  c.Set();
  EXPECT_EQ(WaitAny({&a, &b, &c}), 1);
  EXPECT_EQ(WaitAny({&c, &b, &a}), 0);
  EXPECT_EQ(WaitAny({&a, &c}, 0ms), 1);
  EXPECT_TRUE(b.IsSet()) << "manual-reset events stay set";
}

TEST(WaitableEventTest, AutoResetIsClearedOnlyByTheWaitItSatisfies) {
  AutoResetEvent a, b, c;
  b.Set();
  c.Set();
  EXPECT_EQ(WaitAny({&a, &b, &c}), 1);
  EXPECT_FALSE(b.IsSet());
  EXPECT_TRUE(c.IsSet()) << "an event the wait did not return stays set";
  EXPECT_EQ(WaitAny({&a, &b, &c}), 2);
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0ms), kWaitTimeout);
  a.Set();
  a.Set();  // setting a set event changes nothing
  EXPECT_TRUE(a.Wait(0ms));
  EXPECT_FALSE(a.Wait(0ms));
}

TEST(WaitableEventTest, ResetClearsAndTimeoutsExpire) {
  ManualResetEvent manual;
  AutoResetEvent automatic;
  EXPECT_FALSE(manual.Wait(0ms));
  EXPECT_FALSE(manual.Wait(5ms));
  EXPECT_EQ(WaitAny({&manual, &automatic}, 5ms), kWaitTimeout);
  manual.Set();
  manual.Reset();
  automatic.Set();
  automatic.Reset();
  EXPECT_FALSE(manual.IsSet());
  EXPECT_EQ(WaitAny({&manual, &automatic}, 0ms), kWaitTimeout);
}

TEST(WaitableEventTest, AutoResetSetOnceIsTakenByExactlyOneWaiter) {
  constexpr int kWaiters = 6;
  AutoResetEvent event;
  ManualResetEvent release;
  std::atomic<int> took_event{0};
  DoneCounter woke;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (WaitAny({&event, &release}) == 0) ++took_event;
      woke.Increment();
    });
  }
  event.Set();
  woke.WaitAtLeast(1);  // whoever wakes first took the event: nothing else is set yet
  release.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(took_event.load(), 1);
  EXPECT_FALSE(event.IsSet());
}

TEST(WaitableEventTest, ManualResetReleasesEveryWaiter) {
  constexpr int kWaiters = 6;
  ManualResetEvent event;
  DoneCounter released;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kNoLostWakeUp)) released.Increment();
    });
  }
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.Load(), kWaiters);
  EXPECT_TRUE(event.IsSet());
}

// Set decides which waits it ends: a Reset right after it takes nothing back.
TEST(WaitableEventTest, SetThenResetReleasesTheThreadsAlreadyWaiting) {
  constexpr int kWaiters = 4;
  for (int round = 0; round < 20; ++round) {
    ManualResetEvent manual;
    AutoResetEvent automatic;
    ManualResetEvent done;  // ends the waits that the auto-reset event does not
    std::atomic<int> released_manual{0};
    std::atomic<int> released_auto{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&] {
        if (manual.Wait(kNoLostWakeUp)) ++released_manual;
      });
      waiters.emplace_back([&] {
        if (WaitAny({&automatic, &done}) == 0) ++released_auto;
      });
    }
    EXPECT_TRUE(AwaitWaiters(manual, kWaiters));
    EXPECT_TRUE(AwaitWaiters(automatic, kWaiters));
    manual.Set();
    manual.Reset();
    automatic.Set();
    automatic.Reset();
    done.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released_manual.load(), kWaiters);
    EXPECT_EQ(released_auto.load(), 1) << "an auto-reset event ends exactly one wait";
  }
}

TEST(WaitableEventTest, TimedOutWaitDoesNotConsumeALaterSet) {
  AutoResetEvent event;
  EXPECT_FALSE(event.Wait(1ms));
  EXPECT_EQ(event.TEST_WaiterCount(), 0);
  event.Set();
  EXPECT_TRUE(event.IsSet());
}

TEST(WaitableEventTest, StopWakesAThreadWaitingOnStopAndTick) {
  ManualResetEvent stop;
  AutoResetEvent tick;
  std::atomic<int> result{-2};
  std::thread waiter([&] { result = WaitAny({&stop, &tick}, kNoLostWakeUp); });
  EXPECT_TRUE(AwaitWaiters(tick, 1));
  stop.Set();
  waiter.join();
  EXPECT_EQ(result.load(), 0);

  // Both set: stop comes first and the tick stays for the next wait.
  tick.Set();
  EXPECT_EQ(WaitAny({&stop, &tick}), 0);
  EXPECT_TRUE(tick.IsSet());
}

// A token passed round a ring of threads: every hop needs one wake-up, so a lost one stops the
// ring (and fails the wait's time-out).
TEST(WaitableEventStressTest, TokenRingLosesNoWakeUp) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::unique_ptr<AutoResetEvent>> turn;
  for (int i = 0; i < kThreads; ++i) turn.push_back(std::make_unique<AutoResetEvent>());
  ManualResetEvent stop;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        const int got = WaitAny({&stop, turn[i].get()}, kNoLostWakeUp);
        if (got != 1) {
          if (got == kWaitTimeout) ++failures;
          stop.Set();
          return;
        }
        turn[(i + 1) % kThreads]->Set();
      }
    });
  }
  turn[0]->Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(stop.IsSet());
}

// Producers count work and set an auto-reset event; one consumer drains the count whenever it
// wakes. Sets coalesce, but the last one must always wake the consumer.
TEST(WaitableEventStressTest, ProducersAndConsumerLoseNoWakeUp) {
  constexpr int kProducers = 3;
  constexpr int kItems = 3000;
  AutoResetEvent work;
  ManualResetEvent unrelated;  // set and reset meanwhile: must not disturb the waits on `work`
  std::atomic<int> pending{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        ++pending;
        work.Set();
        if (p == 0 && i % 16 == 0) {
          unrelated.Set();
          unrelated.Reset();
        }
        if (i % 256 == 0) std::this_thread::yield();
      }
    });
  }
  int consumed = 0;
  bool timed_out = false;
  while (consumed < kProducers * kItems) {
    const int got = WaitAny({&work, &unrelated}, kNoLostWakeUp);
    if (got == kWaitTimeout) {
      timed_out = true;
      break;
    }
    consumed += pending.exchange(0);
  }
  for (auto& t : producers) t.join();
  EXPECT_FALSE(timed_out) << "consumed " << consumed;
  EXPECT_EQ(consumed, kProducers * kItems);
}

TEST(DoneCounterTest, WaitAtLeastSeesEveryIncrement) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  DoneCounter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) counter.Increment();
    });
  }
  counter.WaitAtLeast(kThreads * kEach);
  EXPECT_EQ(counter.Load(), kThreads * kEach);
  for (auto& t : threads) t.join();
}

TEST(DoneCounterTest, ExchangeReturnsTheOldValueAndWakesWaiters) {
  DoneCounter counter;
  EXPECT_EQ(counter.Increment(), 1);
  EXPECT_EQ(counter.Increment(), 2);
  EXPECT_EQ(counter.Exchange(0), 2);
  EXPECT_EQ(counter.Load(), 0);
  counter.WaitAtLeast(0);  // already there: returns at once

  std::thread waiter([&] { counter.WaitAtLeast(5); });
  EXPECT_TRUE(AwaitWaiters(counter, 1));
  EXPECT_EQ(counter.Exchange(7), 0);
  waiter.join();
}

}  // namespace
}  // namespace orvex
