/*
 * Encodes Variants into a WireWriter and decodes them from a WireReader. Each value is its VARTYPE
 * followed by its value, and an array is sent as its lower bound, its count and its elements.
 * VARIANT elements recurse through EncodeVariant and DecodeVariant, up to kMaxNesting arrays deep.
 * The size functions mirror the encoders byte for byte, so any change to one encoder must be
 * matched in its size function and decoder. Decoders check each count against the bytes left
 * before allocating, and record failures in the reader, with Within adding the failing element's
 * index.
 */
#include "automation/wire/variant_codec.h"

#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "automation/safearray.h"
#include "automation/wire/messages.h"

namespace orvex::wire {
namespace {

// Width of one value of a fixed-size type; 0 for BSTR, DISPATCH and VARIANT, whose size varies.
size_t FixedWidth(VARTYPE vt) {
  // Widths must match what EncodeScalarValue writes and DecodeScalarValue reads: VT_BOOL travels
  // as a 16-bit value and VT_DATE as a double.
  switch (vt) {
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_R4:
      return 4;
    case VT_I8:
    case VT_R8:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

// The fewest bytes one array element of type `vt` takes: what a count is checked against.
size_t MinElementSize(VARTYPE vt) {
  // These minimums let CanHold refuse an impossible count early: for example, 1000 BSTR elements
  // need at least 1000 bytes left in the frame.
  switch (vt) {
    case VT_BSTR:
      return 1;  // the null flag
    case VT_DISPATCH:
      return 8;  // handle + empty name
    case VT_VARIANT:
      return 2;  // VT_EMPTY
    default:
      return FixedWidth(vt);
  }
}

// The handle a VT_DISPATCH value travels as; null for the null object and for objects that
// are no WireHandle.
const WireHandle* HandleOf(const DispatchPtr& object) {
  // The dynamic_cast sends any other object type as the null object. Handle 0 is kept for null,
  // matching DecodeDispatch.
  const auto* handle = dynamic_cast<const WireHandle*>(object.get());
  return handle != nullptr && handle->handle() != 0 ? handle : nullptr;
}

// One flag byte, plus the text only when the string is not null, as EncodeBstr writes it.
size_t BstrSize(const Bstr& text) { return text.is_null() ? 1 : 1 + TextSize(text.str()); }

size_t DispatchSize(const DispatchPtr& object) {
  const WireHandle* handle = HandleOf(object);
  // A null object still writes an empty name, so it costs the 4-byte handle plus an empty text,
  // which MinElementSize counts as 8 bytes.
  return 4 + TextSize(handle != nullptr ? handle->interface_name() : std::string_view());
}

void EncodeBstr(WireWriter& out, const Bstr& text) {
  if (text.is_null()) {
    out.Put(uint8_t{0});
  } else {
    out.Put(uint8_t{1});
    out.PutText(text.str());
  }
}

void EncodeDispatch(WireWriter& out, const DispatchPtr& object) {
  if (const WireHandle* handle = HandleOf(object)) {
    out.Put(handle->handle());
    out.PutText(handle->interface_name());
  } else {
    // Handle 0 with an empty name is the only form DecodeDispatch accepts for handle 0.
    out.Put(uint32_t{0});
    out.PutText({});
  }
}

// The value of a Variant that is not an array, without its VARTYPE.
size_t ScalarValueSize(const Variant& value) {
  switch (value.vt()) {
    case VT_BSTR:
      return BstrSize(*value.GetBstr());
    case VT_DISPATCH:
      return DispatchSize(*value.GetDispatch());
    default:
      return FixedWidth(value.vt());  // 0 for EMPTY and NULL
  }
}

// A type added here needs a matching FixedWidth width and a DecodeScalarValue case, or the
// reserved size and the decoder drift apart.
void EncodeScalarValue(WireWriter& out, const Variant& value) {
  switch (value.vt()) {
    case VT_I2:
      out.Put(*value.GetI2());
      return;
    case VT_BOOL:
      out.Put(*value.GetBool());
      return;
    case VT_I4:
      out.Put(*value.GetI4());
      return;
    case VT_ERROR:
      out.Put(*value.GetError());
      return;
    case VT_UI1:
      out.Put(*value.GetUi1());
      return;
    case VT_UI4:
      out.Put(*value.GetUi4());
      return;
    case VT_I8:
      out.Put(*value.GetI8());
      return;
    case VT_R4:
      out.Put(*value.GetR4());
      return;
    case VT_R8:
      out.Put(*value.GetR8());
      return;
    case VT_DATE:
      out.Put(*value.GetDate());
      return;
    case VT_BSTR:
      EncodeBstr(out, *value.GetBstr());
      return;
    case VT_DISPATCH:
      EncodeDispatch(out, *value.GetDispatch());
      return;
    default:
      return;  // EMPTY, NULL: no value
  }
}

size_t ArraySize(const SafeArray& array) {
  size_t size = 4 + 4;  // lower bound, count
  const VARTYPE elem_vt = array.elem_vt();
  // Fixed-width elements need no walk: for example, 10 VT_I4 elements take 8 + 4 * 10 = 48 bytes.
  if (const size_t width = FixedWidth(elem_vt); width != 0) return size + width * array.Count();
  // BSTR and VARIANT elements vary in size, so each is measured; VARIANT elements include their
  // own 2-byte VARTYPE through EncodedSize.
  if (const auto texts = array.BstrElements()) {
    for (const Bstr& text : *texts) size += BstrSize(text);
  } else if (const auto values = array.VariantElements()) {
    for (const Variant& value : *values) size += EncodedSize(value);
  } else {
    // Other element types, such as VT_DISPATCH, are fetched one at a time by index, from lbound to
    // lbound + count - 1.
    for (uint32_t i = 0; i < array.Count(); ++i) {
      size +=
          ScalarValueSize(array.GetElement(array.GetLBound() + static_cast<int32_t>(i)).value());
    }
  }
  return size;
}

void EncodeArray(WireWriter& out, const SafeArray& array) {
  // The lower bound and count come first, which are the 4 + 4 bytes ArraySize counts, in the order
  // DecodeArray reads them.
  out.Put(array.GetLBound());
  out.Put(array.Count());
  // Bulk copies where the array lends its elements, element by element otherwise.
  if (const auto i2s = array.I2Elements()) {
    out.PutAll(*i2s);
  } else if (const auto i4s = array.I4Elements()) {
    out.PutAll(*i4s);
  } else if (const auto dates = array.DateElements()) {
    out.PutAll(*dates);
  } else if (const auto texts = array.BstrElements()) {
    for (const Bstr& text : *texts) EncodeBstr(out, text);
  } else if (const auto values = array.VariantElements()) {
    // Each element carries its own VARTYPE, so an array of VARIANT may hold further arrays.
    for (const Variant& value : *values) EncodeVariant(out, value);
  } else {
    // Fixed-width types without a bulk form, such as VT_R8, are written one element at a time
    // here.
    for (uint32_t i = 0; i < array.Count(); ++i) {
      EncodeScalarValue(out, array.GetElement(array.GetLBound() + static_cast<int32_t>(i)).value());
    }
  }
}

bool DecodeBstr(WireReader& in, Bstr& out) {
  uint8_t present = 0;
  if (!in.Get(present)) return false;
  if (present == 0) {
    out = Bstr();
    return true;
  }
  // EncodeBstr writes only 0 (null) or 1 (text follows); any other byte fails the decode.
  if (present != 1) return in.Fail("invalid BSTR flag " + std::to_string(present));
  std::string_view text;
  if (!in.GetText(text)) return false;
  out = Bstr(text);
  return true;
}

bool DecodeDispatch(WireReader& in, DispatchPtr& out) {
  uint32_t handle = 0;
  std::string_view interface_name;
  if (!in.Get(handle) || !in.GetText(interface_name)) return false;
  if (handle == 0) {
    // Refused because EncodeDispatch never writes it, so that a null object has only one encoding.
    if (!interface_name.empty()) return in.Fail("null object with an interface name");
    out = nullptr;
  } else {
    // Any non-zero handle becomes a new WireHandle, even when the same number appeared earlier in
    // the payload.
    out = std::make_shared<WireHandle>(handle, std::string(interface_name));
  }
  return true;
}

// Reads one T and passes it to the factory named by kMake: VT_I2 and VT_BOOL share int16_t and
// differ only in the factory.
template <WireScalar T, Variant (*kMake)(T)>
bool DecodeNumber(WireReader& in, Variant& out) {
  T value{};
  if (!in.Get(value)) return false;
  out = kMake(value);
  return true;
}

// The value of a Variant of the non-array type `vt`, without its VARTYPE.
bool DecodeScalarValue(WireReader& in, VARTYPE vt, Variant& out) {
  switch (vt) {
    case VT_EMPTY:
      out = Variant();
      return true;
    case VT_NULL:
      out = Variant::Null();
      return true;
    case VT_I2:
      return DecodeNumber<int16_t, &Variant::FromI2>(in, out);
    case VT_BOOL:
      return DecodeNumber<int16_t, &Variant::FromVariantBool>(in, out);
    case VT_I4:
      return DecodeNumber<int32_t, &Variant::FromI4>(in, out);
    case VT_ERROR:
      return DecodeNumber<int32_t, &Variant::FromError>(in, out);
    case VT_UI1:
      return DecodeNumber<uint8_t, &Variant::FromUi1>(in, out);
    case VT_UI4:
      return DecodeNumber<uint32_t, &Variant::FromUi4>(in, out);
    case VT_I8:
      return DecodeNumber<int64_t, &Variant::FromI8>(in, out);
    case VT_R4:
      return DecodeNumber<float, &Variant::FromR4>(in, out);
    case VT_R8:
      return DecodeNumber<double, &Variant::FromR8>(in, out);
    case VT_DATE:
      return DecodeNumber<double, &Variant::FromDate>(in, out);
    case VT_BSTR: {
      Bstr text;
      if (!DecodeBstr(in, text)) return false;
      out = Variant::FromBstr(std::move(text));
      return true;
    }
    case VT_DISPATCH: {
      DispatchPtr object;
      if (!DecodeDispatch(in, object)) return false;
      out = Variant::FromDispatch(std::move(object));
      return true;
    }
    default:
      // Array types never reach this switch, because DecodeVariant sends them to DecodeArray.
      return in.Fail("unsupported VARTYPE " + VarTypeName(vt));
  }
}

// Gives "[3]" for element 3, which is passed to Within so the error names the element that failed.
std::string Index(size_t i) { return "[" + std::to_string(i) + "]"; }

// Fixed-width elements the array lends as a vector type: read them in one go.
template <WireScalar T>
bool DecodeBulk(WireReader& in, uint32_t count, std::vector<T>& out) {
  // DecodeArray has already checked count against the bytes left, so this resize is bounded by the
  // frame's size.
  out.resize(count);
  return in.GetAll(std::span<T>(out));
}

// Stores a decoded array in `out`.
bool StoreArray(WireReader& in, HrOr<SafeArray> array, Variant& out) {
  // A refused array keeps its HRESULT, which is named in the error.
  if (!array.ok()) return in.Fail("array refused: " + HResultName(array.hr()));
  out = Variant::FromArray(std::move(*array));
  return true;
}

// The `count` elements of an array whose bounds and count are already checked. `nesting`
// counts the arrays around the elements.
bool DecodeArrayElements(WireReader& in, VARTYPE elem_vt, int32_t lbound, uint32_t count,
                         int nesting, Variant& out) {
  switch (elem_vt) {
    case VT_I2: {
      std::vector<int16_t> values;
      return DecodeBulk(in, count, values) &&
             StoreArray(in, SafeArray::FromI2s(std::move(values), lbound), out);
    }
    case VT_I4: {
      std::vector<int32_t> values;
      return DecodeBulk(in, count, values) &&
             StoreArray(in, SafeArray::FromI4s(std::move(values), lbound), out);
    }
    case VT_DATE: {
      std::vector<double> values;
      return DecodeBulk(in, count, values) &&
             StoreArray(in, SafeArray::FromDates(std::move(values), lbound), out);
    }
    case VT_BSTR: {
      std::vector<Bstr> values(count);
      for (uint32_t i = 0; i < count; ++i) {
        if (!DecodeBstr(in, values[i])) return in.Within(Index(i));
      }
      return StoreArray(in, SafeArray::FromBstrs(std::move(values), lbound), out);
    }
    case VT_VARIANT: {
      std::vector<Variant> values(count);
      for (uint32_t i = 0; i < count; ++i) {
        // nesting already counts this array, so a VARIANT element that is itself an array is
        // checked one level deeper.
        if (!DecodeVariant(in, nesting, values[i])) return in.Within(Index(i));
      }
      return StoreArray(in, SafeArray::FromVariants(std::move(values), lbound), out);
    }
    default: {
      // Element types the array does not lend as a vector: one element at a time.
      HrOr<SafeArray> array = SafeArray::Create(elem_vt, lbound, count);
      // A failed Create is reported as the same "array refused" error as the other element types.
      if (!array.ok()) return StoreArray(in, std::move(array), out);
      Variant element;
      for (uint32_t i = 0; i < count; ++i) {
        if (!DecodeScalarValue(in, elem_vt, element)) return in.Within(Index(i));
        // Computed in 64 bits; DecodeArray has checked that lbound + count - 1 fits in int32, so
        // the cast keeps the value: lbound -2 and i 3 give 1.
        const int32_t index = static_cast<int32_t>(int64_t{lbound} + i);
        // element is moved into the array, and the next DecodeScalarValue assigns it afresh.
        if (const HRESULT hr = array->PutElement(index, std::move(element)); Failed(hr)) {
          return StoreArray(in, HrError{hr}, out);
        }
      }
      return StoreArray(in, std::move(array), out);
    }
  }
}

bool DecodeArray(WireReader& in, VARTYPE elem_vt, int nesting, Variant& out) {
  // The element type is screened before any byte of the array is read.
  if (!IsValidElementType(elem_vt)) {
    return in.Fail("unsupported VARTYPE " + VarTypeName(static_cast<VARTYPE>(VT_ARRAY | elem_vt)));
  }
  // Checked before the bounds are read: a top-level array has nesting 0, so an array with
  // kMaxNesting arrays around it is refused.
  if (nesting >= kMaxNesting) {
    return in.Fail("arrays nested deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  int32_t lbound = 0;
  uint32_t count = 0;
  if (!in.Get(lbound) || !in.Get(count)) return false;
  if (count > SafeArray::kMaxElements) {
    return in.Fail("array of " + std::to_string(count) + " elements exceeds the limit of " +
                   std::to_string(SafeArray::kMaxElements));
  }
  // Computed in 64 bits so it cannot overflow: lbound 2147483647 with count 2 gives 2147483648,
  // which is refused.
  const int64_t ubound = int64_t{lbound} + int64_t{count} - 1;
  if (ubound > std::numeric_limits<int32_t>::max() ||
      ubound < std::numeric_limits<int32_t>::min()) {
    return in.Fail("array bounds beyond 32 bits");
  }
  // Each element takes at least MinElementSize bytes, so a count that cannot fit is refused before
  // any allocation: for example, 1000 VT_I4 elements need 4000 bytes.
  if (!in.CanHold(count, MinElementSize(elem_vt))) {
    return in.Fail("array of " + std::to_string(count) +
                   " elements runs past the end of the frame");
  }
  if (!in.TakeValues(count)) return false;
  // The elements are decoded one level deeper than this array.
  return DecodeArrayElements(in, elem_vt, lbound, count, nesting + 1, out);
}

}  // namespace

size_t EncodedSize(const Variant& value) {
  // Two bytes of VARTYPE, then the body: a VT_I4 takes 2 + 4 = 6 bytes, and an array of 3 VT_I2
  // takes 2 + 8 + 6 = 16.
  return 2 + (value.is_array() ? ArraySize(*value.array()) : ScalarValueSize(value));
}

size_t EncodedSize(const std::vector<Variant>& values) {
  // The 4-byte count that EncodeVariants writes first.
  size_t size = 4;
  for (const Variant& value : values) size += EncodedSize(value);
  return size;
}

void EncodeVariant(WireWriter& out, const Variant& value) {
  // The VARTYPE, with VT_ARRAY set for arrays, tells DecodeVariant which form follows.
  out.Put(value.vt());
  if (value.is_array()) {
    EncodeArray(out, *value.array());
  } else {
    EncodeScalarValue(out, value);
  }
}

void EncodeVariants(WireWriter& out, const std::vector<Variant>& values) {
  out.Put(static_cast<uint32_t>(values.size()));
  for (const Variant& value : values) EncodeVariant(out, value);
}

bool DecodeVariant(WireReader& in, int nesting, Variant& out) {
  VARTYPE vt = 0;
  if (!in.Get(vt)) return false;
  // The VT_ARRAY bit selects the array form, and the remaining bits are passed on as the element
  // type.
  if ((vt & VT_ARRAY) != 0) {
    return DecodeArray(in, static_cast<VARTYPE>(vt & ~VT_ARRAY), nesting, out);
  }
  return DecodeScalarValue(in, vt, out);
}

bool DecodeVariants(WireReader& in, std::vector<Variant>& out) {
  uint32_t count = 0;
  if (!in.Get(count)) return false;
  // Each Variant takes at least 2 bytes (an empty one), so a count of 1000 needs 2000 bytes left.
  if (!in.CanHold(count, MinElementSize(VT_VARIANT))) {
    return in.Fail("list of " + std::to_string(count) + " values runs past the end of the frame");
  }
  if (!in.TakeValues(count)) return false;
  out.clear();
  // clear followed by resize leaves count default Variants, dropping whatever out held before.
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Each list entry is a message field and starts at nesting 0.
    if (!DecodeVariant(in, 0, out[i])) return in.Within(Index(i));
  }
  return true;
}

}  // namespace orvex::wire
