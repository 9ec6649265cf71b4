/*
 * Tests OleDate's conversions between values, calendar fields and absolute time points. Most tests
 * use a fixture that sets TZ to UTC, so local fields equal UTC and expected instants can be built
 * with Utc. The daylight-saving tests are parameterised over two zones and skip a zone whose data
 * file is absent. ScopedTimeZone sets TZ and calls tzset, so that the C library's local-time
 * functions used by OleDate see the change, and it restores both afterwards.
 */
#include "ole_date.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvex {

// Lives in orvex so that gtest finds it by argument-dependent lookup and prints a failed
// LocalDateTime comparison as a timestamp. day_of_week is left out because operator== ignores it.
void PrintTo(const LocalDateTime& t, std::ostream* os) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  *os << buf;
}

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using testing::ScopedEnv;

// Runs a test body in the time zone `zone` and restores the previous TZ afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTimeZone() {
    // env_ is reset before tzset runs, so tzset reads the restored TZ rather than the test's zone.
    env_.reset();
    tzset();
  }

 private:
  // Held in an optional so the destructor body can end it before tzset. A plain member would be
  // destroyed only after the body had already run.
  std::optional<ScopedEnv> env_;
};

// Only the conventional zoneinfo directory is checked. A system that keeps zone data elsewhere
// skips the zone tests.
bool HaveZoneInfo(const std::string& zone) {
  struct stat st;
  return stat(("/usr/share/zoneinfo/" + zone).c_str(), &st) == 0;
}

// day_of_week keeps its default because the brace list fills only the first seven fields.
LocalDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return LocalDateTime{y, mo, d, h, mi, s, ms};
}

TimePoint Utc(std::chrono::year_month_day date, hours h = hours(0), minutes m = minutes(0)) {
  return TimePoint(sys_days(date)) + h + m;
}

// Every date-and-value pair below converts both ways; day_of_week is 0 for Sunday.
struct KnownDate {
  double value;
  LocalDateTime local;
  int day_of_week;
};

class OleDateUtcTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"UTC"};
};

TEST_F(OleDateUtcTest, KnownDatesConvertBothWays) {
  // -1.25 splits into whole -1 and fraction 0.25, which is 06:00 on 1899-12-29. -2.75 gives 18:00
  // on 1899-12-28. 61.0 is 1900-03-01 because the proleptic calendar has no 1900-02-29: Feb 28 is
  // day 60.
  const std::vector<KnownDate> cases = {
      {0.0, At(1899, 12, 30), 6},
      {1.0, At(1899, 12, 31), 0},
      {2.5, At(1900, 1, 1, 12), 1},
      {-1.25, At(1899, 12, 29, 6), 5},
      {-2.75, At(1899, 12, 28, 18), 4},
      {61.0, At(1900, 3, 1), 4},
      {25569.0, At(1970, 1, 1), 4},
      {36526.0, At(2000, 1, 1), 6},
      {36585.0, At(2000, 2, 29), 2},
      {45351.0 + 0.75, At(2024, 2, 29, 18), 4},
      {36526.0 + (((12 * 60 + 34) * 60 + 56) + 0.789) / 86400.0, At(2000, 1, 1, 12, 34, 56, 789),
       6},
      {-657434.0, At(100, 1, 1), 5},
      {-657434.5, At(100, 1, 1, 12), 5},
      {2958465.0, At(9999, 12, 31), 5},
      {2958465.0 + 86399.999 / 86400.0, At(9999, 12, 31, 23, 59, 59, 999), 5},
  };
  for (const KnownDate& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value);
    const OleDate from_value(c.value);
    ASSERT_TRUE(from_value.valid());
    const auto local = from_value.ToLocal();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, c.local);
    EXPECT_EQ(local->day_of_week, c.day_of_week);

    const OleDate from_local = OleDate::FromLocal(c.local);
    ASSERT_TRUE(from_local.valid());
    // Compose divides seconds by 86400 in doubles, so the computed value can differ from the
    // literal in the last bits.
    EXPECT_NEAR(from_local.value(), c.value, 1e-9);
  }
}

