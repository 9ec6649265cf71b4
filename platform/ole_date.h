// OLE automation dates: a double counting days since 1899-12-30 00:00 in local time, the
// fraction being the time of day (for negative values the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 06:00). A date carries a status; only valid dates convert.
//
// Conversion to and from absolute time goes through the C library's local-time functions, so
// DST changes are honoured: a local time that does not exist (spring-forward gap) normalises
// forward as mktime does, and an ambiguous one (fall-back) takes mktime's choice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvex {

enum class DateStatus : int32_t { kValid = 0, kInvalid = 1, kNull = 2 };

struct LocalDateTime {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 6;  // 0 = Sunday; filled in by conversions, ignored on input

  bool operator==(const LocalDateTime& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour &&
           minute == o.minute && second == o.second && millisecond == o.millisecond;
  }
};

using TimePoint = std::chrono::system_clock::time_point;

class OleDate {
 public:
  // Valid values lie strictly between kMin and kMax: every time of day from 0100-01-01 00:00
  // (-657434.0; its noon is -657434.5) to 9999-12-31 23:59:59.999 (2958465.99999998...). A
  // value that rounds, to the millisecond, to 10000-01-01 is invalid.
  static constexpr double kMin = -657435.0;
  static constexpr double kMax = 2958466.0;

  OleDate() = default;  // 0.0, valid: 1899-12-30 00:00
  explicit OleDate(double value, DateStatus status = DateStatus::kValid);
  static OleDate Invalid() { return OleDate(0.0, DateStatus::kInvalid); }
  static OleDate Null() { return OleDate(0.0, DateStatus::kNull); }

  // From calendar fields (local time); invalid when a field is out of range.
  static OleDate FromLocal(const LocalDateTime& t);
  // From an absolute time, taking the local time of that instant.
  static OleDate FromTimePoint(TimePoint t);

  double value() const { return value_; }
  DateStatus status() const { return status_; }
  bool valid() const { return status_ == DateStatus::kValid; }

  // Calendar fields rounded to the millisecond; nullopt unless valid.
  std::optional<LocalDateTime> ToLocal() const;
  // The absolute instant of this local date-time; nullopt unless valid.
  std::optional<TimePoint> ToTimePoint() const;

  // Same value and same status.
  bool operator==(const OleDate&) const = default;

 private:
  double value_ = 0.0;
  DateStatus status_ = DateStatus::kValid;
};

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before 1970).
int64_t DaysFromCivil(int year, int month, int day);

}  // namespace orvex
