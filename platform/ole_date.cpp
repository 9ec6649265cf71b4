#include "ole_date.h"

#include <cmath>
#include <ctime>
#include <optional>

namespace orvex {
namespace {

constexpr int64_t kOleEpochDays = -25569;  // 1899-12-30 counted from 1970-01-01
constexpr int64_t kMsPerDay = 86400000;

struct CivilDate {
  int year;
  int month;
  int day;
};

CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int>(yoe + era * 400 + (m <= 2)), static_cast<int>(m),
                   static_cast<int>(d)};
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A value as a day counted from 1970-01-01 and the time into that day, rounded to the
// millisecond. The fraction counts forward from midnight, for negative values too; rounding
// up to the next midnight moves to the next day.
struct SplitDate {
  int64_t days;
  int64_t day_ms;
};

SplitDate Split(double v) {
  const double whole = std::trunc(v);
  SplitDate s{static_cast<int64_t>(whole) + kOleEpochDays,
              std::llround(std::fabs(v - whole) * kMsPerDay)};
  if (s.day_ms >= kMsPerDay) {
    s.day_ms -= kMsPerDay;
    s.days += 1;
  }
  return s;
}

// The last valid day, 9999-12-31, counted from 1970-01-01.
constexpr int64_t kLastDay = static_cast<int64_t>(OleDate::kMax) - 1 + kOleEpochDays;

bool InRange(double v) {
  return std::isfinite(v) && v > OleDate::kMin && v < OleDate::kMax && Split(v).days <= kLastDay;
}

// A valid local time to the second: its day, counted from the OLE epoch, and the seconds into
// that day. Nullopt for fields out of range.
struct LocalSecond {
  int64_t days;
  double seconds;
};

std::optional<LocalSecond> SecondOf(const LocalDateTime& t) {
  if (t.year < 100 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  return LocalSecond{DaysFromCivil(t.year, t.month, t.day) - kOleEpochDays,
                     (t.hour * 60.0 + t.minute) * 60.0 + t.second};
}

OleDate Compose(const LocalSecond& s, int millisecond) {
  const double frac = (s.seconds + millisecond / 1000.0) / 86400.0;
  // Before the epoch the fraction still counts forward from midnight of that day.
  return OleDate(s.days >= 0 ? s.days + frac : s.days - frac);
}

}  // namespace

int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

OleDate::OleDate(double value, DateStatus status) : value_(value), status_(status) {
  if (status_ == DateStatus::kValid && !InRange(value_)) status_ = DateStatus::kInvalid;
}

OleDate OleDate::FromLocal(const LocalDateTime& t) {
  const std::optional<LocalSecond> second = SecondOf(t);
  if (!second || t.millisecond < 0 || t.millisecond > 999) return Invalid();
  return Compose(*second, t.millisecond);
}

OleDate OleDate::FromTimePoint(TimePoint t) {
  // Floor, not truncation: before 1970 the milliseconds count forward from the second below.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch() - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  // The second this thread converted last: a clock read many times a second (every call and
  // every log record reads it) converts the same second again, and localtime_r and the
  // calendar arithmetic cost more than adding the milliseconds. The zone that tzset last set
  // (its names and offset) must be the same as then.
  struct LastSecond {
    bool valid = false;
    std::time_t second = 0;
    const char* names[2] = {nullptr, nullptr};
    long offset = 0;
    int daylight = 0;
    std::optional<LocalSecond> local;
  };
  thread_local LastSecond last;
  if (!last.valid || last.second != tt || last.names[0] != tzname[0] ||
      last.names[1] != tzname[1] || last.offset != timezone || last.daylight != daylight) {
    last.valid = false;
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return Invalid();
    const std::optional<LocalSecond> local = SecondOf(LocalDateTime{
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0});
    last = LastSecond{true, tt, {tzname[0], tzname[1]}, timezone, daylight, local};
  }
  if (!last.local) return Invalid();
  return Compose(*last.local, static_cast<int>(millis));
}

std::optional<LocalDateTime> OleDate::ToLocal() const {
  if (!valid()) return std::nullopt;
  const auto [days, day_ms] = Split(value_);
  const CivilDate c = CivilFromDays(days);
  LocalDateTime t;
  t.year = c.year;
  t.month = c.month;
  t.day = c.day;
  t.hour = static_cast<int>(day_ms / 3600000);
  t.minute = static_cast<int>(day_ms / 60000 % 60);
  t.second = static_cast<int>(day_ms / 1000 % 60);
  t.millisecond = static_cast<int>(day_ms % 1000);
  t.day_of_week = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return t;
}

std::optional<TimePoint> OleDate::ToTimePoint() const {
  const auto t = ToLocal();
  if (!t) return std::nullopt;
  std::tm tm{};
  tm.tm_year = t->year - 1900;
  tm.tm_mon = t->month - 1;
  tm.tm_mday = t->day;
  tm.tm_hour = t->hour;
  tm.tm_min = t->minute;
  tm.tm_sec = t->second;
  tm.tm_isdst = -1;
  // -1 is both mktime's error value and a valid instant (1969-12-31 23:59:59 UTC); only an
  // error leaves tm_wday untouched.
  tm.tm_wday = -1;
  const std::time_t tt = mktime(&tm);
  if (tt == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(tt) + std::chrono::milliseconds(t->millisecond);
}

}  // namespace orvex
