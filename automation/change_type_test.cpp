/*
 * Table tests for ChangeType, which converts a Variant to another VARTYPE. Each Case names a
 * source, a target type, the expected HRESULT and, for S_OK, the expected value. Check runs every
 * case under a trace that names the source and the target. The groups cover empty and null,
 * integer ranges, rounding of reals, booleans, text in both directions, dates, and types that
 * convert only to themselves or not at all.
 */
#include "change_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/ole_date.h"
#include "safearray.h"

namespace orvex {
namespace {

// A readable form of a Variant for failure messages.
std::string Describe(const Variant& v) {
  // The value is rendered through ChangeType to BSTR, so a failing conversion (an error code, a
  // dispatch pointer, an array) leaves only the type name. A null BSTR is labelled first because
  // its identity conversion keeps it null, so there is no text to quote.
  std::string text = VarTypeName(v.vt());
  if (v.vt() == VT_BSTR && v.GetBstr()->is_null()) return text + " null";
  HrOr<Variant> as_text = ChangeType(v, VT_BSTR);
  if (as_text.ok()) text += " \"" + as_text->GetBstr()->str() + "\"";
  return text;
}

// An OLE date for local calendar fields, with the time defaulting to midnight. An impossible date
// fails the calling test through EXPECT_TRUE, but its value is still returned.
double Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
            int millisecond = 0) {
  const OleDate d =
      OleDate::FromLocal(LocalDateTime{year, month, day, hour, minute, second, millisecond});
  EXPECT_TRUE(d.valid());
  return d.value();
}

// Text("") is an empty BSTR, while Variant::FromBstr(Bstr()) is the null one, and the cases keep
// the two apart.
Variant Text(const char* s) { return Variant::FromBstr(s); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// `expected` is read only when `hr` is S_OK, so Err leaves it an empty Variant.
struct Case {
  Variant from;
  VARTYPE to;
  HRESULT hr;
  Variant expected;  // when hr is S_OK
};

Case Ok(Variant from, VARTYPE to, Variant expected) { return {from, to, S_OK, expected}; }
Case Err(Variant from, VARTYPE to, HRESULT hr) { return {from, to, hr, Variant()}; }

// Codes are compared as names so that a mismatch prints "DISP_E_OVERFLOW" rather than a negative
// integer. The value is compared only when both sides succeed, because a failed result holds no
// value and its wrong code has already been reported.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.from) + " -> " + VarTypeName(c.to));
    HrOr<Variant> result = ChangeType(c.from, c.to);
    EXPECT_EQ(HResultName(result.hr()), HResultName(c.hr));
    if (c.hr == S_OK && result.ok()) {
      EXPECT_EQ(*result, c.expected) << "got " << Describe(*result);
    }
  }
}

// An empty Variant becomes zero, false, empty text or Null, but not an error or a dispatch. Null
// converts only to Null, and an I4 converts to neither Empty nor Null.
TEST(ChangeTypeTest, EmptyNullAndIdentity) {
  Check({
      Ok(Variant(), VT_I4, Variant::FromI4(0)),
      Ok(Variant(), VT_R8, Variant::FromR8(0.0)),
      Ok(Variant(), VT_DATE, Variant::FromDate(0.0)),
      Ok(Variant(), VT_BSTR, Text("")),  // empty, not null
      Ok(Variant(), VT_BOOL, Variant::FromBool(false)),
      Ok(Variant(), VT_NULL, Variant::Null()),
      Err(Variant(), VT_ERROR, DISP_E_TYPEMISMATCH),
      Err(Variant(), VT_DISPATCH, DISP_E_TYPEMISMATCH),
      Ok(Variant::Null(), VT_NULL, Variant::Null()),
      Err(Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Variant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH),
      Err(Variant::Null(), VT_BOOL, DISP_E_TYPEMISMATCH),
      Err(Variant::Null(), VT_EMPTY, DISP_E_TYPEMISMATCH),
      Err(Variant::FromI4(1), VT_EMPTY, DISP_E_TYPEMISMATCH),
      Err(Variant::FromI4(1), VT_NULL, DISP_E_TYPEMISMATCH),
      Ok(Variant::FromBstr(Bstr()), VT_BSTR, Variant::FromBstr(Bstr())),  // stays null
      Ok(Variant::FromVariantBool(1), VT_BOOL, Variant::FromVariantBool(1)),
      Ok(Variant::FromError(E_FAIL), VT_ERROR, Variant::FromError(E_FAIL)),
  });
}

