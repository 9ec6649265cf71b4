// Bstr: an automation string value that keeps a null string distinct from an empty one.
//
// Some calls give the two different meanings (a null owner name clears the owner, an empty
// one is refused), so the distinction survives copies, Variants, arrays and the wire. The text
// is UTF-8; Utf16Length() gives the length in UTF-16 code units that the same text has on the
// wire and in length limits. Null orders before every non-null value, and compares unequal to
// the empty string.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvex {

class Bstr {
 public:
  Bstr() = default;        // null
  Bstr(std::nullptr_t) {}  // NOLINT: implicit by design, null
  // A null pointer gives a null string.
  Bstr(const char* text);                                    // NOLINT: implicit by design
  Bstr(std::string text) : text_(std::move(text)) {}         // NOLINT: implicit by design
  Bstr(std::string_view text) : text_(std::string(text)) {}  // NOLINT: implicit by design

  bool is_null() const { return !text_.has_value(); }
  // The text; empty for a null string.
  const std::string& str() const;
  // Number of UTF-16 code units of the text (0 for null); ill-formed UTF-8 counts as U+FFFD.
  size_t Utf16Length() const;

  bool operator==(const Bstr&) const = default;
  std::strong_ordering operator<=>(const Bstr&) const = default;

 private:
  std::optional<std::string> text_;
};

}  // namespace orvex