// 0.9999999999 of a day is 86399999.991 ms. llround gives 86400000, which is kMsPerDay, so Split
// moves to the next midnight. Whole -1 plus that fraction lands on 1899-12-30. The last case is
// 86399999.4 ms, which rounds down and stays on the same day.
TEST_F(OleDateUtcTest, MillisecondsThatRoundToMidnightMoveToTheNextDay) {
  const struct {
    double value;
    LocalDateTime expected;
  } cases[] = {
      {1.9999999999, At(1900, 1, 1)},     // 1899-12-31 23:59:59.99999...
      {-1.9999999999, At(1899, 12, 30)},  // 1899-12-29 23:59:59.99999...
      {36526.0 + 0.9999999999, At(2000, 1, 2)},
      {36526.0 + 86399.9994 / 86400.0, At(2000, 1, 1, 23, 59, 59, 999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value);
    const auto local = OleDate(c.value).ToLocal();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, c.expected);
  }
}

TEST_F(OleDateUtcTest, ValuesOutsideTheCalendarAreInvalid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both bounds are exclusive. The last value is 86399999.6 ms into 9999-12-31, which rounds up
  // into 10000-01-01, so Split's day passes kLastDay.
  for (double v : {nan, inf, -inf, -657435.0, -657435.5, 2958466.0, 2958466.25, 1e300,
                   // Rounds to 10000-01-01 00:00:00.000.
                   2958465.0 + 86399.9996 / 86400.0}) {
    SCOPED_TRACE(::testing::Message() << "value " << v);
    const OleDate d(v);
    EXPECT_FALSE(d.valid());
    EXPECT_EQ(d.status(), DateStatus::kInvalid);
    EXPECT_FALSE(d.ToLocal().has_value());
    EXPECT_FALSE(d.ToTimePoint().has_value());
  }
}

TEST_F(OleDateUtcTest, FieldsOutOfRangeAreInvalid) {
  // 1900, 2100 and 2023 have no Feb 29. 2000, 2024 and 1600 do, since a year divisible by 400 is
  // leap.
  for (const LocalDateTime& t :
       {At(99, 12, 31), At(10000, 1, 1), At(2000, 0, 1), At(2000, 13, 1), At(2000, 1, 0),
        At(2000, 1, 32), At(2000, 4, 31), At(1900, 2, 29), At(2023, 2, 29), At(2100, 2, 29),
        At(2000, 1, 1, 24), At(2000, 1, 1, -1), At(2000, 1, 1, 0, 60), At(2000, 1, 1, 0, 0, 60),
        At(2000, 1, 1, 0, 0, 0, 1000), At(2000, 1, 1, 0, 0, 0, -1)}) {
    SCOPED_TRACE(::testing::Message()
                 << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute
                 << ":" << t.second << "." << t.millisecond);
    EXPECT_FALSE(OleDate::FromLocal(t).valid());
  }
  EXPECT_TRUE(OleDate::FromLocal(At(2000, 2, 29)).valid());
  EXPECT_TRUE(OleDate::FromLocal(At(2024, 2, 29)).valid());
  EXPECT_TRUE(OleDate::FromLocal(At(1600, 2, 29)).valid());
}

TEST_F(OleDateUtcTest, StatusesOtherThanValidDoNotConvert) {
  EXPECT_EQ(OleDate::Null().status(), DateStatus::kNull);
  EXPECT_FALSE(OleDate::Null().ToLocal().has_value());
  // Only kValid is range-checked by the constructor, so other statuses stay as given even for
  // 1e300.
  EXPECT_EQ(OleDate(36526.0, DateStatus::kNull).status(), DateStatus::kNull);
  EXPECT_EQ(OleDate(1e300, DateStatus::kNull).status(), DateStatus::kNull);
  EXPECT_FALSE(OleDate::Invalid().ToTimePoint().has_value());
  EXPECT_TRUE(OleDate().valid());
  EXPECT_EQ(OleDate().value(), 0.0);
}

