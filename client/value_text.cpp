/*
 * Turns the command-line value syntax into automation Variants, and Variants back into text.
 * ParseValue tries the cases in a fixed order: keywords, then "[" or "@N:[" for arrays, "$" for
 * looked-up names, a type prefix, a bare integer, and finally plain text as a string. ParseArray
 * splits the bracket body and calls ParseValue again for each element, so arrays can nest.
 * FormatBareValue switches on the variant type and hands dates to FormatDate and arrays to
 * FormatArray. FormatValue adds the type name, and the output uses the parser's keywords and array
 * notation.
 */
#include "client/value_text.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <vector>

#include "automation/change_type.h"
#include "automation/safearray.h"
#include "client/remote_object.h"
#include "platform/ole_date.h"
#include "platform/text.h"

namespace orvex::client {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A decimal or 0x hexadecimal integer with an optional sign, nothing else.
std::optional<int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A digit must follow "0x". "0x" alone stays base 10, where from_chars stops after the 0 and the
  // end check below rejects it.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // After the sign and prefix, the rest must be non-empty and start with no second sign, so "--1"
  // and "-+1" fail.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // Magnitudes up to 2^32 pass, so 0xFFFFFFFF, the largest i4 bit pattern, gets through and the
  // int64 cast and negation cannot overflow. "3000000000" passes here and is rejected later by the
  // i4 range, while "99999999999" fails here, so ParseValue keeps it as text.
  if (magnitude > uint64_t{1} << 32) return std::nullopt;  // beyond every type used here
  const int64_t value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

// Repeats ParseInteger's prefix test so that ParseSized knows whether the bit-pattern rule
// applies.
bool IsHex(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// An integer of `bits` bits: decimal within the signed range, or hex within the unsigned one
// (taken as the bit pattern).
template <typename T>
std::optional<T> ParseSized(std::string_view s) {
  const std::optional<int64_t> v = ParseInteger(s);
  if (!v) return std::nullopt;
  using U = std::make_unsigned_t<T>;
  // A non-negative hex value up to the unsigned maximum is reinterpreted. For int16_t, "0xFFFF" is
  // 65535, which cast through uint16_t gives -1, and "0x8000" gives -32768. Negative hex such as
  // "-0x1" falls through to the signed range check and stays -1.
  if (IsHex(s) && *v >= 0 && *v <= std::numeric_limits<U>::max()) {
    return static_cast<T>(static_cast<U>(*v));
  }
  if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  return static_cast<T>(*v);
}

std::optional<double> ParseDouble(std::string_view s) {
  // from_chars does not take a leading '+', so it is stripped here, while a '-' is left for
  // from_chars. Trailing text, as in "1.5x", fails the end check.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

Status Expected(std::string_view text, std::string_view what) {
  return Status::Error("'" + std::string(text) + "' is not " + std::string(what));
}

Result<Variant> ParseDate(std::string_view text, std::string_view body) {
  if (const std::optional<double> number = ParseDouble(body)) {
    // The range test is negated so that NaN, which fails every comparison, is rejected along with
    // numbers at or beyond either bound.
    if (!(*number > OleDate::kMin && *number < OleDate::kMax)) {
      return Expected(text, "a date: the number is outside the OLE date range");
    }
    return Variant::FromDate(*number);
  }
  // Text that is not a number goes to the automation type conversion as a BSTR, so the accepted
  // spellings are the ones that conversion takes. Its error code is replaced by a fixed message.
  HrOr<Variant> date = ChangeType(Variant::FromBstr(Bstr(std::string(body))), VT_DATE);
  if (!date.ok()) {
    return Expected(text,
                    "a date (YYYY-MM-DD, HH:MM[:SS[.mmm]] or both joined by T, or an OLE date "
                    "number)");
  }
  return std::move(*date);
}

// Splits the inside of "[...]" at commas outside nested brackets; backslash escapes are kept
// for the element's own parse.
Result<std::vector<std::string>> SplitElements(std::string_view inside, std::string_view text) {
  std::vector<std::string> elements;
  std::string current;
  int depth = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    // An escape pair is copied whole, so an escaped comma or bracket neither splits the body nor
    // changes the depth. A backslash at the very end has no pair and is kept as an ordinary
    // character.
    if (c == '\\' && i + 1 < inside.size()) {
      current += c;
      current += inside[++i];
      continue;
    }
    if (c == '[') ++depth;
    // A ']' with no open '[' fails at once. For example, "[1],2]" has the body "1],2".
    if (c == ']' && --depth < 0) return Expected(text, "an array: unbalanced ']'");
    if (c == ',' && depth == 0) {
      elements.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (depth != 0) return Expected(text, "an array: unbalanced '['");
  // The last piece is added unless the body had no comma and is blank. So "[]" and "[ ]" have no
  // elements, while "[a,]" has two, the second an empty text that parses as an empty string.
  if (!elements.empty() || !TrimWhitespace(current).empty()) elements.push_back(current);
  return elements;
}

// Removes the escapes of an element that is not itself an array.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Each backslash is dropped and the character after it is kept as it is, so "a\,b" becomes
    // "a,b". A lone trailing backslash stays.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

Result<Variant> ParseArray(std::string_view text, const ValueLookup& lookup) {
  std::string_view body = text;
  int32_t lbound = 0;
  // The lower bound runs from after '@' to the first ':' and is parsed as an i4, so "@-2:" and
  // "@0x10:" both work. The rest must then be the bracketed list.
  if (StartsWith(body, "@")) {
    const size_t colon = body.find(':');
    if (colon == std::string_view::npos) return Expected(text, "an array: '@' needs ':'");
    const std::optional<int32_t> lb = ParseSized<int32_t>(body.substr(1, colon - 1));
    if (!lb) return Expected(text, "an array: the lower bound after '@' is no i4 number");
    lbound = *lb;
    body.remove_prefix(colon + 1);
  }
  if (!StartsWith(body, "[") || body.size() < 2 || body.back() != ']') {
    return Expected(text, "an array ([a,b,...])");
  }
  Result<std::vector<std::string>> parts = SplitElements(body.substr(1, body.size() - 2), text);
  if (!parts.ok()) return parts.status();
  std::vector<Variant> values;
  for (const std::string& part : *parts) {
    const std::string element = TrimWhitespace(part);
    // Nested arrays keep their escapes for their own SplitElements. Unescaping them here would
    // turn an escaped comma inside them into a real separator.
    const bool nested = StartsWith(element, "[") || StartsWith(element, "@");
    Result<Variant> value = ParseValue(nested ? element : Unescape(element), lookup);
    if (!value.ok()) return value.status();
    values.push_back(std::move(*value));
  }
  // The element type is the one shared by every value, otherwise VT_VARIANT: "[i4:1,i4:2]" is
  // VT_I4 and "[1,str:x]" is VT_VARIANT. Elements that are all VT_EMPTY or all VT_NULL also give
  // VT_VARIANT. So do arrays of arrays, even when the inner types agree, because the inner arrays
  // are stored as variants.
  VARTYPE elem_vt = values.empty() ? VT_VARIANT : values.front().vt();
  for (const Variant& v : values) {
    if (v.vt() != elem_vt) elem_vt = VT_VARIANT;
  }
  if (elem_vt == VT_EMPTY || elem_vt == VT_NULL || (elem_vt & VT_ARRAY) != 0) elem_vt = VT_VARIANT;
  HrOr<SafeArray> array = SafeArray::Create(elem_vt, lbound, static_cast<uint32_t>(values.size()));
  if (!array.ok()) {
    return Expected(text, "an array that can be made: " + HResultName(array.hr()));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // The index is computed in int64 before it is narrowed. Element i goes to lbound + i, so
    // "@1:[x,y]" fills indexes 1 and 2.
    array->PutElement(static_cast<int32_t>(int64_t{lbound} + static_cast<int64_t>(i)),
                      std::move(values[i]));
  }
  return Variant::FromArray(std::move(*array));
}

std::string FormatDate(double value) {
  const std::optional<LocalDateTime> t = OleDate(value).ToLocal();
  // When the number has no local calendar form, the plain number text from the type conversion is
  // shown instead.
  if (!t) return ChangeType(Variant::FromR8(value), VT_BSTR)->GetBstr()->str();
  char text[40];
  // The fields come in the same order as the date argument syntax joined by T. Milliseconds are
  // added only when non-zero, for example ".250".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t->year, t->month, t->day,
                t->hour, t->minute, t->second);
  std::string out = text;
  if (t->millisecond != 0) {
    std::snprintf(text, sizeof text, ".%03d", t->millisecond);
    out += text;
  }
  return out;
}

std::string FormatArray(const SafeArray& array) {
  // The "@N:" prefix appears only for a non-zero lower bound, matching ParseArray's default of 0.
  std::string out = array.GetLBound() == 0 ? "" : "@" + std::to_string(array.GetLBound()) + ":";
  out += "[";
  for (uint32_t i = 0; i < array.Count(); ++i) {
    HrOr<Variant> element = array.GetElement(static_cast<int32_t>(int64_t{array.GetLBound()} + i));
    if (i != 0) out += ", ";
    // An element that cannot be read leaves an empty slot between separators, so the positions of
    // the others stay visible.
    if (!element.ok()) continue;
    // In a VT_VARIANT array each element shows its own type, because the types may differ, as in
    // "[1 (VT_I4), "x" (VT_BSTR)]". A typed array shows bare values.
    out += array.elem_vt() == VT_VARIANT ? FormatValue(*element) : FormatBareValue(*element);
  }
  return out + "]";
}

}  // namespace

Result<Variant> ParseValue(std::string_view text, const ValueLookup& lookup) {
  // Keywords are exact whole-text matches tested before any prefix. So "str:null" becomes the
  // string "null", and "Null" is plain text.
  if (text == "null") return Variant::Null();
  if (text == "nullstr") return Variant::FromBstr(Bstr());
  if (text == "empty") return Variant();
  // Text starting with '@' counts as an array only when ":[" follows somewhere in it. Otherwise it
  // falls through to the later cases.
  if (StartsWith(text, "[") || (StartsWith(text, "@") && text.find(":[") != text.npos)) {
    return ParseArray(text, lookup);
  }
  // A lone "$" is plain text. Without a lookup, every "$name" is an error.
  if (StartsWith(text, "$") && text.size() > 1) {
    std::optional<Variant> value = lookup ? lookup(text.substr(1)) : std::nullopt;
    if (!value) return Status::Error("'" + std::string(text) + "' names no value");
    return std::move(*value);
  }
  if (StartsWith(text, "str:")) return Variant::FromBstr(Bstr(std::string(text.substr(4))));
  if (StartsWith(text, "i2:")) {
    const std::optional<int16_t> v = ParseSized<int16_t>(text.substr(3));
    if (!v) return Expected(text, "an i2 value (a whole number from -32768 to 32767)");
    return Variant::FromI2(*v);
  }
  if (StartsWith(text, "i4:")) {
    const std::optional<int32_t> v = ParseSized<int32_t>(text.substr(3));
    if (!v) return Expected(text, "an i4 value (a whole number from -2147483648 to 2147483647)");
    return Variant::FromI4(*v);
  }
  if (StartsWith(text, "r8:")) {
    const std::optional<double> v = ParseDouble(text.substr(3));
    if (!v) return Expected(text, "an r8 value (a decimal number)");
    return Variant::FromR8(*v);
  }
  if (StartsWith(text, "date:")) return ParseDate(text, text.substr(5));
  if (StartsWith(text, "bool:")) {
    const std::string_view b = text.substr(5);
    if (EqualsIgnoreCase(b, "true")) return Variant::FromBool(true);
    if (EqualsIgnoreCase(b, "false")) return Variant::FromBool(false);
    return Expected(text, "a bool value (true or false)");
  }
  // Integer-shaped text within ParseInteger's limit must fit an i4, or it is an error, as with
  // "3000000000". Decimals such as "1.5" and larger numbers stay text for the server to convert.
  if (ParseInteger(text)) {
    const std::optional<int32_t> v = ParseSized<int32_t>(text);
    if (!v) return Expected(text, "an i4 value (write r8: or str: for other numbers)");
    return Variant::FromI4(*v);
  }
  return Variant::FromBstr(Bstr(std::string(text)));
}

std::string FormatBareValue(const Variant& value) {
  switch (value.vt()) {
    case VT_EMPTY:
      return "empty";
    case VT_NULL:
      return "null";
    case VT_I2:
      return std::to_string(*value.GetI2());
    case VT_I4:
      return std::to_string(*value.GetI4());
    case VT_I8:
      return std::to_string(*value.GetI8());
    case VT_UI1:
      return std::to_string(*value.GetUi1());
    case VT_UI4:
      return std::to_string(*value.GetUi4());
    case VT_R4:
    case VT_R8:
      // Floating values are formatted by the automation string conversion, which gives "1.04" for
      // 1.04.
      return ChangeType(value, VT_BSTR)->GetBstr()->str();
    case VT_DATE:
      return FormatDate(*value.GetDate());
    case VT_BSTR: {
      const Bstr& s = *value.GetBstr();
      // A null BSTR prints as nullstr, the keyword ParseValue reads, so it stays distinct from the
      // quoted empty string.
      return s.is_null() ? "nullstr" : QuoteCString(s.str());
    }
    case VT_BOOL: {
      const VARIANT_BOOL b = *value.GetBool();
      if (b == VARIANT_TRUE) return "true";
      if (b == VARIANT_FALSE) return "false";
      // Any VARIANT_BOOL other than VARIANT_TRUE or VARIANT_FALSE prints as its number, for
      // example 1.
      return std::to_string(b);
    }
    case VT_ERROR: {
      const HRESULT hr = *value.GetError();
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<uint32_t>(hr));
      const std::string name = HResultName(hr);
      // When HResultName gives only the hex form, it is shown once. Otherwise the name is followed
      // by the hex code, as in "E_INVALIDARG (0x80070057)".
      return name == hex ? name : name + " (" + hex + ")";
    }
    case VT_DISPATCH: {
      const DispatchPtr object = *value.GetDispatch();
      if (!object) return "nothing";
      // Only a RemoteObject carries an interface name. Any other non-null object prints just
      // "object".
      const auto* remote = dynamic_cast<const RemoteObject*>(object.get());
      return remote != nullptr ? "object " + remote->interface_name() : "object";
    }
    default:
      break;
  }
  // Array types are not switch cases. Any variant holding a SafeArray is formatted here, and every
  // other type prints "?".
  if (const SafeArray* array = value.array()) return FormatArray(*array);
  return "?";
}

std::string FormatValue(const Variant& value) {
  return FormatBareValue(value) + " (" + VarTypeName(value.vt()) + ")";
}

}  // namespace orvex::client
