/*
 * Tests the Variant value type. Each getter answers only for the type a value was built with.
 * Copies and moves keep the difference between a null and an empty string, and copies deep-copy
 * arrays. A moved-from value becomes EMPTY, dispatch objects are shared by reference count, and
 * floating values compare as numbers. IsValidVarType and VarTypeName are checked against one
 * table.
 */
#include "variant.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "safearray.h"

namespace orvex {
namespace {

// A do-nothing DispatchObject; tests hold it in a shared_ptr so use_count shows how many Variants
// still hold it.
class Probe : public DispatchObject {};

TEST(VariantTest, GettersAnswerOnlyForTheirOwnType) {
  EXPECT_EQ(Variant().vt(), VT_EMPTY);
  EXPECT_EQ(Variant::Null().vt(), VT_NULL);

  // I4 and ERROR, I2 and BOOL, R8 and DATE hold the same C++ types but are different values.
  const Variant error = Variant::FromError(E_FAIL);
  EXPECT_EQ(error.GetError(), E_FAIL);
  // The stored HRESULT fits the same C++ type as VT_I4, yet GetI4 answers nullopt because the tag
  // is VT_ERROR.
  EXPECT_EQ(error.GetI4(), std::nullopt);
  EXPECT_EQ(Variant::FromI4(5).GetError(), std::nullopt);
  EXPECT_EQ(Variant::FromI2(-1).GetBool(), std::nullopt);
  EXPECT_EQ(Variant::FromBool(true).GetI2(), std::nullopt);
  EXPECT_EQ(Variant::FromDate(2.5).GetR8(), std::nullopt);
  EXPECT_EQ(Variant::FromR8(2.5).GetDate(), std::nullopt);
  EXPECT_EQ(Variant::FromI4(1).GetBstr(), nullptr);
  EXPECT_EQ(Variant::FromI4(1).array(), nullptr);
  // Equality compares the type tag as well as the payload, so the same E_FAIL bits under VT_ERROR
  // and VT_I4 differ.
  EXPECT_NE(Variant::FromError(E_FAIL), Variant::FromI4(E_FAIL));

  EXPECT_EQ(Variant::FromI8(INT64_MIN).GetI8(), INT64_MIN);
  EXPECT_EQ(Variant::FromUi4(UINT32_MAX).GetUi4(), UINT32_MAX);
  EXPECT_EQ(Variant::FromUi1(255).GetUi1(), 255);
  EXPECT_EQ(Variant::FromR4(0.5f).GetR4(), 0.5f);
}

TEST(VariantTest, VariantBoolKeepsItsRawValue) {
  EXPECT_EQ(Variant::FromBool(true).GetBool(), VARIANT_TRUE);
  // FromBool(true) stores the raw VARIANT_TRUE value -1, not 1.
  EXPECT_EQ(Variant::FromBool(true).GetBool(), -1);
  EXPECT_EQ(Variant::FromBool(false).GetBool(), VARIANT_FALSE);
  // Callers that test for VARIANT_TRUE exactly must see a 1 as sent.
  const Variant one = Variant::FromVariantBool(1);
  EXPECT_EQ(one.GetBool(), 1);
  // The raw 1 is kept as is, so it is not equal to the -1 that FromBool(true) stores.
  EXPECT_NE(one, Variant::FromBool(true));
}

TEST(VariantTest, NullAndEmptyBstrSurviveCopiesAndArrays) {
  const Variant null_text = Variant::FromBstr(Bstr());
  const Variant empty_text = Variant::FromBstr("");
  // A null Bstr and an empty one are different values, not two spellings of "nothing".
  EXPECT_NE(null_text, empty_text);

  Variant null_copy = null_text;
  Variant empty_copy = empty_text;
  EXPECT_TRUE(null_copy.GetBstr()->is_null());
  EXPECT_FALSE(empty_copy.GetBstr()->is_null());

  // Moving must carry the null state over as well as copying does.
  Variant null_moved = std::move(null_copy);
  EXPECT_TRUE(null_moved.GetBstr()->is_null());

  HrOr<SafeArray> strings = SafeArray::FromBstrs({Bstr(), Bstr("")});
  ASSERT_TRUE(strings.ok());
  const Variant in_variant = Variant::FromArray(std::move(*strings));
  const Variant copied = in_variant;
  // Copying a VT_ARRAY|VT_BSTR value copies its elements with the null/empty distinction intact:
  // element 0 stays null and element 1 stays empty.
  EXPECT_TRUE(copied.array()->GetElement(0)->GetBstr()->is_null());
  EXPECT_FALSE(copied.array()->GetElement(1)->GetBstr()->is_null());
}

TEST(VariantTest, MoveLeavesTheSourceEmpty) {
  Variant source = Variant::FromArray(*SafeArray::FromI4s({1, 2}));
  Variant target = std::move(source);
  // A moved-from Variant must report VT_EMPTY and hold no array, not merely stay destructible.
  EXPECT_EQ(source.vt(), VT_EMPTY);  // NOLINT(bugprone-use-after-move): the contract
  EXPECT_EQ(source.array(), nullptr);
  EXPECT_EQ(target.vt(), VT_ARRAY | VT_I4);

  Variant assigned = Variant::FromI4(3);
  // Move assignment over an I4 takes the array and empties the source the same way move
  // construction does.
  assigned = std::move(target);
  EXPECT_EQ(target.vt(), VT_EMPTY);  // NOLINT(bugprone-use-after-move): the contract
  EXPECT_EQ(assigned.array()->Count(), 2u);
}

// Every pair of kinds, assigned into each other by copy and by move: the target ends equal to
// the value, a moved-from source ends EMPTY, and nothing the values held leaks or is released
// twice (the shared object's count comes back to one; sanitizer builds see the rest).
TEST(VariantTest, AssignmentsBetweenEveryPairOfKindsKeepTheValueAndLeakNothing) {
  auto object = std::make_shared<Probe>();
  // A lambda rather than a single vector, so each call builds fresh values. The vector lives in
  // the inner scope, so every Variant holding `object` is destroyed before the use_count check
  // below.
  const auto samples = [&] {
    return std::vector<Variant>{
        Variant(),
        Variant::Null(),
        Variant::FromI2(-2),
        Variant::FromI8(INT64_MIN),
        Variant::FromUi4(UINT32_MAX),
        Variant::FromR4(-1.5f),
        Variant::FromDate(46000.25),
        Variant::FromBstr("text"),
        Variant::FromBstr(Bstr()),
        Variant::FromDispatch(object),
        Variant::FromArray(*SafeArray::FromBstrs({"a", "b"})),
    };
  };
  {
    const std::vector<Variant> values = samples();
    for (size_t from = 0; from < values.size(); ++from) {
      for (size_t to = 0; to < values.size(); ++to) {
        // The trace names the pair, such as "VT_DATE into VT_DISPATCH", so a failure shows which
        // of the 11 x 11 = 121 combinations broke.
        SCOPED_TRACE(VarTypeName(values[from].vt()) + " into " + VarTypeName(values[to].vt()));
        // Copy assignment over a value of kind `to` (including same-kind pairs such as array into
        // array) must drop the old contents and end equal to the source.
        Variant copied = values[to];
        copied = values[from];
        EXPECT_EQ(copied, values[from]);

        Variant source = values[from];
        Variant moved = values[to];
        moved = std::move(source);
        EXPECT_EQ(moved, values[from]);
        EXPECT_EQ(source.vt(), VT_EMPTY);  // NOLINT(bugprone-use-after-move): the contract
        EXPECT_EQ(source, Variant());

        // Move construction from the value just moved into checks the third transfer path, which
        // again leaves its source EMPTY.
        Variant constructed(std::move(moved));
        EXPECT_EQ(constructed, values[from]);
        EXPECT_EQ(moved, Variant());  // NOLINT(bugprone-use-after-move): the contract
      }
    }
  }
  // Back to one only if all 121 rounds of copies, moves and assignments released exactly the
  // references they took.
  EXPECT_EQ(object.use_count(), 1);
}

TEST(VariantTest, FloatingPointValuesCompareAsNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equality follows IEEE comparison, so NaN is unequal even to an identical NaN, for both R8 and
  // R4.
  EXPECT_NE(Variant::FromR8(nan), Variant::FromR8(nan));
  EXPECT_NE(Variant::FromR4(std::numeric_limits<float>::quiet_NaN()),
            Variant::FromR4(std::numeric_limits<float>::quiet_NaN()));
  // Likewise -0.0 equals 0.0 although their bit patterns differ.
  EXPECT_EQ(Variant::FromR8(-0.0), Variant::FromR8(0.0));
  EXPECT_EQ(Variant::FromDate(-0.0), Variant::FromDate(0.0));
  EXPECT_EQ(Variant::FromR4(-0.0f), Variant::FromR4(0.0f));
  // The same number under another type is another value.
  EXPECT_NE(Variant::FromR8(1.0), Variant::FromDate(1.0));
  // -1 under VT_I4 and under VT_I8 are different values because the tags differ.
  EXPECT_NE(Variant::FromI4(-1), Variant::FromI8(-1));
  EXPECT_EQ(Variant::FromI2(-7).GetI2(), -7);
}

TEST(VariantTest, CopiesOfArraysAreIndependent) {
  Variant original = Variant::FromArray(*SafeArray::FromI4s({1, 2, 3}));
  Variant copy = original;
  // Writing through the copy must not reach the original, so the copy owns its own array storage.
  ASSERT_EQ(copy.mutable_array()->PutElement(0, Variant::FromI4(99)), S_OK);
  EXPECT_EQ(original.array()->GetElement(0)->GetI4(), 1);
  EXPECT_NE(original, copy);

  // An array nested in a VARIANT array is copied too.
  Variant inner = Variant::FromArray(*SafeArray::FromBstrs({"a", "b"}));
  Variant outer = Variant::FromArray(*SafeArray::FromVariants({inner, Variant::FromI4(7)}));
  Variant outer_copy = outer;
  EXPECT_EQ(outer_copy, outer);
  // The inner array taken from the copy is changed and put back into the copy. Neither `outer` nor
  // the `inner` it was built from may see "changed".
  Variant changed_inner = *outer_copy.array()->GetElement(0);
  ASSERT_EQ(changed_inner.mutable_array()->PutElement(1, Variant::FromBstr("changed")), S_OK);
  ASSERT_EQ(outer_copy.mutable_array()->PutElement(0, changed_inner), S_OK);
  EXPECT_EQ(*outer.array()->GetElement(0)->array()->GetElement(1)->GetBstr(), Bstr("b"));
  EXPECT_EQ(*inner.array()->GetElement(1)->GetBstr(), Bstr("b"));

  // Copy assignment replaces an array with an independent copy as well.
  Variant assigned = Variant::FromI4(0);
  // Assigning over an I4 also deep-copies, so writing element 2 of `assigned` leaves the
  // original's 3 alone.
  assigned = original;
  ASSERT_EQ(assigned.mutable_array()->PutElement(2, Variant::FromI4(-5)), S_OK);
  EXPECT_EQ(original.array()->GetElement(2)->GetI4(), 3);
}

TEST(VariantTest, DispatchIsSharedAndReleasedByClear) {
  auto object = std::make_shared<Probe>();
  Variant v = Variant::FromDispatch(object);
  Variant copy = v;
  // Three owners: `object` itself, `v` and `copy`. Copying a dispatch Variant shares the object
  // rather than cloning it.
  EXPECT_EQ(object.use_count(), 3);
  EXPECT_EQ(v, copy);
  EXPECT_EQ(copy.GetDispatch()->get(), object.get());
  // Clear drops the reference and resets to VT_EMPTY; after both clears only `object` holds it.
  v.Clear();
  copy.Clear();
  EXPECT_EQ(v.vt(), VT_EMPTY);
  EXPECT_EQ(object.use_count(), 1);

  // A null object is still a VT_DISPATCH value. GetDispatch returns a present optional that holds
  // a null pointer, unlike a non-dispatch value.
  const Variant null_object = Variant::FromDispatch(nullptr);
  EXPECT_EQ(null_object.vt(), VT_DISPATCH);
  ASSERT_TRUE(null_object.GetDispatch().has_value());
  EXPECT_EQ(*null_object.GetDispatch(), nullptr);
}

TEST(VariantTest, ValidTypesAndTheirNames) {
  const struct {
    VARTYPE vt;
    bool valid;
    const char* name;
  } kCases[] = {
      {VT_EMPTY, true, "VT_EMPTY"},
      {VT_I4, true, "VT_I4"},
      {VT_DATE, true, "VT_DATE"},
      {VT_DISPATCH, true, "VT_DISPATCH"},
      {VT_ARRAY | VT_BSTR, true, "VT_ARRAY|VT_BSTR"},
      {VT_ARRAY | VT_VARIANT, true, "VT_ARRAY|VT_VARIANT"},
      {VT_VARIANT, false, "VT_VARIANT"},  // only as an array element
      {VT_CY, false, "VT_CY"},
      {VT_UNKNOWN, false, "VT_UNKNOWN"},
      {VT_UI8, false, "VT_UI8"},
      {VT_ARRAY | VT_EMPTY, false, "VT_ARRAY|VT_EMPTY"},
      {VT_ARRAY | VT_NULL, false, "VT_ARRAY|VT_NULL"},
      {VT_BYREF | VT_I4, false, "VT_BYREF|VT_I4"},
      {0x63, false, "VT_0x0063"},
  };
  // Names join VT_ARRAY and VT_BYREF with "|" in front of the base name, and an unnamed code
  // prints as "VT_0x" with four hex digits.
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValidVarType(c.vt), c.valid) << c.name;
    EXPECT_EQ(VarTypeName(c.vt), c.name);
  }
}

}  // namespace
}  // namespace orvex
