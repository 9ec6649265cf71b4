// SafeArray: a one-dimensional automation array with a lower bound.
//
// Elements are indexed from GetLBound() to GetUBound() = GetLBound() + Count() - 1, so an empty
// array has GetUBound() == GetLBound() - 1; the lower bound may be any 32-bit value as long as
// both bounds are representable. Every element has the array's element type, one of I2, I4,
// I8, UI1, UI4, R4, R8, DATE, BSTR, BOOL, ERROR, DISPATCH or VARIANT (an element of a VARIANT
// array is any Variant, arrays included). New elements are zero: 0, null BSTR, VARIANT_FALSE,
// null dispatch, EMPTY.
//
// Sizes are bounded: an array never holds more than kMaxElements elements, and asking for more
// fails with E_OUTOFMEMORY before anything is allocated, so a count read from outside input
// cannot exhaust memory. Elements are stored unboxed by type (16 Mi I4 elements take 64 MiB).
//
// Values, like Variant: copies are deep, nothing is shared, nothing throws on bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bstr.h"
#include "hresult.h"
#include "variant.h"

namespace orvex {

// True for the element types listed above.
bool IsValidElementType(VARTYPE vt);

class SafeArray {
 public:
  static constexpr uint32_t kMaxElements = 16u * 1024 * 1024;

  // `count` zero elements indexed from `lbound`. DISP_E_BADVARTYPE for an element type not
  // listed above, E_OUTOFMEMORY above kMaxElements, E_INVALIDARG when the upper bound would
  // not fit in 32 bits.
  static HrOr<SafeArray> Create(VARTYPE elem_vt, int32_t lbound, uint32_t count);
  // Arrays filled from vectors, with the same failures as Create.
  static HrOr<SafeArray> FromI2s(std::vector<int16_t> values, int32_t lbound = 0);
  static HrOr<SafeArray> FromI4s(std::vector<int32_t> values, int32_t lbound = 0);
  static HrOr<SafeArray> FromDates(std::vector<double> ole_dates, int32_t lbound = 0);
  static HrOr<SafeArray> FromBstrs(std::vector<Bstr> values, int32_t lbound = 0);
  static HrOr<SafeArray> FromVariants(std::vector<Variant> values, int32_t lbound = 0);

  VARTYPE elem_vt() const { return elem_vt_; }
  // The VARTYPE of a Variant holding this array: VT_ARRAY | elem_vt().
  VARTYPE vt() const { return static_cast<VARTYPE>(VT_ARRAY | elem_vt_); }
  int32_t GetLBound() const { return lbound_; }
  int32_t GetUBound() const { return static_cast<int32_t>(int64_t{lbound_} + Count() - 1); }
  uint32_t Count() const;

  // The element at `index` as a Variant of the element type (for a VARIANT array: the element
  // itself). DISP_E_BADINDEX outside the bounds.
  HrOr<Variant> GetElement(int32_t index) const;
  // Stores `value` at `index`. DISP_E_BADINDEX outside the bounds; DISP_E_TYPEMISMATCH when
  // `value` is not of the element type (no conversion; a VARIANT array takes any value).
  HRESULT PutElement(int32_t index, Variant value);
  // Changes the element count, keeping the lower bound and the first min(old, new) elements;
  // added elements are zero. E_OUTOFMEMORY above kMaxElements and E_INVALIDARG for an upper
  // bound beyond 32 bits, both leaving the array unchanged.
  HRESULT Redim(uint32_t count);

  // All elements in index order when the element type is exactly the one named; nullopt
  // otherwise. The span stays valid until the array is changed or destroyed.
  std::optional<std::span<const int16_t>> I2Elements() const;
  std::optional<std::span<const int32_t>> I4Elements() const;
  std::optional<std::span<const double>> DateElements() const;
  std::optional<std::span<const Bstr>> BstrElements() const;
  std::optional<std::span<const Variant>> VariantElements() const;

  // Same element type, same lower bound and equal elements.
  bool operator==(const SafeArray&) const = default;

 private:
  // One vector per storage type; several element types share one (I4 and ERROR in int32_t,
  // R8 and DATE in double, I2 and BOOL in int16_t). elem_vt_ tells which is meant.
  using Storage = std::variant<std::vector<int16_t>, std::vector<int32_t>, std::vector<int64_t>,
                               std::vector<uint8_t>, std::vector<uint32_t>, std::vector<float>,
                               std::vector<double>, std::vector<Bstr>, std::vector<DispatchPtr>,
                               std::vector<Variant>>;

  SafeArray(VARTYPE elem_vt, int32_t lbound, Storage storage)
      : elem_vt_(elem_vt), lbound_(lbound), storage_(std::move(storage)) {}

  template <typename T>
  static HrOr<SafeArray> FromVector(VARTYPE elem_vt, std::vector<T> values, int32_t lbound);
  template <typename T>
  std::optional<std::span<const T>> ElementsOf(VARTYPE elem_vt) const;
  // Position of `index` in the storage vector, or nullopt outside the bounds.
  std::optional<size_t> Offset(int32_t index) const;

  VARTYPE elem_vt_;
  int32_t lbound_;
  Storage storage_;
};

}  // namespace orvex
