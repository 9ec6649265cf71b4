#include "clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::WaitFor;

const TimePoint kStart = TimePoint(std::chrono::sys_days(2024y / std::chrono::June / 1));

// A manual clock that counts how often it was read at or after `watched`, so that a test can
// tell when a sleeping thread has seen the clock's latest move and gone on waiting.
class WatchedClock : public ManualClock {
 public:
  WatchedClock(TimePoint start, TimePoint watched) : ManualClock(start), watched_(watched) {}
  TimePoint Now() const override {
    const TimePoint now = ManualClock::Now();
    if (now >= watched_) ++readings_;
    return now;
  }
  int readings() const { return readings_.load(); }

 private:
  const TimePoint watched_;
  mutable std::atomic<int> readings_{0};
};

TEST(ManualClockTest, MovesOnlyWhenSetOrAdvanced) {
  ManualClock clock(kStart);
  EXPECT_EQ(clock.Now(), kStart);
  const auto real_start = steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return steady_clock::now() - real_start >= 2ms; }));
  EXPECT_EQ(clock.Now(), kStart) << "a manual clock does not follow real time";
  clock.Advance(90s);
  EXPECT_EQ(clock.Now(), kStart + 90s);
  clock.Set(kStart - 24h);
  EXPECT_EQ(clock.Now(), kStart - 24h);
}

TEST(ManualClockTest, SleepReturnsAtOnceWhenTheDeadlineHasPassed) {
  ManualClock clock(kStart);
  ManualResetEvent stop;
  EXPECT_FALSE(clock.SleepUntil(kStart, stop));
  EXPECT_FALSE(clock.SleepUntil(kStart - 1h, stop));
  stop.Set();
  EXPECT_TRUE(clock.SleepUntil(kStart + 1h, stop));
}

TEST(ManualClockTest, SleepEndsWhenAnotherThreadSetsStop) {
  ManualClock clock(kStart);
  ManualResetEvent stop;
  std::thread stopper([&] {
    EXPECT_TRUE(WaitFor([&] { return stop.TEST_WaiterCount() > 0; }));  // it sleeps
    stop.Set();
  });
  EXPECT_TRUE(clock.SleepUntil(kStart + 24h, stop));
  stopper.join();
  EXPECT_EQ(clock.Now(), kStart);
}

TEST(ManualClockTest, SleepEndsWhenAnotherThreadAdvancesPastTheDeadline) {
  WatchedClock clock(kStart, kStart + 30s);
  ManualResetEvent stop;
  std::thread mover([&] {
    clock.Advance(30s);  // not yet there
    // Two readings of the new time: the sleeper saw it and went on waiting.
    EXPECT_TRUE(WaitFor([&] { return clock.readings() >= 2; }));
    clock.Advance(31s);
  });
  EXPECT_FALSE(clock.SleepUntil(kStart + 1min, stop));
  mover.join();
  EXPECT_EQ(clock.Now(), kStart + 61s);
}

TEST(ManualClockTest, WaitForSleepsCountsEverySleepBegun) {
  ManualClock clock(kStart);
  ManualResetEvent stop;
  EXPECT_FALSE(clock.WaitForSleeps(1, 1ms));
  EXPECT_FALSE(clock.SleepUntil(kStart, stop));  // returns at once, yet counts
  EXPECT_TRUE(clock.WaitForSleeps(1, 0ms));
  std::thread sleeper([&] { EXPECT_FALSE(clock.SleepUntil(kStart + 1min, stop)); });
  ASSERT_TRUE(clock.WaitForSleeps(2, 60s));
  clock.Advance(1min);
  sleeper.join();
  EXPECT_FALSE(clock.WaitForSleeps(3, 1ms));
}

TEST(RealClockTest, SleepReachesTheDeadlineOrStops) {
  RealClock clock;
  ManualResetEvent stop;
  const TimePoint deadline = clock.Now() + 20ms + 500us;
  EXPECT_FALSE(clock.SleepUntil(deadline, stop));
  EXPECT_GE(clock.Now(), deadline);

  std::thread stopper([&] {
    EXPECT_TRUE(WaitFor([&] { return stop.TEST_WaiterCount() > 0; }));  // it sleeps
    stop.Set();
  });
  EXPECT_TRUE(clock.SleepUntil(clock.Now() + 1h, stop));
  stopper.join();
}

