/*
 * Checks SafeArray through its public calls only: each test builds arrays with Create or one of
 * the From* factories, then compares bounds, element values and the HRESULTs of GetElement,
 * PutElement and Redim with expected ones. The cases walk the edges the class promises to keep:
 * bounds at both ends of the 32-bit range, empty arrays, sizes above kMaxElements, every allowed
 * element type and several refused ones. They also cover the typed span views, which answer only
 * for their exact element type. Copies and operator== are checked last, including that changing a
 * copy's nested array leaves the source unchanged.
 */
#include "safearray.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

// The int32 extremes are where the upper bound, lbound + count - 1, can fall out of range, so most
// bound cases sit next to them.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// Supplies a non-null object for the VT_DISPATCH element case.
class Probe : public DispatchObject {};

// Each row's ubound is lbound + count - 1, e.g. {-3, 4, 0}: -3 + 4 - 1 = 0; {kInt32Min + 1, 0,
// kInt32Min}: an empty array's upper bound is one below its lower bound and still fits.
TEST(SafeArrayTest, BoundsFollowTheLowerBound) {
  const struct {
    int32_t lbound;
    uint32_t count;
    int32_t ubound;
  } kCases[] = {
      {0, 3, 2},
      {5, 3, 7},
      {-3, 4, 0},
      {0, 0, -1},
      {10, 0, 9},
      {kInt32Max, 1, kInt32Max},
      {kInt32Min, 1, kInt32Min},
      {kInt32Min + 1, 0, kInt32Min},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.lbound) + " + " + std::to_string(c.count));
    HrOr<SafeArray> a = SafeArray::Create(VT_I4, c.lbound, c.count);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->GetLBound(), c.lbound);
    EXPECT_EQ(a->GetUBound(), c.ubound);
    EXPECT_EQ(a->Count(), c.count);
    // Exactly the indexes from LBound to UBound are addressable.
    EXPECT_EQ(a->GetElement(c.lbound).hr(), c.count > 0 ? S_OK : DISP_E_BADINDEX);
    // With count 0, ubound is lbound - 1, so both probes lie outside and must give
    // DISP_E_BADINDEX.
    EXPECT_EQ(a->GetElement(c.ubound).hr(), c.count > 0 ? S_OK : DISP_E_BADINDEX);
    // The guards keep lbound - 1 and ubound + 1 from overflowing int32 at the range's ends.
    if (c.lbound > kInt32Min) {
      EXPECT_EQ(a->GetElement(c.lbound - 1).hr(), DISP_E_BADINDEX);
    }
    if (c.ubound < kInt32Max) {
      EXPECT_EQ(a->GetElement(c.ubound + 1).hr(), DISP_E_BADINDEX);
    }
  }
}

TEST(SafeArrayTest, NonZeroLowerBoundAddressesTheRightElements) {
  // Lower bound 5 with 3 elements gives indexes 5 to 7; 8 is just past the end and 0 is before the
  // start.
  HrOr<SafeArray> a = SafeArray::Create(VT_BSTR, 5, 3);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->PutElement(5, Variant::FromBstr("first")), S_OK);
  EXPECT_EQ(a->PutElement(7, Variant::FromBstr("last")), S_OK);
  EXPECT_EQ(a->PutElement(8, Variant::FromBstr("beyond")), DISP_E_BADINDEX);
  EXPECT_EQ(a->PutElement(0, Variant::FromBstr("before")), DISP_E_BADINDEX);
  // An index far below the lower bound must be refused as well, not only its neighbours.
  EXPECT_EQ(a->PutElement(kInt32Min, Variant::FromBstr("far")), DISP_E_BADINDEX);
  EXPECT_EQ(*a->GetElement(5)->GetBstr(), Bstr("first"));
  EXPECT_TRUE(a->GetElement(6)->GetBstr()->is_null());  // new BSTR elements are null
  EXPECT_EQ(*a->GetElement(7)->GetBstr(), Bstr("last"));
  EXPECT_EQ(a->BstrElements()->size(), 3u);
  EXPECT_EQ((*a->BstrElements())[2], Bstr("last"));
}

TEST(SafeArrayTest, RefusesSizesAndBoundsItCannotHold) {
  // kMaxElements + 1 is refused with E_OUTOFMEMORY, and so is the largest uint32_t count.
  EXPECT_EQ(SafeArray::Create(VT_I4, 0, SafeArray::kMaxElements + 1).hr(), E_OUTOFMEMORY);
  EXPECT_EQ(SafeArray::Create(VT_VARIANT, 0, std::numeric_limits<uint32_t>::max()).hr(),
            E_OUTOFMEMORY);
  // kInt32Max + 2 - 1 does not fit in int32, and kInt32Min + 0 - 1 falls below it: both give
  // E_INVALIDARG.
  EXPECT_EQ(SafeArray::Create(VT_I4, kInt32Max, 2).hr(), E_INVALIDARG);
  EXPECT_EQ(SafeArray::Create(VT_I4, kInt32Min, 0).hr(), E_INVALIDARG);  // UBound below range
  EXPECT_EQ(SafeArray::FromI4s({1, 2}, kInt32Max).hr(), E_INVALIDARG);

  // Lower bound kInt32Max - 2 with 3 elements ends exactly at kInt32Max, so growing to 4 would
  // need kInt32Max + 1.
  HrOr<SafeArray> a = SafeArray::FromI4s({1, 2, 3}, kInt32Max - 2);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->Redim(4), E_INVALIDARG);
  EXPECT_EQ(a->Redim(SafeArray::kMaxElements + 1), E_OUTOFMEMORY);
  EXPECT_EQ(a->Count(), 3u);  // unchanged by the refusals
  EXPECT_EQ(a->GetElement(kInt32Max)->GetI4(), 3);
}

