/*
 * Checks ParseValue and FormatValue against tables of cases. The first test parses well-formed
 * arguments, including hex bit patterns, dates, lookups and nested or escaped arrays, and compares
 * whole Variants. The second expects each malformed argument to fail with a message containing the
 * given words. The third compares formatted text, type names included. Array and LocalDate build
 * the expected values.
 */
#include "client/value_text.h"

#include <gtest/gtest.h>

#include "automation/safearray.h"
#include "platform/ole_date.h"

namespace orvex::client {
namespace {

// Builds a one-dimensional array variant with the given element type and lower bound, putting
// values[i] at index lbound + i, as ParseArray does.
Variant Array(VARTYPE vt, int32_t lbound, std::vector<Variant> values) {
  HrOr<SafeArray> array = SafeArray::Create(vt, lbound, static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    array->PutElement(lbound + static_cast<int32_t>(i), std::move(values[i]));
  }
  return Variant::FromArray(std::move(*array));
}

// Gives the OLE date number for a local wall-clock time to the second, with zero in the remaining
// fields. Expected dates therefore follow the same local time as the parsed text.
double LocalDate(int y, int mo, int d, int h, int mi, int s) {
  return OleDate::FromLocal(LocalDateTime{y, mo, d, h, mi, s, 0, 0}).value();
}

TEST(ValueTextTest, ParsesTheArgumentSyntax) {
  // Only "n" is known, so "$n" and "[$n,$n]" give i4 42. The second case shows that looked-up
  // values of one type make a typed array.
  const ValueLookup lookup = [](std::string_view name) -> std::optional<Variant> {
    if (name == "n") return Variant::FromI4(42);
    return std::nullopt;
  };
  // Some cases mark boundaries. "i2:0xFFFF" is -1 by bit pattern, and "1.5" and "99999999999" stay
  // text because they are not integers within ParseInteger's limit. "[nullstr,str:]" is a VT_BSTR
  // array, since a null BSTR still has type VT_BSTR.
  const struct {
    const char* text;
    Variant expected;
  } cases[] = {
      {"i2:5", Variant::FromI2(5)},
      {"i2:-32768", Variant::FromI2(-32768)},
      {"i2:0xFFFF", Variant::FromI2(-1)},
      {"i4:5", Variant::FromI4(5)},
      {"i4:+7", Variant::FromI4(7)},
      {"i4:0x80070057", Variant::FromI4(static_cast<int32_t>(0x80070057))},
      {"17", Variant::FromI4(17)},
      {"-3", Variant::FromI4(-3)},
      {"r8:1.5", Variant::FromR8(1.5)},
      {"r8:-2e3", Variant::FromR8(-2000)},
      {"date:45000.5", Variant::FromDate(45000.5)},
      {"date:2026-12-12T10:00:00", Variant::FromDate(LocalDate(2026, 12, 12, 10, 0, 0))},
      {"date:2026-12-12 10:30", Variant::FromDate(LocalDate(2026, 12, 12, 10, 30, 0))},
      {"bool:true", Variant::FromBool(true)},
      {"bool:FALSE", Variant::FromBool(false)},
      {"str:text with: colon", Variant::FromBstr("text with: colon")},
      {"str:", Variant::FromBstr("")},
      {"str:null", Variant::FromBstr("null")},
      {"nullstr", Variant::FromBstr(Bstr())},
      {"null", Variant::Null()},
      {"empty", Variant()},
      {"plain text", Variant::FromBstr("plain text")},
      {"C:\\path", Variant::FromBstr("C:\\path")},
      {"1.5", Variant::FromBstr("1.5")},  // the server converts by the declared type
      {"99999999999", Variant::FromBstr("99999999999")},
      {"$n", Variant::FromI4(42)},
      {"[i4:1,i4:2]", Array(VT_I4, 0, {Variant::FromI4(1), Variant::FromI4(2)})},
      {"[a, b ,c]",
       Array(VT_BSTR, 0, {Variant::FromBstr("a"), Variant::FromBstr("b"), Variant::FromBstr("c")})},
      {"@1:[str:x,str:y]", Array(VT_BSTR, 1, {Variant::FromBstr("x"), Variant::FromBstr("y")})},
      {"@-2:[5]", Array(VT_I4, -2, {Variant::FromI4(5)})},
      {"[str:a\\,b,str:c\\]]",
       Array(VT_BSTR, 0, {Variant::FromBstr("a,b"), Variant::FromBstr("c]")})},
      {"[1,str:x]", Array(VT_VARIANT, 0, {Variant::FromI4(1), Variant::FromBstr("x")})},
      {"[nullstr,str:]", Array(VT_BSTR, 0, {Variant::FromBstr(Bstr()), Variant::FromBstr("")})},
      {"[null,1]", Array(VT_VARIANT, 0, {Variant::Null(), Variant::FromI4(1)})},
      {"[]", Array(VT_VARIANT, 0, {})},
      {"[[1,2],[str:a]]", Array(VT_VARIANT, 0,
                                {Array(VT_I4, 0, {Variant::FromI4(1), Variant::FromI4(2)}),
                                 Array(VT_BSTR, 0, {Variant::FromBstr("a")})})},
      {"[$n,$n]", Array(VT_I4, 0, {Variant::FromI4(42), Variant::FromI4(42)})},
  };
  // SCOPED_TRACE names the input of a failing case. ASSERT ends the loop at the first parse error,
  // because the comparison below dereferences the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Variant> v = ParseValue(c.text, lookup);
    ASSERT_TRUE(v.ok()) << v.status().message();
    EXPECT_EQ(*v, c.expected) << FormatValue(*v);
  }
}

// Runs without a lookup, so "$missing" must fail. "3000000000" shows that a bare integer past the
// i4 range is an error, not text. "[1],2]" fails in SplitElements, yet its message still says it
// is not an array.
TEST(ValueTextTest, RejectsMalformedTypedValues) {
  const struct {
    const char* text;
    const char* expected_text;
  } cases[] = {
      {"i2:32768", "is not an i2 value"},
      {"i2:", "is not an i2 value"},
      {"i4:2147483648", "is not an i4 value"},
      {"i4:12abc", "is not an i4 value"},
      {"i4:--1", "is not an i4 value"},
      {"3000000000", "is not an i4 value"},
      {"r8:one", "is not an r8 value"},
      {"date:yesterday", "is not a date"},
      {"date:1e9", "outside the OLE date range"},
      {"bool:yes", "is not a bool value"},
      {"$missing", "names no value"},
      {"[1,2", "is not an array"},
      {"[1,[2]", "unbalanced '['"},
      {"[1],2]", "is not an array"},
      {"@x:[1]", "lower bound"},
      {"[i4:x]", "is not an i4 value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Variant> v = ParseValue(c.text);
    // The streamed FormatValue runs only when the assertion fails, that is, when parsing succeeded
    // and *v holds a value.
    ASSERT_FALSE(v.ok()) << FormatValue(*v);
    EXPECT_NE(v.status().message().find(c.expected_text), std::string::npos)
        << v.status().message();
  }
}

// "FromVariantBool(1)" shows a VARIANT_BOOL that is neither true nor false printed as its number.
// The array with lower bound 1 shows the "@1:" prefix that a zero bound leaves out.
TEST(ValueTextTest, FormatsValuesWithTheirTypes) {
  const struct {
    Variant value;
    const char* expected;
  } cases[] = {
      {Variant::FromR8(1.04), "1.04 (VT_R8)"},
      {Variant::FromI4(-5), "-5 (VT_I4)"},
      {Variant::FromI2(7), "7 (VT_I2)"},
      {Variant::FromBstr("Say \"hi\"\n"), "\"Say \\\"hi\\\"\\n\" (VT_BSTR)"},
      {Variant::FromBstr(""), "\"\" (VT_BSTR)"},
      {Variant::FromBstr(Bstr()), "nullstr (VT_BSTR)"},
      {Variant::FromBool(true), "true (VT_BOOL)"},
      {Variant::FromVariantBool(1), "1 (VT_BOOL)"},
      {Variant::Null(), "null (VT_NULL)"},
      {Variant(), "empty (VT_EMPTY)"},
      {Variant::FromError(E_INVALIDARG), "E_INVALIDARG (0x80070057) (VT_ERROR)"},
      {Variant::FromDispatch(nullptr), "nothing (VT_DISPATCH)"},
      {Variant::FromDate(LocalDate(2026, 12, 12, 10, 0, 0)), "2026-12-12T10:00:00 (VT_DATE)"},
      {Array(VT_I4, 0, {Variant::FromI4(1), Variant::FromI4(2)}), "[1, 2] (VT_ARRAY|VT_I4)"},
      {Array(VT_BSTR, 1, {Variant::FromBstr("a")}), "@1:[\"a\"] (VT_ARRAY|VT_BSTR)"},
      {Array(VT_VARIANT, 0, {Variant::FromI4(1), Variant::FromBstr("x")}),
       "[1 (VT_I4), \"x\" (VT_BSTR)] (VT_ARRAY|VT_VARIANT)"},
  };
  // EXPECT does not stop the loop, so every mismatch in the table is reported in one run.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValue(c.value), c.expected);
  }
}

}  // namespace
}  // namespace orvex::client
