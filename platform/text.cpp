/*
 * Implements case-insensitive comparison, whitespace trimming, C-style quoting and ASCII case
 * copies. EqualsIgnoreCase folds pure-ASCII inputs byte by byte; otherwise it converts both texts
 * to UTF-16 and passes each unit through Fold, which maps ASCII itself and hands other values to
 * towlower, whose result depends on the current C locale.
 */
#include "text.h"

#include <cwctype>

#include "utf.h"

namespace orvex {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// ASCII is mapped here without the locale, so it folds the same under any locale; for example 'Q'
// (0x51) becomes 'q' (0x71).
char32_t Fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // ASCII-only texts (nearly all) compare byte by byte; others fold their code points.
  const auto ascii = [](std::string_view s) {
    for (const char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  // The fast path applies only when both texts are ASCII; one non-ASCII byte in either sends both
  // through the UTF-16 path.
  if (ascii(a) && ascii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
  const std::u16string ua = Utf8ToUtf16(a);
  const std::u16string ub = Utf8ToUtf16(b);
  // Lengths are compared in UTF-16 units, so texts of different unit counts never match.
  if (ua.size() != ub.size()) return false;
  for (size_t i = 0; i < ua.size(); ++i) {
    if (Fold(ua[i]) != Fold(ub[i])) return false;
  }
  return true;
}

std::string TrimWhitespace(std::string_view s) {
  size_t begin = 0;
  // The second loop stops at `begin`, so an all-space input yields an empty string.
  size_t end = s.size();
  while (begin < end && IsSpace(s[begin])) ++begin;
  while (end > begin && IsSpace(s[end - 1])) --end;
  return std::string(s.substr(begin, end - begin));
}

std::string QuoteCString(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    // The unsigned copy is used for range checks because char may be signed; bytes of 0x80 and
    // above fall through to be copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\x";
          // High nibble then low nibble, so the byte 0x1B is written as \x1B.
          out += kHexDigits[u >> 4];
          out += kHexDigits[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only a to z change; UTF-8 bytes of 0x80 and above are never in that range, signed or not.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace orvex
