#include "automation/server/drop_counter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvex {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The fake time every counter of these tests reads.
DropCounter::TimePoint fake_now;
DropCounter::TimePoint FakeNow() { return fake_now; }

// Adds `count` drops; the sum of the counts reported meanwhile.
uint64_t AddMany(DropCounter& counter, uint64_t count) {
  uint64_t reported = 0;
  for (uint64_t i = 0; i < count; ++i) reported += counter.Add();
  return reported;
}

TEST(DropCounterTest, FirstDropAtOnceThenOneReportPerIntervalWithTheCount) {
  fake_now = DropCounter::TimePoint(minutes(10));
  DropCounter counter(minutes(1), &FakeNow);
  EXPECT_EQ(counter.Add(), 1u);
  // Within the minute nothing is due, however many drops there are.
  EXPECT_EQ(AddMany(counter, 10 * DropCounter::kClockEvery), 0u);
  fake_now += seconds(59);
  EXPECT_EQ(AddMany(counter, DropCounter::kClockEvery), 0u);
  // Past the minute the next clock reading reports every drop since the first report.
  fake_now += seconds(2);
  const uint64_t reported = AddMany(counter, DropCounter::kClockEvery);
  EXPECT_GT(reported, 11 * DropCounter::kClockEvery - 1);
  // The next report is a minute after this one; nothing is counted twice or lost.
  fake_now += seconds(30);
  EXPECT_EQ(AddMany(counter, DropCounter::kClockEvery), 0u);
  EXPECT_EQ(1 + reported + counter.TakeUnreported(), counter.total());
  EXPECT_EQ(counter.total(), 1 + 13 * DropCounter::kClockEvery);
}

TEST(DropCounterTest, WhatWasNotReportedIsTakenOnceAtTheEnd) {
  fake_now = DropCounter::TimePoint(minutes(10));
  DropCounter counter(minutes(1), &FakeNow);
  EXPECT_EQ(counter.TakeUnreported(), 0u);
  EXPECT_EQ(AddMany(counter, 5), 1u);
  EXPECT_EQ(counter.TakeUnreported(), 4u);
  EXPECT_EQ(counter.TakeUnreported(), 0u);
  EXPECT_EQ(counter.total(), 5u);
}

}  // namespace
}  // namespace orvex
