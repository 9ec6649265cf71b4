// Variant: the self-describing value that crosses every automation interface.
//
// A Variant holds one value together with its VARTYPE, numbered as automation numbers them:
//   EMPTY, NULL, I2, I4, I8, UI1, UI4, R4, R8, DATE (an OLE date: the double of
//   platform/ole_date.h), BSTR (null and empty kept apart), BOOL (a VARIANT_BOOL, kept as sent:
//   VARIANT_TRUE is -1, VARIANT_FALSE 0, other values are not normalised), ERROR (an HRESULT),
//   DISPATCH (a shared reference to an object, possibly null) and ARRAY of any of these element
//   types or of VARIANT (see safearray.h).
// The other VT_ numbers exist as constants only; IsValidVarType tells what a Variant can hold.
//
// Variants are values: a copy is deep (arrays included, nested arrays too), a move is cheap and
// leaves the source EMPTY. The typed getters answer only for exactly their own VARTYPE (GetI4
// on an I2 gives nullopt, GetBstr on an I4 null); ChangeType (change_type.h) converts. Like any
// standard value type, a Variant may be read from several threads at once but needs outside locking
// to be written. Only the DISPATCH payload is shared between copies; the object behind it manages
// itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bstr.h"
#include "hresult.h"

namespace orvex {

using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// An object that can be called through automation. The server's classes and the client's
// proxies derive from it; a Variant only carries the reference.
class DispatchObject {
 public:
  virtual ~DispatchObject() = default;
};
using DispatchPtr = std::shared_ptr<DispatchObject>;

class SafeArray;

// True for the VARTYPEs a Variant can hold: the scalar types listed above and VT_ARRAY with a
// valid element type (IsValidElementType in safearray.h).
bool IsValidVarType(VARTYPE vt);
// "VT_I4", "VT_ARRAY|VT_BSTR"; unknown numbers as "VT_0x0063".
std::string VarTypeName(VARTYPE vt);

class Variant {
 public:
  Variant() noexcept {}  // VT_EMPTY
  static Variant Null();
  static Variant FromI2(int16_t value);
  static Variant FromI4(int32_t value);
  static Variant FromI8(int64_t value);
  static Variant FromUi1(uint8_t value);
  static Variant FromUi4(uint32_t value);
  static Variant FromR4(float value);
  static Variant FromR8(double value);
  static Variant FromDate(double ole_date);
  static Variant FromBstr(Bstr value);
  // VARIANT_TRUE or VARIANT_FALSE.
  static Variant FromBool(bool value);
  // Keeps `value` exactly, also when it is neither VARIANT_TRUE nor VARIANT_FALSE.
  static Variant FromVariantBool(VARIANT_BOOL value);
  static Variant FromError(HRESULT scode);
  static Variant FromDispatch(DispatchPtr object);
  static Variant FromArray(SafeArray array);

  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(Variant&& other) noexcept : vt_(other.vt_) { TakeFrom(other); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      Release();
      vt_ = other.vt_;
      TakeFrom(other);
    }
    return *this;
  }
  ~Variant() { Release(); }

  VARTYPE vt() const { return vt_; }
  bool is_array() const { return (vt_ & VT_ARRAY) != 0; }
  // Back to VT_EMPTY, releasing what the value held.
  void Clear();

  std::optional<int16_t> GetI2() const;
  std::optional<int32_t> GetI4() const;
  std::optional<int64_t> GetI8() const;
  std::optional<uint8_t> GetUi1() const;
  std::optional<uint32_t> GetUi4() const;
  std::optional<float> GetR4() const;
  std::optional<double> GetR8() const;
  std::optional<double> GetDate() const;
  std::optional<VARIANT_BOOL> GetBool() const;
  std::optional<HRESULT> GetError() const;
  // nullopt unless VT_DISPATCH; a VT_DISPATCH Variant may hold a null reference.
  std::optional<DispatchPtr> GetDispatch() const;
  // The string and the array are lent rather than copied: null unless vt() is VT_BSTR (resp.
  // is_array()); the pointer stays valid until this Variant is changed, moved from or destroyed.
  const Bstr* GetBstr() const;
  const SafeArray* array() const;
  SafeArray* mutable_array();

  // Same VARTYPE and equal value: arrays element by element, dispatch by identity, doubles by
  // value (a NaN equals nothing).
  bool operator==(const Variant& other) const;

 private:
  // Owns the array of an ARRAY Variant and copies it deeply; never null inside a Variant.
  struct ArrayBox {
    std::unique_ptr<SafeArray> array;
  };

  // Which member of the union below is alive.
  enum class Kind : uint8_t { kPlain, kString, kObject, kArray };

  // Moves what `other` holds into this Variant, which holds a plain value, and leaves `other`
  // EMPTY. vt_ is the caller's.
  void TakeFrom(Variant& other) noexcept {
    kind_ = other.kind_;
    if (kind_ == Kind::kPlain) {
      bits_ = other.bits_;
    } else {
      TakeOwnedFrom(other);
    }
    other.vt_ = VT_EMPTY;
    other.kind_ = Kind::kPlain;
    other.bits_ = 0;
  }
  void TakeOwnedFrom(Variant& other) noexcept;
  // Destroys a string, object or array, leaving a plain value; vt_ is the caller's.
  void Release() noexcept {
    if (kind_ != Kind::kPlain) ReleaseOwned();
  }
  void ReleaseOwned() noexcept;
  static Variant Plain(VARTYPE vt, uint64_t bits);
  // A Variant that owns `value` in `member` of the union below.
  template <typename T>
  static Variant Owning(VARTYPE vt, Kind kind, T Variant::*member, T value);

  VARTYPE vt_ = VT_EMPTY;
  Kind kind_ = Kind::kPlain;
  // A tagged union rather than std::variant: a Variant moves several times on the path of
  // every call, and a plain value then moves as one word, without the visitation that
  // std::variant runs for every move and destruction. Plain values are kept as bits: signed
  // types (and BOOL, ERROR) as int64_t, unsigned ones as uint64_t, R4 as the float's bits, R8
  // and DATE as the double's, always within the range of vt_; 0 for EMPTY and NULL.
  union {
    uint64_t bits_ = 0;
    Bstr string_;
    DispatchPtr object_;
    ArrayBox array_;
  };
};

}  // namespace orvex