// An integer target takes any value in its range and gives DISP_E_OVERFLOW otherwise: I2 holds
// -32768 but not 32768, and -1 fits no unsigned type. Real targets round without error: 16777217
// is 2^24 + 1, one more than a float holds exactly, so it becomes 16777216.
TEST(ChangeTypeTest, IntegersWidenAndNarrowWithOverflowChecks) {
  Check({
      Ok(Variant::FromI4(-32768), VT_I2, Variant::FromI2(-32768)),
      Err(Variant::FromI4(32768), VT_I2, DISP_E_OVERFLOW),
      Err(Variant::FromI4(70000), VT_I2, DISP_E_OVERFLOW),
      Ok(Variant::FromI4(255), VT_UI1, Variant::FromUi1(255)),
      Err(Variant::FromI4(256), VT_UI1, DISP_E_OVERFLOW),
      Err(Variant::FromI4(-1), VT_UI1, DISP_E_OVERFLOW),
      Err(Variant::FromI4(-1), VT_UI4, DISP_E_OVERFLOW),
      Ok(Variant::FromI2(-7), VT_I4, Variant::FromI4(-7)),
      Ok(Variant::FromI4(INT32_MIN), VT_I8, Variant::FromI8(INT32_MIN)),
      Err(Variant::FromI8(int64_t{1} << 40), VT_I4, DISP_E_OVERFLOW),
      Ok(Variant::FromUi4(UINT32_MAX), VT_I8, Variant::FromI8(UINT32_MAX)),
      Err(Variant::FromUi4(UINT32_MAX), VT_I4, DISP_E_OVERFLOW),
      Ok(Variant::FromUi1(200), VT_I2, Variant::FromI2(200)),
      Ok(Variant::FromI8(INT64_MAX), VT_R8, Variant::FromR8(9223372036854775807.0)),
      Ok(Variant::FromI4(16777217), VT_R4, Variant::FromR4(16777216.0f)),  // nearest float
  });
}

// Rounding comes before the range check. 2.5 and -2.5 go to the even neighbour, and -0.4 rounds to
// 0 and so fits a byte. 2147483647.5 rounds to the even 2147483648, which is past INT32_MAX and
// overflows. -2^63 fits I8 but +2^63 does not. NaN, infinity and doubles too large for a float
// overflow.
TEST(ChangeTypeTest, RealsRoundHalfToEvenIntoIntegers) {
  Check({
      Ok(Variant::FromR8(2.5), VT_I4, Variant::FromI4(2)),
      Ok(Variant::FromR8(3.5), VT_I4, Variant::FromI4(4)),
      Ok(Variant::FromR8(-2.5), VT_I4, Variant::FromI4(-2)),
      Ok(Variant::FromR8(2.4999), VT_I4, Variant::FromI4(2)),
      Ok(Variant::FromR8(-0.4), VT_UI1, Variant::FromUi1(0)),
      Ok(Variant::FromR4(1.5f), VT_I2, Variant::FromI2(2)),
      Ok(Variant::FromR8(2147483647.4), VT_I4, Variant::FromI4(INT32_MAX)),
      Err(Variant::FromR8(2147483647.5), VT_I4, DISP_E_OVERFLOW),
      Ok(Variant::FromR8(-9223372036854775808.0), VT_I8, Variant::FromI8(INT64_MIN)),
      Err(Variant::FromR8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW),
      Err(Variant::FromR8(kNaN), VT_I4, DISP_E_OVERFLOW),
      Err(Variant::FromR8(kInf), VT_I2, DISP_E_OVERFLOW),
      Err(Variant::FromR8(1e300), VT_R4, DISP_E_OVERFLOW),
      Ok(Variant::FromR8(0.1), VT_R4, Variant::FromR4(0.1f)),
      Ok(Variant::FromR4(0.5f), VT_R8, Variant::FromR8(0.5)),
  });
}

