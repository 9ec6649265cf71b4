/*
 * SafeArray keeps its elements in one std::vector per element type, held in a variant. The Elem
 * structs tie each VARTYPE to its C++ storage type and to Wrap and Unwrap, which carry one element
 * into and out of a Variant. ForElemType maps a run-time VARTYPE to its struct, so element access
 * reaches the matching vector. Indexes are offsets from the lower bound, and each size is checked
 * by CheckSize.
 */
#include "safearray.h"

#include <limits>
#include <tuple>
#include <utility>

namespace orvex {
namespace {

// Each element type: its VARTYPE, the C++ type it is stored as, and how one element becomes a
// Variant (Wrap) and back (Unwrap, given a Variant already checked to be of that type).
struct ElemI2 {
  static constexpr VARTYPE kVt = VT_I2;
  using T = int16_t;
  static Variant Wrap(T x) { return Variant::FromI2(x); }
  static T Unwrap(Variant&& v) { return *v.GetI2(); }
};
struct ElemI4 {
  static constexpr VARTYPE kVt = VT_I4;
  using T = int32_t;
  static Variant Wrap(T x) { return Variant::FromI4(x); }
  static T Unwrap(Variant&& v) { return *v.GetI4(); }
};
struct ElemI8 {
  static constexpr VARTYPE kVt = VT_I8;
  using T = int64_t;
  static Variant Wrap(T x) { return Variant::FromI8(x); }
  static T Unwrap(Variant&& v) { return *v.GetI8(); }
};
struct ElemUi1 {
  static constexpr VARTYPE kVt = VT_UI1;
  using T = uint8_t;
  static Variant Wrap(T x) { return Variant::FromUi1(x); }
  static T Unwrap(Variant&& v) { return *v.GetUi1(); }
};
struct ElemUi4 {
  static constexpr VARTYPE kVt = VT_UI4;
  using T = uint32_t;
  static Variant Wrap(T x) { return Variant::FromUi4(x); }
  static T Unwrap(Variant&& v) { return *v.GetUi4(); }
};
struct ElemR4 {
  static constexpr VARTYPE kVt = VT_R4;
  using T = float;
  static Variant Wrap(T x) { return Variant::FromR4(x); }
  static T Unwrap(Variant&& v) { return *v.GetR4(); }
};
struct ElemR8 {
  static constexpr VARTYPE kVt = VT_R8;
  using T = double;
  static Variant Wrap(T x) { return Variant::FromR8(x); }
  static T Unwrap(Variant&& v) { return *v.GetR8(); }
};
struct ElemDate {
  static constexpr VARTYPE kVt = VT_DATE;
  using T = double;
  static Variant Wrap(T x) { return Variant::FromDate(x); }
  static T Unwrap(Variant&& v) { return *v.GetDate(); }
};
struct ElemBstr {
  static constexpr VARTYPE kVt = VT_BSTR;
  using T = Bstr;
  static Variant Wrap(const T& x) { return Variant::FromBstr(x); }
  static T Unwrap(Variant&& v) { return *v.GetBstr(); }
};
struct ElemBool {
  // Stored as the raw VARIANT_BOOL, so a value such as 1 keeps its bits.
  static constexpr VARTYPE kVt = VT_BOOL;
  using T = int16_t;
  static Variant Wrap(T x) { return Variant::FromVariantBool(x); }
  static T Unwrap(Variant&& v) { return *v.GetBool(); }
};
struct ElemError {
  static constexpr VARTYPE kVt = VT_ERROR;
  using T = int32_t;
  static Variant Wrap(T x) { return Variant::FromError(x); }
  static T Unwrap(Variant&& v) { return *v.GetError(); }
};
struct ElemDispatch {
  static constexpr VARTYPE kVt = VT_DISPATCH;
  using T = DispatchPtr;
  static Variant Wrap(const T& x) { return Variant::FromDispatch(x); }
  static T Unwrap(Variant&& v) { return *v.GetDispatch(); }
};
// Elements are whole Variants, so the array can hold mixed types and PutElement skips its type
// check.
struct ElemVariant {
  static constexpr VARTYPE kVt = VT_VARIANT;
  using T = Variant;
  static Variant Wrap(const T& x) { return x; }
  static T Unwrap(Variant&& v) { return std::move(v); }
};

using ElemTypes = std::tuple<ElemI2, ElemI4, ElemI8, ElemUi1, ElemUi4, ElemR4, ElemR8, ElemDate,
                             ElemBstr, ElemBool, ElemError, ElemDispatch, ElemVariant>;

template <typename F, typename... E>
bool ForElemTypeIn(VARTYPE vt, F& f, std::tuple<E...>*) {
  // The fold over || stops at the first matching kVt, so f runs at most once.
  return ((vt == E::kVt ? (f(E{}), true) : false) || ...);
}

// Calls f(E{}) with the element-type struct E of `vt`; false when `vt` is no element type.
template <typename F>
bool ForElemType(VARTYPE vt, F&& f) {
  return ForElemTypeIn(vt, f, static_cast<ElemTypes*>(nullptr));
}

// The upper bound is computed in 64 bits: lbound INT32_MAX with count 2 gives 2147483648, which is
// past int32_t and returns E_INVALIDARG. Count 0 at lbound INT32_MIN falls below the range in the
// same way.
HRESULT CheckSize(int32_t lbound, uint32_t count) {
  if (count > SafeArray::kMaxElements) return E_OUTOFMEMORY;
  const int64_t ubound = int64_t{lbound} + int64_t{count} - 1;
  if (ubound > std::numeric_limits<int32_t>::max() ||
      ubound < std::numeric_limits<int32_t>::min()) {
    return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

bool IsValidElementType(VARTYPE vt) {
  return ForElemType(vt, [](auto) {});
}

HrOr<SafeArray> SafeArray::Create(VARTYPE elem_vt, int32_t lbound, uint32_t count) {
  if (!IsValidElementType(elem_vt)) return HrError{DISP_E_BADVARTYPE};
  if (const HRESULT hr = CheckSize(lbound, count); Failed(hr)) return HrError{hr};
  Storage storage;
  ForElemType(elem_vt,
              [&](auto e) { storage.emplace<std::vector<typename decltype(e)::T>>(count); });
  return SafeArray(elem_vt, lbound, std::move(storage));
}

template <typename T>
HrOr<SafeArray> SafeArray::FromVector(VARTYPE elem_vt, std::vector<T> values, int32_t lbound) {
  // This check runs before the cast below, which would otherwise truncate a size above 32 bits.
  if (values.size() > kMaxElements) return HrError{E_OUTOFMEMORY};
  if (const HRESULT hr = CheckSize(lbound, static_cast<uint32_t>(values.size())); Failed(hr)) {
    return HrError{hr};
  }
  return SafeArray(elem_vt, lbound, Storage(std::move(values)));
}

HrOr<SafeArray> SafeArray::FromI2s(std::vector<int16_t> values, int32_t lbound) {
  return FromVector(VT_I2, std::move(values), lbound);
}
HrOr<SafeArray> SafeArray::FromI4s(std::vector<int32_t> values, int32_t lbound) {
  return FromVector(VT_I4, std::move(values), lbound);
}
HrOr<SafeArray> SafeArray::FromDates(std::vector<double> ole_dates, int32_t lbound) {
  return FromVector(VT_DATE, std::move(ole_dates), lbound);
}
HrOr<SafeArray> SafeArray::FromBstrs(std::vector<Bstr> values, int32_t lbound) {
  return FromVector(VT_BSTR, std::move(values), lbound);
}
HrOr<SafeArray> SafeArray::FromVariants(std::vector<Variant> values, int32_t lbound) {
  return FromVector(VT_VARIANT, std::move(values), lbound);
}

uint32_t SafeArray::Count() const {
  return static_cast<uint32_t>(std::visit([](const auto& v) { return v.size(); }, storage_));
}

// With lbound 3 and two elements, index 3 maps to 0 and index 4 to 1, while 2 and 5 give nullopt.
std::optional<size_t> SafeArray::Offset(int32_t index) const {
  const int64_t offset = int64_t{index} - lbound_;
  if (offset < 0 || offset >= int64_t{Count()}) return std::nullopt;
  return static_cast<size_t>(offset);
}

HrOr<Variant> SafeArray::GetElement(int32_t index) const {
  const std::optional<size_t> offset = Offset(index);
  if (!offset) return HrError{DISP_E_BADINDEX};
  Variant element;
  ForElemType(elem_vt_, [&](auto e) {
    using E = decltype(e);
    element = E::Wrap(std::get<std::vector<typename E::T>>(storage_)[*offset]);
  });
  return element;
}

// The index is checked before the type. There is no conversion, so an I2 value put into an I4
// array is DISP_E_TYPEMISMATCH.
HRESULT SafeArray::PutElement(int32_t index, Variant value) {
  const std::optional<size_t> offset = Offset(index);
  if (!offset) return DISP_E_BADINDEX;
  if (elem_vt_ != VT_VARIANT && value.vt() != elem_vt_) return DISP_E_TYPEMISMATCH;
  ForElemType(elem_vt_, [&](auto e) {
    using E = decltype(e);
    std::get<std::vector<typename E::T>>(storage_)[*offset] = E::Unwrap(std::move(value));
  });
  return S_OK;
}

// Keeps the lower bound; growing value-initializes the new trailing elements, and shrinking drops
// elements from the end.
HRESULT SafeArray::Redim(uint32_t count) {
  if (const HRESULT hr = CheckSize(lbound_, count); Failed(hr)) return hr;
  std::visit([&](auto& v) { v.resize(count); }, storage_);
  return S_OK;
}

// The span views the stored vector and stays valid only until a Redim resizes it.
template <typename T>
std::optional<std::span<const T>> SafeArray::ElementsOf(VARTYPE elem_vt) const {
  if (elem_vt_ != elem_vt) return std::nullopt;
  return std::span<const T>(std::get<std::vector<T>>(storage_));
}

std::optional<std::span<const int16_t>> SafeArray::I2Elements() const {
  return ElementsOf<int16_t>(VT_I2);
}
std::optional<std::span<const int32_t>> SafeArray::I4Elements() const {
  return ElementsOf<int32_t>(VT_I4);
}
std::optional<std::span<const double>> SafeArray::DateElements() const {
  return ElementsOf<double>(VT_DATE);
}
std::optional<std::span<const Bstr>> SafeArray::BstrElements() const {
  return ElementsOf<Bstr>(VT_BSTR);
}
std::optional<std::span<const Variant>> SafeArray::VariantElements() const {
  return ElementsOf<Variant>(VT_VARIANT);
}

}  // namespace orvex
