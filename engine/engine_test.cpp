#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::kSafetyLimit;
using testing::WaitFor;

class FakeEvent : public CatalogObject, public ScheduledEvent {
 public:
  FakeEvent() : CatalogObject(ObjectKind::kEvent) {}
  void EvaluateEvent(OleDate now) override {
    std::lock_guard guard(lock);
    seen.push_back(now.value());
  }
  std::mutex lock;
  std::vector<double> seen;
};

// Records how many queue updates overlap, on which thread they run, and whether the cycle
// waited for each one's handoff while it ran.
struct QueueProbe {
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  std::atomic<int> updates{0};
  std::atomic<bool> ran_on_caller{false};
  std::atomic<bool> cycle_waited{true};
  std::thread::id caller;
};

class FakeQueue : public CatalogObject, public ScheduledJobQueue {
 public:
  explicit FakeQueue(QueueProbe& probe) : CatalogObject(ObjectKind::kJobQueue), probe_(probe) {}
  void UpdateQueue(OleDate, DispatchContext& context) override {
    EngineSignals& signals = context.signals;
    const int now_running = ++probe_.running;
    int max = probe_.max_running;
    while (now_running > max && !probe_.max_running.compare_exchange_weak(max, now_running)) {
    }
    if (std::this_thread::get_id() == probe_.caller) probe_.ran_on_caller = true;
    if (on_update) on_update(signals);
    // The cycle starts no other update until this one hands off: it is seen waiting for the
    // handoff while this one still runs (unless the engine is stopping).
    if (!WaitFor(
            [&] { return signals.queue_handoff.TEST_WaiterCount() > 0 || signals.stop.IsSet(); })) {
      probe_.cycle_waited = false;
    }
    ++probe_.updates;
    --probe_.running;
  }
  std::function<void(EngineSignals&)> on_update;

 private:
  QueueProbe& probe_;
};

class EngineTest : public ::testing::Test {
 protected:
  ManualClock clock_{std::chrono::system_clock::now()};
  Catalogue catalogue_;
};

TEST_F(EngineTest, CycleEvaluatesEveryEventAndUpdatesQueuesOneAfterAnother) {
  auto e1 = std::make_shared<FakeEvent>();
  auto e2 = std::make_shared<FakeEvent>();
  catalogue_.Publish(e1);
  catalogue_.Publish(e2);
  QueueProbe probe;
  probe.caller = std::this_thread::get_id();
  for (int i = 0; i < 5; ++i) catalogue_.Publish(std::make_shared<FakeQueue>(probe));

  Engine engine(catalogue_, clock_, nullptr);
  engine.RunCycle(OleDate(45000.5));
  EXPECT_EQ(e1->seen, std::vector<double>{45000.5});
  EXPECT_EQ(e2->seen, std::vector<double>{45000.5});
  EXPECT_EQ(probe.updates, 5);
  EXPECT_EQ(probe.max_running, 1);
  EXPECT_TRUE(probe.cycle_waited);
  EXPECT_FALSE(probe.ran_on_caller);
  EXPECT_EQ(engine.signals().queues_done.Load(), 5);
}

TEST_F(EngineTest, CycleTakesTheCounterSamplesOnceBeforeEvaluatingEvents) {
  auto event = std::make_shared<FakeEvent>();
  catalogue_.Publish(event);
  std::vector<size_t> evaluations_before_sample;
  Engine engine(catalogue_, clock_, nullptr, [&] {
    std::lock_guard guard(event->lock);
    evaluations_before_sample.push_back(event->seen.size());
  });
  engine.RunCycle(OleDate(1.0));
  engine.RunCycle(OleDate(2.0));
  EXPECT_EQ(evaluations_before_sample, (std::vector<size_t>{0, 1}));
}

TEST_F(EngineTest, CycleWithoutQueuesReturnsAtOnce) {
  Engine engine(catalogue_, clock_, nullptr);
  engine.RunCycle(OleDate(1.0));
  EXPECT_EQ(engine.signals().queues_done.Load(), 0);
}