// True is -1, so it overflows an unsigned byte. A VARIANT_BOOL holding 1 gives 1, which means the
// stored value is used as it is. Toward VT_BOOL any nonzero number is true, and zero, including
// date 0.0, is false.
TEST(ChangeTypeTest, BooleansAndNumbers) {
  Check({
      Ok(Variant::FromBool(true), VT_I4, Variant::FromI4(-1)),
      Ok(Variant::FromBool(true), VT_I2, Variant::FromI2(-1)),
      Ok(Variant::FromBool(true), VT_R8, Variant::FromR8(-1.0)),
      Ok(Variant::FromBool(false), VT_I4, Variant::FromI4(0)),
      Ok(Variant::FromVariantBool(1), VT_I4, Variant::FromI4(1)),
      Err(Variant::FromBool(true), VT_UI1, DISP_E_OVERFLOW),
      Ok(Variant::FromI4(0), VT_BOOL, Variant::FromBool(false)),
      Ok(Variant::FromI4(7), VT_BOOL, Variant::FromVariantBool(VARIANT_TRUE)),
      Ok(Variant::FromI2(-1), VT_BOOL, Variant::FromBool(true)),
      Ok(Variant::FromR8(0.25), VT_BOOL, Variant::FromBool(true)),
      Ok(Variant::FromDate(0.0), VT_BOOL, Variant::FromBool(false)),
  });
}

// Surrounding blanks, a sign, leading zeros, a fraction and an exponent are all accepted, even for
// integer targets, where "2.5" rounds to even and gives 2. A value too large for the target is
// DISP_E_OVERFLOW. Any other text that is not one plain decimal number, including empty, blank and
// null text, is DISP_E_TYPEMISMATCH.
TEST(ChangeTypeTest, TextToNumbers) {
  Check({
      Ok(Text("42"), VT_I4, Variant::FromI4(42)),
      Ok(Text(" -17\t"), VT_I4, Variant::FromI4(-17)),
      Ok(Text("+5"), VT_I2, Variant::FromI2(5)),
      Ok(Text("007"), VT_I4, Variant::FromI4(7)),
      Ok(Text("2.5"), VT_I4, Variant::FromI4(2)),
      Ok(Text("1e3"), VT_I4, Variant::FromI4(1000)),
      Ok(Text("9223372036854775807"), VT_I8, Variant::FromI8(INT64_MAX)),
      Ok(Text("1.5"), VT_R8, Variant::FromR8(1.5)),
      Ok(Text(".5"), VT_R8, Variant::FromR8(0.5)),
      Ok(Text("-0.25"), VT_R4, Variant::FromR4(-0.25f)),
      Err(Text("99999999999"), VT_I4, DISP_E_OVERFLOW),
      Err(Text("18446744073709551616"), VT_I8, DISP_E_OVERFLOW),
      Err(Text("300"), VT_UI1, DISP_E_OVERFLOW),
      Err(Text("1e400"), VT_R8, DISP_E_OVERFLOW),
      Err(Text("abc"), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Text(""), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Text("   "), VT_R8, DISP_E_TYPEMISMATCH),
      Err(Variant::FromBstr(Bstr()), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Text("4 2"), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Text("0x10"), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Text("+-1"), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Text("1e"), VT_R8, DISP_E_TYPEMISMATCH),
      Err(Text("1,5"), VT_R8, DISP_E_TYPEMISMATCH),
      Err(Text("nan"), VT_R8, DISP_E_TYPEMISMATCH),
      Err(Text("inf"), VT_R8, DISP_E_TYPEMISMATCH),
  });
}

// Words are matched without regard to case or surrounding blanks; otherwise the text must be a
// number, and it is true when nonzero.
TEST(ChangeTypeTest, TextToBoolean) {
  Check({
      Ok(Text("True"), VT_BOOL, Variant::FromBool(true)),
      Ok(Text("FALSE"), VT_BOOL, Variant::FromBool(false)),
      Ok(Text(" true "), VT_BOOL, Variant::FromBool(true)),
      Ok(Text("0"), VT_BOOL, Variant::FromBool(false)),
      Ok(Text("-3"), VT_BOOL, Variant::FromBool(true)),
      Err(Text("yes"), VT_BOOL, DISP_E_TYPEMISMATCH),
      Err(Variant::FromBstr(Bstr()), VT_BOOL, DISP_E_TYPEMISMATCH),
  });
}

