#include "clock.h"

#include <gtest/gtest.h>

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

const TimePoint kStart = TimePoint(std::chrono::sys_days(2024y / std::chrono::June / 1));

TEST(ManualClockTest, MovesOnlyWhenSetOrAdvanced) {
  ManualClock clock(kStart);
  EXPECT_EQ(clock.Now(), kStart);
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.Now(), kStart);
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
    std::this_thread::sleep_for(5ms);
    stop.Set();
  });
  EXPECT_TRUE(clock.SleepUntil(kStart + 24h, stop));
  stopper.join();
  EXPECT_EQ(clock.Now(), kStart);
}

TEST(ManualClockTest, SleepEndsWhenAnotherThreadAdvancesPastTheDeadline) {
  ManualClock clock(kStart);
  ManualResetEvent stop;
  std::thread mover([&] {
    clock.Advance(30s);  // not yet there
    std::this_thread::sleep_for(3ms);
    clock.Advance(31s);
  });
  EXPECT_FALSE(clock.SleepUntil(kStart + 1min, stop));
  EXPECT_GE(clock.Now(), kStart + 1min);
  mover.join();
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

  std::thread stopper([&] { stop.Set(); });
  EXPECT_TRUE(clock.SleepUntil(clock.Now() + 1h, stop));
  stopper.join();
}

TEST(ScaledClockTest, RunsScaleTimesFasterThanRealTime) {
  const double scale = 1000.0;
  ScaledClock clock(scale);
  EXPECT_EQ(clock.scale(), scale);
  // The engine's elapsed time, divided by the scale, lies between the real time measured
  // inside and outside the two readings.
  const auto outer_start = steady_clock::now();
  const TimePoint engine_start = clock.Now();
  const auto inner_start = steady_clock::now();
  std::this_thread::sleep_for(20ms);
  const auto inner_end = steady_clock::now();
  const TimePoint engine_end = clock.Now();
  const auto outer_end = steady_clock::now();

  const double engine_real_ms =
      std::chrono::duration<double, std::milli>(engine_end - engine_start).count() / scale;
  const double inner_ms =
      std::chrono::duration<double, std::milli>(inner_end - inner_start).count();
  const double outer_ms =
      std::chrono::duration<double, std::milli>(outer_end - outer_start).count();
  EXPECT_GE(engine_real_ms, inner_ms - 1.0);
  EXPECT_LE(engine_real_ms, outer_ms + 1.0);
}

TEST(ScaledClockTest, FileTimesFarFromTheStartAreHeldAtTheClocksLimits) {
  ScaledClock clock(600.0);
  const TimePoint now = std::chrono::system_clock::now();
  // Ten years ago at 600 times the pace lies beyond what the clock can count.
  const TimePoint old = clock.FromRealTime(now - std::chrono::hours(24 * 3650));
  const TimePoint recent = clock.FromRealTime(now - std::chrono::hours(1));
  EXPECT_LT(old, recent);
  EXPECT_LT(old.time_since_epoch().count(), 0);
  const TimePoint future = clock.FromRealTime(now + std::chrono::hours(24 * 3650));
  EXPECT_GT(future, clock.Now());
  // A time near the start keeps its scaled distance.
  const auto since = clock.Now() - clock.FromRealTime(now - std::chrono::seconds(1));
  EXPECT_NEAR(std::chrono::duration<double>(since).count(), 600.0, 5.0);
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
    std::this_thread::sleep_for(2ms);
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