TEST(ScaledClockTest, RunsScaleTimesFasterThanTheClockItScales) {
  auto real = std::make_shared<ManualClock>(kStart);
  ScaledClock clock(600.0, real);
  EXPECT_EQ(clock.scale(), 600.0);
  EXPECT_EQ(clock.Now(), kStart);
  real->Advance(100ms);
  EXPECT_EQ(clock.Now(), kStart + 1min);
  real->Advance(1s);
  EXPECT_EQ(clock.Now(), kStart + 11min);
  // Real instants map the same way, before the start too.
  EXPECT_EQ(clock.FromRealTime(kStart - 1s), kStart - 10min);
}

TEST(ScaledClockTest, ScalesTheSystemClockByDefault) {
  const double scale = 1000.0;
  const TimePoint before_start = std::chrono::system_clock::now();
  ScaledClock clock(scale);
  const TimePoint after_start = std::chrono::system_clock::now();
  const TimePoint before_read = std::chrono::system_clock::now();
  const TimePoint reading = clock.Now();
  const TimePoint after_read = std::chrono::system_clock::now();
  // The clock started between the first two readings of the system clock and was read between
  // the last two: its reading lies between the scaled bounds those give.
  const auto scaled = [&](TimePoint::duration d) {
    return std::chrono::duration_cast<TimePoint::duration>(d * scale);
  };
  EXPECT_GE(reading, before_start + scaled(before_read - after_start));
  EXPECT_LE(reading, after_start + scaled(after_read - before_start));
}

TEST(ScaledClockTest, FileTimesFarFromTheStartAreHeldAtTheClocksLimits) {
  const TimePoint now = std::chrono::system_clock::now();
  ScaledClock clock(600.0, std::make_shared<ManualClock>(now));
  // Ten years ago at 600 times the pace lies beyond what the clock can count.
  const TimePoint old = clock.FromRealTime(now - std::chrono::hours(24 * 3650));
  const TimePoint recent = clock.FromRealTime(now - std::chrono::hours(1));
  EXPECT_LT(old, recent);
  EXPECT_LT(old.time_since_epoch().count(), 0);
  const TimePoint future = clock.FromRealTime(now + std::chrono::hours(24 * 3650));
  EXPECT_GT(future, clock.Now());
  // A time near the start keeps its scaled distance.
  EXPECT_EQ(clock.Now() - clock.FromRealTime(now - 1s), 600s);
}

TEST(ScaledClockTest, SleepFollowsTheScaledTimeAndStops) {
  ScaledClock clock(1000.0);
  ManualResetEvent stop;
  // Thirty engine seconds are thirty real milliseconds.
  const auto real_start = steady_clock::now();
  const TimePoint deadline = clock.Now() + 30s;
  EXPECT_FALSE(clock.SleepUntil(deadline, stop));
  EXPECT_GE(clock.Now(), deadline);
  EXPECT_GE(steady_clock::now() - real_start, 29ms);

  std::thread stopper([&] {
    EXPECT_TRUE(WaitFor([&] { return stop.TEST_WaiterCount() > 0; }));  // it sleeps
    stop.Set();
  });
  EXPECT_TRUE(clock.SleepUntil(clock.Now() + 24h, stop));
  stopper.join();
}

// ProcessClock reads ORVEX_TIME_SCALE once and keeps its choice; each case starts afresh.
class ProcessClockTest : public ::testing::Test {
 protected:
  void SetUp() override { TEST_SetProcessClock(nullptr); }
  void TearDown() override { TEST_SetProcessClock(nullptr); }
};

TEST_F(ProcessClockTest, TimeScaleSelectsTheClock) {
  const struct {
    std::optional<std::string> value;
    std::optional<double> scale;  // nullopt: the real clock
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"60", 60.0},
      {"1440", 1440.0},
      {"2.5", 2.5},
      {"1", std::nullopt},
      {"1.0", std::nullopt},
      {"0.5", std::nullopt},
      {"-60", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"60x", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("ORVEX_TIME_SCALE", c.value);
    TEST_SetProcessClock(nullptr);
    Clock& clock = ProcessClock();
    EXPECT_EQ(&clock, &ProcessClock()) << "the choice is kept";
    if (c.scale) {
      const auto* scaled = dynamic_cast<const ScaledClock*>(&clock);
      ASSERT_NE(scaled, nullptr);
      EXPECT_EQ(scaled->scale(), *c.scale);
    } else {
      EXPECT_NE(dynamic_cast<const RealClock*>(&clock), nullptr);
    }
  }
}

TEST_F(ProcessClockTest, TestClockReplacesTheProcessClock) {
  auto manual = std::make_shared<ManualClock>(kStart);
  TEST_SetProcessClock(manual);
  EXPECT_EQ(&ProcessClock(), manual.get());
  manual->Advance(1min);
  EXPECT_EQ(ProcessClock().Now(), kStart + 1min);
}

}  // namespace
}  // namespace orvex