// Reals drop redundant digits: 0.1 even from the float 0.1f, 100 with no decimal point, and 1e20
// as 1e+20.
TEST(ChangeTypeTest, ValuesToText) {
  Check({
      Ok(Variant::FromI4(42), VT_BSTR, Text("42")),
      Ok(Variant::FromI2(-5), VT_BSTR, Text("-5")),
      Ok(Variant::FromI8(INT64_MIN), VT_BSTR, Text("-9223372036854775808")),
      Ok(Variant::FromUi1(200), VT_BSTR, Text("200")),
      Ok(Variant::FromUi4(UINT32_MAX), VT_BSTR, Text("4294967295")),
      Ok(Variant::FromR8(0.1), VT_BSTR, Text("0.1")),
      Ok(Variant::FromR8(100.0), VT_BSTR, Text("100")),
      Ok(Variant::FromR8(1e20), VT_BSTR, Text("1e+20")),
      Ok(Variant::FromR4(0.1f), VT_BSTR, Text("0.1")),
      Ok(Variant::FromBool(true), VT_BSTR, Text("True")),
      Ok(Variant::FromVariantBool(1), VT_BSTR, Text("True")),
      Ok(Variant::FromBool(false), VT_BSTR, Text("False")),
      Err(Variant::FromError(E_FAIL), VT_BSTR, DISP_E_TYPEMISMATCH),
      Err(Variant::FromDispatch(nullptr), VT_BSTR, DISP_E_TYPEMISMATCH),
  });
}

// A date and a double share the same day count, so 45000.25 passes unchanged in both directions,
// and an integer target drops the quarter day. Out-of-range values and NaN overflow, including on
// the way to text.
TEST(ChangeTypeTest, DatesAndNumbers) {
  Check({
      Ok(Variant::FromDate(45000.25), VT_R8, Variant::FromR8(45000.25)),
      Ok(Variant::FromR8(45000.5), VT_DATE, Variant::FromDate(45000.5)),
      Ok(Variant::FromI4(2), VT_DATE, Variant::FromDate(2.0)),
      Ok(Variant::FromDate(45000.25), VT_I4, Variant::FromI4(45000)),
      // 0100-01-01 00:00 is the first valid date; the range's open bound itself is not one.
      Ok(Variant::FromR8(-657434.0), VT_DATE, Variant::FromDate(-657434.0)),
      Err(Variant::FromR8(OleDate::kMin), VT_DATE, DISP_E_OVERFLOW),
      Err(Variant::FromR8(1e7), VT_DATE, DISP_E_OVERFLOW),
      Err(Variant::FromR8(-1e7), VT_DATE, DISP_E_OVERFLOW),
      Err(Variant::FromR8(kNaN), VT_DATE, DISP_E_OVERFLOW),
      Err(Variant::FromDate(1e7), VT_BSTR, DISP_E_OVERFLOW),
  });
}

// The date part is left out on day zero (1899-12-30), and the time part is left out at midnight on
// any other day, so 0.0 reads 00:00:00. -1.25 is one day back plus 6 hours, because the fraction
// counts forward from that day's midnight. A time alone parses onto day zero, so 06:00 gives 0.25.
TEST(ChangeTypeTest, DatesAndText) {
  Check({
      Ok(Variant::FromDate(Date(2024, 3, 5, 14, 30)), VT_BSTR, Text("2024-03-05 14:30:00")),
      Ok(Variant::FromDate(Date(2024, 3, 5)), VT_BSTR, Text("2024-03-05")),
      Ok(Variant::FromDate(Date(1899, 12, 30, 6)), VT_BSTR, Text("06:00:00")),
      Ok(Variant::FromDate(0.0), VT_BSTR, Text("00:00:00")),
      Ok(Variant::FromDate(-1.25), VT_BSTR, Text("1899-12-29 06:00:00")),
      Ok(Variant::FromDate(Date(2024, 3, 5, 14, 30, 0, 250)), VT_BSTR,
         Text("2024-03-05 14:30:00.250")),
      Ok(Text("2024-03-05 14:30"), VT_DATE, Variant::FromDate(Date(2024, 3, 5, 14, 30))),
      Ok(Text("2024-03-05T14:30:15"), VT_DATE, Variant::FromDate(Date(2024, 3, 5, 14, 30, 15))),
      Ok(Text(" 2024-03-05 "), VT_DATE, Variant::FromDate(Date(2024, 3, 5))),
      Ok(Text("06:00"), VT_DATE, Variant::FromDate(0.25)),
      Ok(Text("14:30:00.25"), VT_DATE, Variant::FromDate(Date(1899, 12, 30, 14, 30, 0, 250))),
      Err(Text("2024-02-30"), VT_DATE, DISP_E_TYPEMISMATCH),
      Err(Text("25:00"), VT_DATE, DISP_E_TYPEMISMATCH),
      Err(Text("2024-03-05x"), VT_DATE, DISP_E_TYPEMISMATCH),
      Err(Text("2024-03-05 14"), VT_DATE, DISP_E_TYPEMISMATCH),
      Err(Text("14:30:00.2500"), VT_DATE, DISP_E_TYPEMISMATCH),
      Err(Text("0099-01-01"), VT_DATE, DISP_E_TYPEMISMATCH),
      Err(Text("45000.5"), VT_DATE, DISP_E_TYPEMISMATCH),  // a number is no date text
      Err(Text(""), VT_DATE, DISP_E_TYPEMISMATCH),
      Err(Variant::FromBstr(Bstr()), VT_DATE, DISP_E_TYPEMISMATCH),
  });
}