TEST(SafeArrayTest, RedimKeepsElementsAndZeroesNewOnes) {
  // The empty string "" is kept apart from the null BSTR that new elements get, so Redim must keep
  // it as it is.
  HrOr<SafeArray> a = SafeArray::FromBstrs({"a", "", "c"}, 1);
  ASSERT_TRUE(a.ok());

  ASSERT_EQ(a->Redim(5), S_OK);
  EXPECT_EQ(a->GetLBound(), 1);
  EXPECT_EQ(a->GetUBound(), 5);
  EXPECT_EQ(*a->GetElement(1)->GetBstr(), Bstr("a"));
  EXPECT_FALSE(a->GetElement(2)->GetBstr()->is_null());  // empty stays empty
  EXPECT_EQ(*a->GetElement(3)->GetBstr(), Bstr("c"));
  EXPECT_TRUE(a->GetElement(4)->GetBstr()->is_null());
  EXPECT_TRUE(a->GetElement(5)->GetBstr()->is_null());

  ASSERT_EQ(a->Redim(2), S_OK);
  EXPECT_EQ(a->GetUBound(), 2);
  EXPECT_EQ(a->GetElement(3).hr(), DISP_E_BADINDEX);
  EXPECT_EQ(*a->GetElement(2)->GetBstr(), Bstr(""));

  ASSERT_EQ(a->Redim(0), S_OK);
  // With lower bound 1 and no elements, the upper bound is 0.
  EXPECT_EQ(a->GetUBound(), 0);
  EXPECT_EQ(a->GetElement(1).hr(), DISP_E_BADINDEX);

  // Growing again gives zero elements, not the old ones.
  ASSERT_EQ(a->Redim(1), S_OK);
  EXPECT_TRUE(a->GetElement(1)->GetBstr()->is_null());
}

TEST(SafeArrayTest, EveryElementTypeStoresAndReturnsItsValues) {
  auto object = std::make_shared<Probe>();
  // Used for the VT_VARIANT case, so that an element can itself hold an array.
  const Variant nested = Variant::FromArray(*SafeArray::FromI4s({4, 5}));
  const struct {
    VARTYPE elem_vt;
    Variant zero;
    Variant sample;
  } kCases[] = {
      {VT_I2, Variant::FromI2(0), Variant::FromI2(-32768)},
      {VT_I4, Variant::FromI4(0), Variant::FromI4(INT32_MIN)},
      {VT_I8, Variant::FromI8(0), Variant::FromI8(INT64_MAX)},
      {VT_UI1, Variant::FromUi1(0), Variant::FromUi1(255)},
      {VT_UI4, Variant::FromUi4(0), Variant::FromUi4(UINT32_MAX)},
      {VT_R4, Variant::FromR4(0.0f), Variant::FromR4(1.5f)},
      {VT_R8, Variant::FromR8(0.0), Variant::FromR8(-2.25)},
      {VT_DATE, Variant::FromDate(0.0), Variant::FromDate(45000.75)},
      {VT_BSTR, Variant::FromBstr(Bstr()), Variant::FromBstr("text")},
      {VT_BOOL, Variant::FromBool(false), Variant::FromVariantBool(VARIANT_TRUE)},
      {VT_ERROR, Variant::FromError(S_OK), Variant::FromError(E_ACCESSDENIED)},
      {VT_DISPATCH, Variant::FromDispatch(nullptr), Variant::FromDispatch(object)},
      {VT_VARIANT, Variant(), nested},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VarTypeName(c.elem_vt));
    EXPECT_TRUE(IsValidElementType(c.elem_vt));
    // Lower bound -1 and count 2 give indexes -1 and 0; writing index 0 must leave index -1 at its
    // zero value.
    HrOr<SafeArray> a = SafeArray::Create(c.elem_vt, -1, 2);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->vt(), VT_ARRAY | c.elem_vt);
    EXPECT_EQ(*a->GetElement(-1), c.zero);
    ASSERT_EQ(a->PutElement(0, c.sample), S_OK);
    EXPECT_EQ(*a->GetElement(0), c.sample);
    EXPECT_EQ(*a->GetElement(-1), c.zero);
  }
}

