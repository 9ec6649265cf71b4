/*
 * Checks ReportLimiter with explicit time points counted from a zero epoch, so no real clock is
 * involved.
 */
#include "automation/server/report_limiter.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using std::chrono::seconds;

TEST(ReportLimiterTest, OneReportPerWindowThenASummary) {
  ReportLimiter limiter(seconds(60));
  const ReportLimiter::Clock::time_point t0{};
  EXPECT_TRUE(limiter.Admit(1000, "closed", t0));
  // All 9999 reports fall one second into the 60-second window, so each is only counted.
  for (int i = 1; i <= 9999; ++i) EXPECT_FALSE(limiter.Admit(1000, "closed", t0 + seconds(1)));
  // Other uids and other kinds have windows of their own.
  EXPECT_TRUE(limiter.Admit(1001, "closed", t0 + seconds(2)));
  EXPECT_TRUE(limiter.Admit(1000, "refused", t0 + seconds(2)));

  EXPECT_TRUE(limiter.TakeEnded(t0 + seconds(59)).empty());
  // The earliest window is the one opened at t0, which ends at 60 s; the two opened at 2 s end at
  // 62 s.
  EXPECT_EQ(limiter.NextEnd(), t0 + seconds(60));
  // At 62 s all three windows have ended, and only uid 1000's "closed" window counted any reports.
  const std::vector<ReportLimiter::Summary> ended = limiter.TakeEnded(t0 + seconds(62));
  ASSERT_EQ(ended.size(), 1u) << "windows that left nothing out need no summary";
  EXPECT_EQ(ended[0].uid, 1000u);
  EXPECT_EQ(ended[0].kind, "closed");
  EXPECT_EQ(ended[0].left_out, 9999u);
  EXPECT_EQ(limiter.NextEnd(), std::nullopt);

  // After the window, the next report is written at once again.
  EXPECT_TRUE(limiter.Admit(1000, "closed", t0 + seconds(63)));
  // The window reopened at 63 s, so a report one second later is counted again.
  EXPECT_FALSE(limiter.Admit(1000, "closed", t0 + seconds(64)));
}

TEST(ReportLimiterTest, AZeroWindowWritesEveryReport) {
  ReportLimiter limiter(seconds(0));
  const ReportLimiter::Clock::time_point t0{};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Admit(7, "closed", t0));
  // Each Admit found the previous window already ended and reopened it with no count, so nothing
  // is left to summarise.
  EXPECT_TRUE(limiter.TakeEnded(t0).empty());
}

}  // namespace
}  // namespace orvex
