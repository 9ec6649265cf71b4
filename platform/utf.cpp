#include "utf.h"

#include <cstdint>

namespace orvex {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<char32_t> DecodeUtf8At(std::string_view s, size_t* pos) {
  size_t& i = *pos;
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  size_t k = i + 1;
  for (int n = 0; n < extra; ++n, ++k) {
    if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
      i = k;  // skip the lead and the continuation bytes seen so far
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  i = k;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // Never more code units than bytes: one byte or more give one unit, four bytes give two.
  std::u16string out(utf8.size(), u'\0');
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out[units++] = byte;
      ++i;
      continue;
    }
    const char32_t cp = DecodeUtf8At(utf8, &i).value_or(kReplacement);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out[units++] = static_cast<char16_t>(0xD800 | (v >> 10));
      out[units++] = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
    } else {
      out[units++] = static_cast<char16_t>(cp);
    }
  }
  out.resize(units);
  return out;
}

namespace {

// UTF-8 of `count` code units, the i-th of which is unit(i).
template <typename UnitAt>
std::string EncodeUtf8(size_t count, UnitAt unit) {
  // Never more than three bytes per code unit: a unit below 0x10000 gives at most three, a
  // surrogate pair gives four for two units. Written through a pointer and cut to size once.
  std::string out(count * 3, '\0');
  char* p = out.data();
  const auto put = [&p](char32_t cp) {
    if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  };
  for (size_t i = 0; i < count; ++i) {
    const char16_t u = unit(i);
    if (u < 0x80) {
      *p++ = static_cast<char>(u);
    } else if (u < 0xD800 || u > 0xDFFF) {
      put(u);
    } else if (const char16_t next = i + 1 < count ? unit(i + 1) : 0;
               u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      put(0x10000 + ((char32_t(u) - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else {
      put(kReplacement);  // a surrogate out of its pair
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return EncodeUtf8(utf16.size(), [utf16](size_t i) { return utf16[i]; });
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  return EncodeUtf8(bytes.size() / 2, [bytes](size_t i) {
    return static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                 (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  });
}

}  // namespace orvex