TEST(SafeArrayTest, RefusesElementsOfAnotherTypeAndUnknownElementTypes) {
  HrOr<SafeArray> numbers = SafeArray::Create(VT_I4, 0, 1);
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(numbers->PutElement(0, Variant::FromBstr("1")), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(numbers->PutElement(0, Variant::FromI2(1)), DISP_E_TYPEMISMATCH);  // no widening
  // VT_ERROR shares the int32_t storage with VT_I4, but its element type differs, so it is
  // refused.
  EXPECT_EQ(numbers->PutElement(0, Variant::FromError(E_FAIL)), DISP_E_TYPEMISMATCH);
  // An EMPTY Variant is not an I4 either; after these refusals the element is still 0.
  EXPECT_EQ(numbers->PutElement(0, Variant()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(numbers->GetElement(0)->GetI4(), 0);

  HrOr<SafeArray> any = SafeArray::Create(VT_VARIANT, 0, 3);
  ASSERT_TRUE(any.ok());
  EXPECT_EQ(any->PutElement(0, Variant::FromBstr("x")), S_OK);
  EXPECT_EQ(any->PutElement(1, Variant::Null()), S_OK);
  EXPECT_EQ(any->PutElement(2, Variant::FromArray(*numbers)), S_OK);
  EXPECT_EQ(any->GetElement(1)->vt(), VT_NULL);
  EXPECT_EQ(any->GetElement(2)->vt(), VT_ARRAY | VT_I4);

  // Includes types that carry the VT_ARRAY or VT_BYREF flag, which are not plain element types.
  for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_CY, VT_UNKNOWN, VT_UI8, VARTYPE(VT_ARRAY | VT_I4),
                     VARTYPE(VT_BYREF | VT_I4)}) {
    EXPECT_FALSE(IsValidElementType(vt)) << VarTypeName(vt);
    EXPECT_EQ(SafeArray::Create(vt, 0, 1).hr(), DISP_E_BADVARTYPE) << VarTypeName(vt);
  }
}

TEST(SafeArrayTest, TypedViewsAnswerOnlyForTheirElementType) {
  HrOr<SafeArray> numbers = SafeArray::FromI4s({3, 1, 2});
  ASSERT_TRUE(numbers.ok());
  ASSERT_TRUE(numbers->I4Elements().has_value());
  EXPECT_EQ(std::vector<int32_t>(numbers->I4Elements()->begin(), numbers->I4Elements()->end()),
            (std::vector<int32_t>{3, 1, 2}));
  EXPECT_FALSE(numbers->BstrElements().has_value());
  EXPECT_FALSE(numbers->I2Elements().has_value());

  HrOr<SafeArray> errors = SafeArray::Create(VT_ERROR, 0, 2);  // stored like I4, but not I4
  ASSERT_TRUE(errors.ok());
  EXPECT_FALSE(errors->I4Elements().has_value());

  HrOr<SafeArray> dates = SafeArray::FromDates({1.5, 2.5});
  ASSERT_TRUE(dates.ok());
  EXPECT_EQ(dates->vt(), VT_ARRAY | VT_DATE);
  EXPECT_EQ(dates->GetElement(1)->GetDate(), 2.5);
  EXPECT_EQ((*dates->DateElements())[0], 1.5);

  HrOr<SafeArray> shorts = SafeArray::FromI2s({-1});
  ASSERT_TRUE(shorts.ok());
  EXPECT_EQ((*shorts->I2Elements())[0], -1);

  // An empty vector at the default lower bound 0 gives upper bound -1.
  HrOr<SafeArray> empty = SafeArray::FromVariants({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->VariantElements()->empty());
  EXPECT_EQ(empty->GetUBound(), -1);
}

TEST(SafeArrayTest, CopiesAreDeepAndEqualityCoversBounds) {
  HrOr<SafeArray> inner = SafeArray::FromBstrs({"a"});
  HrOr<SafeArray> outer = SafeArray::FromVariants({Variant::FromArray(*inner)});
  ASSERT_TRUE(outer.ok());
  // The copy starts equal; the steps below change only its nested array.
  SafeArray copy = *outer;
  EXPECT_EQ(copy, *outer);

  // GetElement returns a Variant whose array is changed and then stored back into the copy, while
  // outer still reads "a".
  Variant element = *copy.GetElement(0);
  ASSERT_EQ(element.mutable_array()->PutElement(0, Variant::FromBstr("b")), S_OK);
  ASSERT_EQ(copy.PutElement(0, element), S_OK);
  EXPECT_NE(copy, *outer);
  EXPECT_EQ(*outer->GetElement(0)->array()->GetElement(0)->GetBstr(), Bstr("a"));

  // Equality covers the lower bound and the element type, and a zero element from Create equals an
  // explicit 0.
  EXPECT_NE(*SafeArray::FromI4s({1}, 0), *SafeArray::FromI4s({1}, 1));
  EXPECT_NE(*SafeArray::Create(VT_I4, 0, 1), *SafeArray::Create(VT_ERROR, 0, 1));
  EXPECT_EQ(*SafeArray::Create(VT_I4, 0, 1), *SafeArray::FromI4s({0}));
}

}  // namespace
}  // namespace orvex
