/*
 * Converts a Variant to another VARTYPE. ChangeType rejects invalid targets, returns same-type
 * values unchanged and refuses arrays and NULL sources; BSTR targets go to ToBstr, and BSTR
 * sources going to DATE or BOOL get their own text parsers. Every other pair reads the source into
 * a Number, which FromNumber then rounds and range-checks into the target. Text goes through
 * from_chars, to_chars and fixed formats, which do not depend on the process locale.
 */
#include "change_type.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/ole_date.h"

namespace orvex {
namespace {

const HrError kMismatch{DISP_E_TYPEMISMATCH};
const HrError kOverflow{DISP_E_OVERFLOW};

// A number read from a source Variant: exact when the source is integral.
struct Number {
  bool is_real = false;
  int64_t integer = 0;
  double real = 0.0;

  double AsDouble() const { return is_real ? real : static_cast<double>(integer); }
  bool IsZero() const { return is_real ? real == 0.0 : integer == 0; }
};

Number Integer(int64_t v) { return Number{false, v, 0.0}; }
Number Real(double v) { return Number{true, 0, v}; }

// Only spaces and tabs count as blanks; any other whitespace stays in the text and later fails the
// parse.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text in the C locale, whatever locale the process has set.
HrOr<Number> ParseNumber(std::string_view text) {
  text = Trim(text);
  // Letters other than e and E are refused up front, so "inf" and "nan", which from_chars would
  // accept, are mismatches.
  for (char c : text) {
    if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return kMismatch;
  }
  // from_chars takes no leading '+', so one is dropped here. A second sign after it ("+-5") is
  // refused, because "-5" would otherwise read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return kMismatch;
  }
  // Empty or blank-only text is a mismatch, and so is a null BSTR, whose str() is empty.
  if (text.empty()) return kMismatch;
  const char* const end = text.data() + text.size();

  int64_t integer = 0;
  // Integers are tried first so that "42" stays exact. "1.5" stops at '.', and an integer too
  // large for int64 reports out of range, so both fall through to the double read.
  auto [int_end, int_error] = std::from_chars(text.data(), end, integer);
  if (int_error == std::errc() && int_end == end) return Integer(integer);