// The tolerance of 1e-9 days is about 86 microseconds, well under the millisecond the text can
// show.
TEST(ChangeTypeTest, DateTextReadsBackToTheSameDate) {
  for (double date : {Date(2024, 3, 5), Date(2024, 12, 31, 23, 59, 59), Date(1899, 12, 30, 1, 2, 3),
                      Date(1800, 1, 1, 12), Date(2000, 2, 29, 0, 0, 1, 5)}) {
    HrOr<Variant> text = ChangeType(Variant::FromDate(date), VT_BSTR);
    ASSERT_TRUE(text.ok());
    HrOr<Variant> back = ChangeType(*text, VT_DATE);
    ASSERT_TRUE(back.ok()) << text->GetBstr()->str();
    EXPECT_NEAR(*back->GetDate(), date, 1e-9) << text->GetBstr()->str();
  }
}

// An I4 array converts only to VT_ARRAY | VT_I4, not even to VT_ARRAY | VT_VARIANT, and an I4
// holding an error code does not become VT_ERROR.
TEST(ChangeTypeTest, ErrorsDispatchAndArraysOnlyToThemselves) {
  const Variant numbers = Variant::FromArray(*SafeArray::FromI4s({1, 2}, 3));
  Check({
      Err(Variant::FromError(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH),
      Err(Variant::FromI4(E_FAIL), VT_ERROR, DISP_E_TYPEMISMATCH),
      Err(Variant::FromDispatch(nullptr), VT_BOOL, DISP_E_TYPEMISMATCH),
      Err(Variant::FromDispatch(nullptr), VT_I4, DISP_E_TYPEMISMATCH),
      Ok(numbers, VT_ARRAY | VT_I4, numbers),
      Err(numbers, VT_ARRAY | VT_VARIANT, DISP_E_TYPEMISMATCH),
      Err(numbers, VT_ARRAY | VT_I2, DISP_E_TYPEMISMATCH),
      Err(numbers, VT_I4, DISP_E_TYPEMISMATCH),
      Err(numbers, VT_BSTR, DISP_E_TYPEMISMATCH),
      Err(Variant::FromI4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH),
  });
}

// Null to VT_UI8 gives DISP_E_BADVARTYPE, not the type mismatch Null gives for supported targets,
// so the target is checked first.
TEST(ChangeTypeTest, UnsupportedTargetTypes) {
  Check({
      Err(Variant::FromI4(1), VT_CY, DISP_E_BADVARTYPE),
      Err(Variant::FromI4(1), VT_VARIANT, DISP_E_BADVARTYPE),
      Err(Variant::FromI4(1), VT_UNKNOWN, DISP_E_BADVARTYPE),
      Err(Variant::FromI4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE),
      Err(Variant::FromI4(1), VT_ARRAY | VT_EMPTY, DISP_E_BADVARTYPE),
      Err(Variant::FromI4(1), 0x63, DISP_E_BADVARTYPE),
      Err(Variant::Null(), VT_UI8, DISP_E_BADVARTYPE),
  });
}

}  // namespace
}  // namespace orvex
