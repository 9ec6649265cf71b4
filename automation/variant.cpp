/*
 * Implements Variant's construction, copying, moving, comparison and typed reading over a tagged
 * union. Plain values live as 64 bits in bits_, while a string, object reference or boxed array is
 * built in place in the union and tracked by kind_. Factories go through Plain or Owning, and a
 * copy builds a fresh member from the other's. A move hands the member over through TakeOwnedFrom,
 * and ReleaseOwned destroys it, returning the union to plain bits. IsValidVarType and VarTypeName
 * work on bare VARTYPE numbers.
 */
#include "variant.h"

#include <bit>
#include <cstdio>
#include <new>
#include <utility>

#include "safearray.h"

namespace orvex {

bool IsValidVarType(VARTYPE vt) {
  // An array type is valid when its element type is. A by-reference type without VT_ARRAY falls to
  // the default, as do VT_CY, VT_UNKNOWN and a bare VT_VARIANT.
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
  // Flags are written before the base name, BYREF first; 0x2008 gives "VT_ARRAY|VT_BSTR".
  std::string prefix;
  if ((vt & VT_BYREF) != 0) prefix += "VT_BYREF|";
  if ((vt & VT_ARRAY) != 0) prefix += "VT_ARRAY|";
  const VARTYPE base = static_cast<VARTYPE>(vt & ~(VT_ARRAY | VT_BYREF));
  for (const auto& entry : kNames) {
    if (entry.vt == base) return prefix + entry.name;
  }
  // An unknown base prints as four hex digits, so 0x63 gives "VT_0x0063". With the two flags
  // masked off the base is at most 0x9FFF, so the text never exceeds nine characters plus the
  // terminator.
  char text[16];
  std::snprintf(text, sizeof text, "VT_0x%04X", static_cast<unsigned>(base));
  return prefix + text;
}

namespace {

// Sign-extends to 64 bits: FromI2(-1) stores all ones, and GetI2 narrows that back to -1.
uint64_t SignedBits(int64_t value) { return static_cast<uint64_t>(value); }
int64_t SignedValue(uint64_t bits) { return static_cast<int64_t>(bits); }

}  // namespace

Variant Variant::Plain(VARTYPE vt, uint64_t bits) {
  Variant value;
  value.vt_ = vt;
  value.bits_ = bits;
  return value;
}

template <typename T>
Variant Variant::Owning(VARTYPE vt, Kind kind, T Variant::*member, T value) {
  Variant result;
  result.vt_ = vt;
  // The union starts with bits_ alive, and placement new begins T's life in that same storage.
  new (&(result.*member)) T(std::move(value));
  result.kind_ = kind;  // once the member lives, so that nothing destroys one that never did
  return result;
}

Variant Variant::Null() { return Plain(VT_NULL, 0); }
Variant Variant::FromI2(int16_t value) { return Plain(VT_I2, SignedBits(value)); }
Variant Variant::FromI4(int32_t value) { return Plain(VT_I4, SignedBits(value)); }
Variant Variant::FromI8(int64_t value) { return Plain(VT_I8, SignedBits(value)); }
Variant Variant::FromUi1(uint8_t value) { return Plain(VT_UI1, value); }
Variant Variant::FromUi4(uint32_t value) { return Plain(VT_UI4, value); }
// The float's 32 bits occupy the low half of bits_, and GetR4 reads only that half.
Variant Variant::FromR4(float value) { return Plain(VT_R4, std::bit_cast<uint32_t>(value)); }
Variant Variant::FromR8(double value) { return Plain(VT_R8, std::bit_cast<uint64_t>(value)); }
Variant Variant::FromDate(double ole_date) {
  return Plain(VT_DATE, std::bit_cast<uint64_t>(ole_date));
}
Variant Variant::FromBstr(Bstr value) {
  return Owning(VT_BSTR, Kind::kString, &Variant::string_, std::move(value));
}
Variant Variant::FromBool(bool value) {
  return FromVariantBool(value ? VARIANT_TRUE : VARIANT_FALSE);
}
Variant Variant::FromVariantBool(VARIANT_BOOL value) { return Plain(VT_BOOL, SignedBits(value)); }
Variant Variant::FromError(HRESULT scode) { return Plain(VT_ERROR, SignedBits(scode)); }
Variant Variant::FromDispatch(DispatchPtr object) {
  return Owning(VT_DISPATCH, Kind::kObject, &Variant::object_, std::move(object));
}
Variant Variant::FromArray(SafeArray array) {
  // The element type is read before the array moves into the box. Reading it within the same
  // argument list could see a moved-from array, because argument evaluation order is unspecified.
  const VARTYPE vt = array.vt();
  return Owning(vt, Kind::kArray, &Variant::array_,
                ArrayBox{std::make_unique<SafeArray>(std::move(array))});
}

Variant::Variant(const Variant& other) : vt_(other.vt_) {
  switch (other.kind_) {
    case Kind::kPlain:
      bits_ = other.bits_;
      break;
    case Kind::kString:
      new (&string_) Bstr(other.string_);
      break;
    case Kind::kObject:
      new (&object_) DispatchPtr(other.object_);
      break;
    case Kind::kArray:
      // A deep copy: the nested SafeArray is copied, not shared between the two Variants.
      new (&array_) ArrayBox{std::make_unique<SafeArray>(*other.array_.array)};
      break;
  }
  kind_ = other.kind_;
}

Variant& Variant::operator=(const Variant& other) {
  // Copies first, then move-assigns, so if copying throws this Variant is left as it was.
  if (this != &other) *this = Variant(other);
  return *this;
}

void Variant::TakeOwnedFrom(Variant& other) noexcept {
  // Runs after TakeFrom has set kind_ to the other's kind. The member is moved in here, then
  // ReleaseOwned destroys the other's moved-from member and returns it to plain bits.
  switch (other.kind_) {
    case Kind::kPlain:
      break;
    case Kind::kString:
      new (&string_) Bstr(std::move(other.string_));
      break;
    case Kind::kObject:
      new (&object_) DispatchPtr(std::move(other.object_));
      break;
    case Kind::kArray:
      new (&array_) ArrayBox(std::move(other.array_));
      break;
  }
  other.ReleaseOwned();
}

void Variant::ReleaseOwned() noexcept {
  switch (kind_) {
    case Kind::kPlain:
      break;
    case Kind::kString:
      // Explicit destructor calls end the member's life; bits_ = 0 below makes the plain member
      // the live one again.
      string_.~Bstr();
      break;
    case Kind::kObject:
      object_.~DispatchPtr();
      break;
    case Kind::kArray:
      array_.~ArrayBox();
      break;
  }
  kind_ = Kind::kPlain;
  bits_ = 0;
}

void Variant::Clear() {
  Release();
  vt_ = VT_EMPTY;
  // Needed even when Release did nothing, since the bits of a plain value would otherwise remain.
  bits_ = 0;
}

bool Variant::operator==(const Variant& other) const {
  if (vt_ != other.vt_ || kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kPlain:
      // Floating-point values compare as numbers: a NaN equals nothing, -0 equals 0.
      if (vt_ == VT_R4) return *GetR4() == *other.GetR4();
      if (vt_ == VT_R8 || vt_ == VT_DATE) {
        return std::bit_cast<double>(bits_) == std::bit_cast<double>(other.bits_);
      }
      // Integers, BOOL and ERROR compare by stored bits. FromVariantBool(1) therefore differs from
      // FromBool(true), whose bits are those of -1.
      return bits_ == other.bits_;
    case Kind::kString:
      return string_ == other.string_;
    case Kind::kObject:
      return object_ == other.object_;
    case Kind::kArray:
      // Arrays compare through SafeArray's own equality.
      return *array_.array == *other.array_.array;
  }
  return false;
}

std::optional<int16_t> Variant::GetI2() const {
  if (vt_ != VT_I2) return std::nullopt;
  // bits_ was sign-extended from an int16_t, so narrowing returns the original value.
  return static_cast<int16_t>(SignedValue(bits_));
}
std::optional<int32_t> Variant::GetI4() const {
  if (vt_ != VT_I4) return std::nullopt;
  return static_cast<int32_t>(SignedValue(bits_));
}
std::optional<int64_t> Variant::GetI8() const {
  if (vt_ != VT_I8) return std::nullopt;
  return SignedValue(bits_);
}
std::optional<uint8_t> Variant::GetUi1() const {
  if (vt_ != VT_UI1) return std::nullopt;
  return static_cast<uint8_t>(bits_);
}
std::optional<uint32_t> Variant::GetUi4() const {
  if (vt_ != VT_UI4) return std::nullopt;
  return static_cast<uint32_t>(bits_);
}
std::optional<float> Variant::GetR4() const {
  if (vt_ != VT_R4) return std::nullopt;
  return std::bit_cast<float>(static_cast<uint32_t>(bits_));
}
std::optional<double> Variant::GetR8() const {
  if (vt_ != VT_R8) return std::nullopt;
  return std::bit_cast<double>(bits_);
}
std::optional<double> Variant::GetDate() const {
  if (vt_ != VT_DATE) return std::nullopt;
  return std::bit_cast<double>(bits_);
}
const Bstr* Variant::GetBstr() const {
  if (vt_ != VT_BSTR) return nullptr;
  return &string_;
}
std::optional<VARIANT_BOOL> Variant::GetBool() const {
  if (vt_ != VT_BOOL) return std::nullopt;
  return static_cast<VARIANT_BOOL>(SignedValue(bits_));
}
std::optional<HRESULT> Variant::GetError() const {
  if (vt_ != VT_ERROR) return std::nullopt;
  return static_cast<HRESULT>(SignedValue(bits_));
}
std::optional<DispatchPtr> Variant::GetDispatch() const {
  if (vt_ != VT_DISPATCH) return std::nullopt;
  // Hands out a new shared reference to the same object, possibly null.
  return object_;
}
const SafeArray* Variant::array() const {
  if (!is_array()) return nullptr;
  return array_.array.get();
}
SafeArray* Variant::mutable_array() {
  if (!is_array()) return nullptr;
  return array_.array.get();
}

}  // namespace orvex