  double real = 0.0;
  auto [real_end, real_error] = std::from_chars(text.data(), end, real);
  // A partial read such as "1.5.2", or a lone "-", is a mismatch; a value beyond double range such
  // as "1e400" is an overflow.
  if (real_end != end || real_error == std::errc::invalid_argument) return kMismatch;
  if (real_error == std::errc::result_out_of_range) return kOverflow;
  return Real(real);
}

// EMPTY reads as 0 and BOOL as its raw VARIANT_BOOL value. DATE reads as its stored double, and
// BSTR goes through ParseNumber; any other type is a mismatch.
HrOr<Number> ReadNumber(const Variant& v) {
  switch (v.vt()) {
    case VT_EMPTY:
      return Integer(0);
    case VT_I2:
      return Integer(*v.GetI2());
    case VT_I4:
      return Integer(*v.GetI4());
    case VT_I8:
      return Integer(*v.GetI8());
    case VT_UI1:
      return Integer(*v.GetUi1());
    case VT_UI4:
      return Integer(*v.GetUi4());
    case VT_BOOL:
      return Integer(*v.GetBool());
    case VT_R4:
      return Real(*v.GetR4());
    case VT_R8:
      return Real(*v.GetR8());
    case VT_DATE:
      return Real(*v.GetDate());
    case VT_BSTR:
      return ParseNumber(v.GetBstr()->str());
    default:
      return kMismatch;
  }
}

// Round half to even, as automation rounds when a fraction meets an integer type.
double RoundHalfEven(double x) {
  // Only an exact .5 fraction goes to the even neighbour: 2.5 gives round(1.25)*2 = 2, 3.5 gives
  // round(1.75)*2 = 4, and -2.5 gives -2. Every other value uses std::round.
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return std::round(x);
}

HrOr<int64_t> ToInteger(const Number& n, int64_t min, int64_t max) {
  int64_t value = n.integer;
  if (n.is_real) {
    // The real is rounded before the range checks, so 32767.4 fits I2 but 32767.5 rounds to 32768
    // and overflows.
    const double rounded = RoundHalfEven(n.real);
    // 2^63 is exact as a double; NaN fails both comparisons.
    if (!(rounded >= -0x1p63 && rounded < 0x1p63)) return kOverflow;
    value = static_cast<int64_t>(rounded);
  }
  if (value < min || value > max) return kOverflow;
  return value;
}

template <typename T>
HrOr<T> ToIntegerOf(const Number& n) {
  // The limits of every T used fit in int64, so the range check is exact and the final cast keeps
  // the value.
  HrOr<int64_t> v = ToInteger(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if (!v.ok()) return HrError{v.hr()};
  return static_cast<T>(*v);
}

HrOr<Variant> FromNumber(const Number& n, VARTYPE to) {
  switch (to) {
    case VT_I2: {
      HrOr<int16_t> v = ToIntegerOf<int16_t>(n);
      if (!v.ok()) return HrError{v.hr()};
      return Variant::FromI2(*v);
    }
    case VT_I4: {
      HrOr<int32_t> v = ToIntegerOf<int32_t>(n);
      if (!v.ok()) return HrError{v.hr()};
      return Variant::FromI4(*v);
    }
    case VT_I8: {
      HrOr<int64_t> v = ToIntegerOf<int64_t>(n);
      if (!v.ok()) return HrError{v.hr()};
      return Variant::FromI8(*v);
    }
    case VT_UI1: {
      HrOr<uint8_t> v = ToIntegerOf<uint8_t>(n);
      if (!v.ok()) return HrError{v.hr()};
      return Variant::FromUi1(*v);
    }
    case VT_UI4: {
      HrOr<uint32_t> v = ToIntegerOf<uint32_t>(n);
      if (!v.ok()) return HrError{v.hr()};
      return Variant::FromUi4(*v);
    }
    case VT_R4: {
      const double d = n.AsDouble();
      // Only finite values beyond float's range overflow. NaN and infinities pass through, and the
      // cast rounds every other value to float precision.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return kOverflow;
      return Variant::FromR4(static_cast<float>(d));
    }
    case VT_R8:
      return Variant::FromR8(n.AsDouble());
    case VT_DATE: {
      const double d = n.AsDouble();
      // A number outside what OleDate accepts is an overflow here, while date text that OleDate
      // rejects is a mismatch in ParseDate.
      if (!OleDate(d).valid()) return kOverflow;
      return Variant::FromDate(d);
    }
    case VT_BOOL:
      return Variant::FromBool(!n.IsZero());
    default:
      return kMismatch;
  }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads 1..max_digits decimal digits.
bool ReadField(std::string_view& s, size_t max_digits, int& out) {
  size_t n = 0;
  out = 0;
  while (n < s.size() && n < max_digits && IsDigit(s[n])) out = out * 10 + (s[n++] - '0');
  s.remove_prefix(n);
  return n > 0;
}

bool Consume(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// "HH:MM[:SS[.mmm]]"; true when it took the whole of `s`.
bool ParseTime(std::string_view s, LocalDateTime& t) {
  // Hour and minute take one or two digits each, so "9:5" reads as 09:05. Ranges are not checked
  // here; ParseDate relies on the OleDate it builds being valid.
  if (!ReadField(s, 2, t.hour) || !Consume(s, ':') || !ReadField(s, 2, t.minute)) return false;
  if (Consume(s, ':')) {
    if (!ReadField(s, 2, t.second)) return false;
    if (Consume(s, '.')) {
      const size_t before = s.size();
      if (!ReadField(s, 3, t.millisecond)) return false;
      // Scales a short fraction to milliseconds: ".5" reads 5 and is multiplied twice to 500,
      // ".05" gives 50, and ".123" stays 123.
      for (size_t digits = before - s.size(); digits < 3; ++digits) t.millisecond *= 10;
    }
  }
  return s.empty();
}

HrOr<Variant> ParseDate(std::string_view text) {
  text = Trim(text);
  LocalDateTime t;  // 1899-12-30 00:00:00
  // A '-' at index 4 marks the date form. "12:30" and numbers such as "-1.5" or "12345" take the
  // time path, where a plain number fails.
  const bool has_date = text.size() > 4 && text[4] == '-';
  if (has_date) {
    if (!ReadField(text, 4, t.year) || !Consume(text, '-') || !ReadField(text, 2, t.month) ||
        !Consume(text, '-') || !ReadField(text, 2, t.day)) {
      return kMismatch;
    }
    // A date alone stands for midnight; after a date, one blank or 'T' and a full time must
    // follow.
    if (!text.empty()) {
      if (!Consume(text, ' ') && !Consume(text, 'T')) return kMismatch;
      if (!ParseTime(text, t)) return kMismatch;
    }
  } else if (!ParseTime(text, t)) {
    return kMismatch;
  }
  const OleDate date = OleDate::FromLocal(t);
  if (!date.valid()) return kMismatch;
  return Variant::FromDate(date.value());
}

HrOr<std::string> FormatDate(double value) {
  const std::optional<LocalDateTime> t = OleDate(value).ToLocal();
  if (!t) return kOverflow;
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t->year, t->month, t->day);
  char time[16];
  if (t->millisecond != 0) {
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", t->hour, t->minute, t->second,
                  t->millisecond);
  } else {
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t->hour, t->minute, t->second);
  }
  // The epoch-day test comes first, so 0.0 is written "00:00:00" and 0.5 "12:00:00"; a later day
  // at midnight gives the date alone.
  const bool on_epoch_day = t->year == 1899 && t->month == 12 && t->day == 30;
  const bool at_midnight = t->hour == 0 && t->minute == 0 && t->second == 0 && t->millisecond == 0;
  if (on_epoch_day) return std::string(time);
  if (at_midnight) return std::string(date);
  return std::string(date) + " " + time;
}

// The shortest decimal text that reads back to the same value.
template <typename Real>
std::string FormatReal(Real value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, error == std::errc() ? end : text);
}