TEST_F(OleDateUtcTest, TimePointsConvertWithMilliseconds) {
  using namespace std::chrono;
  const TimePoint t = Utc(2000y / January / 1, hours(12), minutes(34)) + seconds(56) + 789ms;
  const OleDate d = OleDate::FromTimePoint(t);
  ASSERT_TRUE(d.valid());
  EXPECT_EQ(*d.ToLocal(), At(2000, 1, 1, 12, 34, 56, 789));
  EXPECT_EQ(d.ToTimePoint(), t);

  // Before 1970 the milliseconds count forward from the whole second below.
  const TimePoint before_epoch = TimePoint() - microseconds(1500);
  // -1500 µs floors to -1 s with 998500 µs left over. That floors to 998 ms, giving 23:59:59.998
  // on the day before.
  EXPECT_EQ(*OleDate::FromTimePoint(before_epoch).ToLocal(), At(1969, 12, 31, 23, 59, 59, 998));
  EXPECT_EQ(OleDate::FromLocal(At(1969, 12, 31, 23, 59, 59)).ToTimePoint(),
            TimePoint() - seconds(1));
  // Under UTC, mktime must give a negative time_t for a date well before 1970.
  EXPECT_EQ(OleDate::FromLocal(At(1800, 6, 15, 6)).ToTimePoint(), Utc(1800y / June / 15, hours(6)));
}

// A thread keeps the local time of the second it converted last: the same second converts anew
// once the time zone has changed, and its milliseconds are its own.
TEST_F(OleDateUtcTest, TheSameSecondConvertsAgainInAnotherZone) {
  using namespace std::chrono;
  const TimePoint t = Utc(2024y / July / 1, hours(12)) + 250ms;
  // The second call converts the same second, so it reuses the thread's cached local second and
  // adds its own 750 ms.
  EXPECT_EQ(*OleDate::FromTimePoint(t).ToLocal(), At(2024, 7, 1, 12, 0, 0, 250));
  EXPECT_EQ(*OleDate::FromTimePoint(t + 500ms).ToLocal(), At(2024, 7, 1, 12, 0, 0, 750));
  // Each zone changes tzname and timezone, so the cache is rebuilt for the same second. July is
  // UTC+2 in Berlin and UTC-4 in New York.
  for (const auto& [zone, hour] :
       {std::pair("Europe/Berlin", 14), std::pair("America/New_York", 8), std::pair("UTC", 12)}) {
    if (!HaveZoneInfo(zone)) continue;
    SCOPED_TRACE(zone);
    ScopedTimeZone in_zone(zone);
    EXPECT_EQ(*OleDate::FromTimePoint(t).ToLocal(), At(2024, 7, 1, hour, 0, 0, 250));
  }
  // Back in UTC after the scoped zone ends, the cache must be rebuilt again.
  EXPECT_EQ(*OleDate::FromTimePoint(t).ToLocal(), At(2024, 7, 1, 12, 0, 0, 250));
}

// Daylight-saving changes of one zone, as UTC instants, with the local hour that occurs twice.
struct ZoneCase {
  const char* zone;
  TimePoint spring_forward;  // first instant of summer time
  TimePoint fall_back;       // first instant of winter time
  int repeated_hour;         // local hour that the fall-back repeats
  LocalDateTime gap_time;    // a local time that the spring-forward skips
  TimePoint gap_normalised;  // the instant mktime gives it: one hour later on the clock
};

void PrintTo(const ZoneCase& z, std::ostream* os) { *os << z.zone; }

class OleDateDstTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(OleDateDstTest, InstantsRoundTripAcrossDaylightSavingChanges) {
  const ZoneCase& z = GetParam();
  if (!HaveZoneInfo(z.zone)) GTEST_SKIP() << "time zone data for " << z.zone << " not installed";
  ScopedTimeZone zone(z.zone);
  for (const TimePoint transition : {z.spring_forward, z.fall_back}) {
    // This runs 25 steps from three hours before to three hours after each transition. The extra
    // 123 ms checks that milliseconds survive the round trip.
    for (minutes offset = -hours(3); offset <= hours(3); offset += minutes(15)) {
      const TimePoint t = transition + offset + milliseconds(123);
      const OleDate d = OleDate::FromTimePoint(t);
      ASSERT_TRUE(d.valid());
      const auto local = d.ToLocal();
      ASSERT_TRUE(local.has_value());
      const auto back = d.ToTimePoint();
      ASSERT_TRUE(back.has_value());
      SCOPED_TRACE(::testing::Message() << z.zone << " offset " << offset.count() << " min, local "
                                        << local->hour << ":" << local->minute);
      // A local time in the repeated hour maps to two instants. mktime with tm_isdst -1 may pick
      // either, so only the local fields are required to match.
      const bool repeated = transition == z.fall_back && local->hour == z.repeated_hour;
      if (repeated) {
        // Either occurrence is correct; the local time must survive.
        EXPECT_TRUE(*back == t || *back == t - hours(1) || *back == t + hours(1));
        EXPECT_EQ(*OleDate::FromTimePoint(*back).ToLocal(), *local);
      } else {
        EXPECT_EQ(*back, t);
      }
    }
  }
}

TEST_P(OleDateDstTest, SkippedLocalTimeNormalisesForward) {
  const ZoneCase& z = GetParam();
  if (!HaveZoneInfo(z.zone)) GTEST_SKIP() << "time zone data for " << z.zone << " not installed";
  ScopedTimeZone zone(z.zone);
  // Berlin's 02:30 on 2024-03-31 is skipped. mktime reads it as 03:30 summer time, which is 01:30
  // UTC.
  const auto t = OleDate::FromLocal(z.gap_time).ToTimePoint();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, z.gap_normalised);
  LocalDateTime forward = z.gap_time;
  forward.hour += 1;
  EXPECT_EQ(*OleDate::FromTimePoint(*t).ToLocal(), forward);
}

TEST_P(OleDateDstTest, InstantBeforeTheEpochConverts) {
  // mktime's error value is also the instant one second before 1970; it must not be taken for
  // an error.
  const ZoneCase& z = GetParam();
  if (!HaveZoneInfo(z.zone)) GTEST_SKIP() << "time zone data for " << z.zone << " not installed";
  ScopedTimeZone zone(z.zone);
  // Here mktime returns -1 for a real instant. ToTimePoint must tell this from an error by tm_wday
  // having been filled in.
  const TimePoint t = TimePoint() - seconds(1);
  const OleDate d = OleDate::FromTimePoint(t);
  ASSERT_TRUE(d.valid());
  EXPECT_EQ(d.ToTimePoint(), t);
}

using namespace std::chrono_literals;
using std::chrono::March;
using std::chrono::November;
using std::chrono::October;

// Berlin switches at 01:00 UTC in both directions and repeats local hour 2. New York springs
// forward at 07:00 UTC and falls back at 06:00 UTC, repeating local hour 1.
INSTANTIATE_TEST_SUITE_P(
    Zones, OleDateDstTest,
    ::testing::Values(ZoneCase{"Europe/Berlin", Utc(2024y / March / 31, 1h),
                               Utc(2024y / October / 27, 1h), 2, At(2024, 3, 31, 2, 30),
                               Utc(2024y / March / 31, 1h, 30min)},
                      ZoneCase{"America/New_York", Utc(2024y / March / 10, 7h),
                               Utc(2024y / November / 3, 6h), 1, At(2024, 3, 10, 2, 30),
                               Utc(2024y / March / 10, 7h, 30min)}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) {
      std::string name = info.param.zone;
      // gtest parameter names allow only letters, digits and underscores, so each '/' in a zone
      // name becomes '_'.
      for (char& c : name) {
        if (c == '/') c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace orvex