TEST_F(EngineTest, PurgeRunsOnTheSecondTickThenEvery61) {
  std::atomic<int> purges{0};
  Engine engine(catalogue_, clock_, [&] { ++purges; });
  std::vector<int> purge_ticks;
  for (int tick = 1; tick <= 130; ++tick) {
    const int before = engine.purge_counter();
    engine.RunCycle(OleDate(tick));
    if (before >= 60) purge_ticks.push_back(tick);
  }
  engine.Join();
  EXPECT_EQ(purge_ticks, (std::vector<int>{2, 63, 124}));
  EXPECT_EQ(purges, 3);
}

// A queue deleted by another queue's update during the cycle does not make it wait forever.
TEST_F(EngineTest, QueueDeletedDuringCycleDoesNotHangIt) {
  QueueProbe probe;
  auto first = std::make_shared<FakeQueue>(probe);
  auto second = std::make_shared<FakeQueue>(probe);
  const int32_t first_id = catalogue_.Publish(first);
  const int32_t second_id = catalogue_.Publish(second);
  const auto remove_both = [&](EngineSignals&) {
    catalogue_.Remove(ObjectKind::kJobQueue, first_id);
    catalogue_.Remove(ObjectKind::kJobQueue, second_id);
  };
  first->on_update = remove_both;
  second->on_update = remove_both;
  Engine engine(catalogue_, clock_, nullptr);
  engine.RunCycle(OleDate(2.0));
  EXPECT_EQ(probe.updates, 2);  // the snapshot of the cycle still holds both
  engine.RunCycle(OleDate(3.0));
  EXPECT_EQ(probe.updates, 2);
}

// A stop request while a cycle waits for a queue update: the update sees the stop, the cycle
// finishes its wait and returns.
TEST_F(EngineTest, StopDuringQueueUpdateEndsTheCycle) {
  QueueProbe probe;
  auto queue = std::make_shared<FakeQueue>(probe);
  ManualResetEvent waiting;
  queue->on_update = [&](EngineSignals& s) {
    waiting.Set();
    s.stop.Wait();
  };
  catalogue_.Publish(queue);
  catalogue_.Publish(std::make_shared<FakeQueue>(probe));
  Engine engine(catalogue_, clock_, nullptr);
  std::thread cycle([&] { engine.RunCycle(OleDate(5.0)); });
  EXPECT_TRUE(waiting.Wait(kSafetyLimit));
  engine.RequestStop();
  cycle.join();
  EXPECT_EQ(probe.updates, 2);
}

// The engine threads: each time the clock passes a whole minute, one cycle runs with the
// clock's time; a stop request ends both threads.
TEST_F(EngineTest, ThreadsTickOncePerWholeMinuteOfTheClock) {
  using std::chrono::seconds;
  const auto start =
      std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + seconds(30);
  clock_.Set(start);
  auto event = std::make_shared<FakeEvent>();
  catalogue_.Publish(event);
  Engine engine(catalogue_, clock_, nullptr);
  Engine::ThreadName failed;
  ASSERT_TRUE(engine.Start(&failed).ok());
  const auto cycles = [&] {
    std::lock_guard guard(event->lock);
    return event->seen.size();
  };
  const auto wait_for_cycles = [&](size_t n) {
    WaitFor([&] { return cycles() >= n; });
    return cycles();
  };
  // The clock moves only while the Sleep thread sleeps: moved before the thread has read it,
  // it would set the thread's deadline a minute later than the test means.
  ASSERT_TRUE(clock_.WaitForSleeps(1, 60s));
  EXPECT_EQ(cycles(), 0u);
  clock_.Set(start + seconds(29));  // hh:mm:59, no tick yet
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(cycles(), 0u);
  clock_.Set(start + seconds(30));  // the next whole minute
  EXPECT_EQ(wait_for_cycles(1), 1u);
  ASSERT_TRUE(clock_.WaitForSleeps(2, 60s));
  clock_.Set(start + seconds(90));
  EXPECT_EQ(wait_for_cycles(2), 2u);
  {
    std::lock_guard guard(event->lock);
    EXPECT_EQ(OleDate(event->seen[0]).ToLocal()->second, 0);
  }
  engine.RequestStop();
  engine.Join();
}

}  // namespace
}  // namespace orvex