HrOr<Variant> ToBstr(const Variant& v) {
  std::string text;
  switch (v.vt()) {
    case VT_EMPTY:
      break;
    case VT_I2:
      text = std::to_string(*v.GetI2());
      break;
    case VT_I4:
      text = std::to_string(*v.GetI4());
      break;
    case VT_I8:
      text = std::to_string(*v.GetI8());
      break;
    case VT_UI1:
      text = std::to_string(*v.GetUi1());
      break;
    case VT_UI4:
      text = std::to_string(*v.GetUi4());
      break;
    case VT_R4:
      text = FormatReal(*v.GetR4());
      break;
    case VT_R8:
      text = FormatReal(*v.GetR8());
      break;
    case VT_BOOL:
      text = *v.GetBool() != VARIANT_FALSE ? "True" : "False";
      break;
    case VT_DATE: {
      HrOr<std::string> date = FormatDate(*v.GetDate());
      if (!date.ok()) return HrError{date.hr()};
      text = std::move(*date);
      break;
    }
    default:
      return kMismatch;
  }
  return Variant::FromBstr(std::move(text));
}

}  // namespace

HrOr<Variant> ChangeType(const Variant& value, VARTYPE to) {
  // The target is checked first, so a bad target gives DISP_E_BADVARTYPE even for an array or NULL
  // source.
  if (!IsValidVarType(to)) return HrError{DISP_E_BADVARTYPE};
  const VARTYPE from = value.vt();
  if (from == to) return value;
  if (value.is_array() || (to & VT_ARRAY) != 0 || from == VT_NULL) return kMismatch;
  switch (to) {
    case VT_EMPTY:
    case VT_ERROR:
    case VT_DISPATCH:
      return kMismatch;
    case VT_NULL:
      if (from == VT_EMPTY) return Variant::Null();
      return kMismatch;
    case VT_BSTR:
      return ToBstr(value);
    case VT_DATE:
      // Numbers reach DATE through the numeric path below; only a BSTR source goes through
      // ParseDate.
      if (from == VT_BSTR) return ParseDate(value.GetBstr()->str());
      break;
    case VT_BOOL:
      // The words are tried first. Any other text falls through to the number path, so "1" gives
      // true, "0" gives false and "yes" is a mismatch.
      if (from == VT_BSTR) {
        const std::string_view text = Trim(value.GetBstr()->str());  // lent by `value`
        if (EqualsIgnoringCase(text, "true")) return Variant::FromBool(true);
        if (EqualsIgnoringCase(text, "false")) return Variant::FromBool(false);
      }
      break;
    default:
      break;
  }
  // Every pair not settled above goes through Number; for example, BSTR "2.5" to I2 gives 2.
  HrOr<Number> number = ReadNumber(value);
  if (!number.ok()) return HrError{number.hr()};
  return FromNumber(*number, to);
}

}  // namespace orvex
