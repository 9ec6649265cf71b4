#include "variant.h"

#include <cstdio>
#include <utility>

#include "safearray.h"

namespace orvex {

bool IsValidVarType(VARTYPE vt) {
  if ((vt & VT_ARRAY) != 0) return IsValidElementType(static_cast<VARTYPE>(vt & ~VT_ARRAY));
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_ERROR:
    case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

std::string VarTypeName(VARTYPE vt) {
  static constexpr struct {
    VARTYPE vt;
    const char* name;
  } kNames[] = {
      {VT_EMPTY, "VT_EMPTY"},
      {VT_NULL, "VT_NULL"},
      {VT_I2, "VT_I2"},
      {VT_I4, "VT_I4"},
      {VT_R4, "VT_R4"},
      {VT_R8, "VT_R8"},
      {VT_CY, "VT_CY"},
      {VT_DATE, "VT_DATE"},
      {VT_BSTR, "VT_BSTR"},
      {VT_ERROR, "VT_ERROR"},
      {VT_DISPATCH, "VT_DISPATCH"},
      {VT_BOOL, "VT_BOOL"},
      {VT_VARIANT, "VT_VARIANT"},
      {VT_UNKNOWN, "VT_UNKNOWN"},
      {VT_UI1, "VT_UI1"},
      {VT_UI2, "VT_UI2"},
      {VT_UI4, "VT_UI4"},
      {VT_I8, "VT_I8"},
      {VT_UI8, "VT_UI8"},
      {VT_INT, "VT_INT"},
      {VT_UINT, "VT_UINT"},
  };
  std::string prefix;
  if ((vt & VT_BYREF) != 0) prefix += "VT_BYREF|";
  if ((vt & VT_ARRAY) != 0) prefix += "VT_ARRAY|";
  const VARTYPE base = static_cast<VARTYPE>(vt & ~(VT_ARRAY | VT_BYREF));
  for (const auto& entry : kNames) {
    if (entry.vt == base) return prefix + entry.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "VT_0x%04X", static_cast<unsigned>(base));
  return prefix + text;
}

Variant Variant::Null() { return Variant(VT_NULL, std::monostate{}); }
Variant Variant::FromI2(int16_t value) { return Variant(VT_I2, int64_t{value}); }
Variant Variant::FromI4(int32_t value) { return Variant(VT_I4, int64_t{value}); }
Variant Variant::FromI8(int64_t value) { return Variant(VT_I8, value); }
Variant Variant::FromUi1(uint8_t value) { return Variant(VT_UI1, uint64_t{value}); }
Variant Variant::FromUi4(uint32_t value) { return Variant(VT_UI4, uint64_t{value}); }
Variant Variant::FromR4(float value) { return Variant(VT_R4, value); }
Variant Variant::FromR8(double value) { return Variant(VT_R8, value); }
Variant Variant::FromDate(double ole_date) { return Variant(VT_DATE, ole_date); }
Variant Variant::FromBstr(Bstr value) { return Variant(VT_BSTR, std::move(value)); }
Variant Variant::FromBool(bool value) {
  return FromVariantBool(value ? VARIANT_TRUE : VARIANT_FALSE);
}
Variant Variant::FromVariantBool(VARIANT_BOOL value) { return Variant(VT_BOOL, int64_t{value}); }
Variant Variant::FromError(HRESULT scode) { return Variant(VT_ERROR, int64_t{scode}); }
Variant Variant::FromDispatch(DispatchPtr object) {
  return Variant(VT_DISPATCH, std::move(object));
}
Variant Variant::FromArray(SafeArray array) {
  const VARTYPE vt = array.vt();
  return Variant(vt, ArrayBox(std::move(array)));
}

Variant::Variant(Variant&& other) noexcept : vt_(other.vt_), value_(std::move(other.value_)) {
  other.Clear();
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    vt_ = other.vt_;
    value_ = std::move(other.value_);
    other.Clear();
  }
  return *this;
}

void Variant::Clear() {
  vt_ = VT_EMPTY;
  value_.emplace<std::monostate>();
}

std::optional<int16_t> Variant::GetI2() const {
  if (vt_ != VT_I2) return std::nullopt;
  return static_cast<int16_t>(std::get<int64_t>(value_));
}

std::optional<int32_t> Variant::GetI4() const {
  if (vt_ != VT_I4) return std::nullopt;
  return static_cast<int32_t>(std::get<int64_t>(value_));
}

std::optional<int64_t> Variant::GetI8() const {
  if (vt_ != VT_I8) return std::nullopt;
  return std::get<int64_t>(value_);
}

std::optional<uint8_t> Variant::GetUi1() const {
  if (vt_ != VT_UI1) return std::nullopt;
  return static_cast<uint8_t>(std::get<uint64_t>(value_));
}

std::optional<uint32_t> Variant::GetUi4() const {
  if (vt_ != VT_UI4) return std::nullopt;
  return static_cast<uint32_t>(std::get<uint64_t>(value_));
}

std::optional<float> Variant::GetR4() const {
  if (vt_ != VT_R4) return std::nullopt;
  return std::get<float>(value_);
}

std::optional<double> Variant::GetR8() const {
  if (vt_ != VT_R8) return std::nullopt;
  return std::get<double>(value_);
}

std::optional<double> Variant::GetDate() const {
  if (vt_ != VT_DATE) return std::nullopt;
  return std::get<double>(value_);
}

const Bstr* Variant::GetBstr() const {
  if (vt_ != VT_BSTR) return nullptr;
  return &std::get<Bstr>(value_);
}

std::optional<VARIANT_BOOL> Variant::GetBool() const {
  if (vt_ != VT_BOOL) return std::nullopt;
  return static_cast<VARIANT_BOOL>(std::get<int64_t>(value_));
}

std::optional<HRESULT> Variant::GetError() const {
  if (vt_ != VT_ERROR) return std::nullopt;
  return static_cast<HRESULT>(std::get<int64_t>(value_));
}

std::optional<DispatchPtr> Variant::GetDispatch() const {
  if (vt_ != VT_DISPATCH) return std::nullopt;
  return std::get<DispatchPtr>(value_);
}

const SafeArray* Variant::array() const {
  if (!is_array()) return nullptr;
  return std::get<ArrayBox>(value_).array.get();
}

SafeArray* Variant::mutable_array() {
  if (!is_array()) return nullptr;
  return std::get<ArrayBox>(value_).array.get();
}

Variant::ArrayBox::ArrayBox(SafeArray array)
    : array(std::make_unique<SafeArray>(std::move(array))) {}
Variant::ArrayBox::ArrayBox(const ArrayBox& other)
    : array(std::make_unique<SafeArray>(*other.array)) {}
Variant::ArrayBox& Variant::ArrayBox::operator=(const ArrayBox& other) {
  if (this != &other) array = std::make_unique<SafeArray>(*other.array);
  return *this;
}
Variant::ArrayBox::ArrayBox(ArrayBox&& other) noexcept = default;
Variant::ArrayBox& Variant::ArrayBox::operator=(ArrayBox&& other) noexcept = default;
Variant::ArrayBox::~ArrayBox() = default;
bool Variant::ArrayBox::Equals(const ArrayBox& other) const { return *array == *other.array; }

}  // namespace orvex
