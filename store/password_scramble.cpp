#include "store/password_scramble.h"

#include "platform/utf.h"
#include "store/store_format.h"

namespace orvex {
namespace {

// Walks the key from position 0, one unit per call.
class KeyStream {
 public:
  char16_t Next() {
    const char16_t unit = store_format::kPasswordKey[position_];
    position_ = (position_ + 1) % store_format::kPasswordKey.size();
    return unit;
  }
  void Skip() { Next(); }

 private:
  size_t position_ = 0;
};

}  // namespace

std::u16string PasswordScramble(std::u16string_view password) {
  std::u16string out(password);
  KeyStream key;
  for (char16_t& unit : out) unit = static_cast<char16_t>(unit ^ key.Next());
  return out;
}

std::string PasswordScramble(std::string_view password) {
  std::string out;
  out.reserve(password.size());
  KeyStream key;
  size_t pos = 0;
  while (pos < password.size()) {
    const size_t start = pos;
    const std::optional<char32_t> cp = DecodeUtf8At(password, &pos);
    if (!cp) {
      out.append(password.substr(start, pos - start));
      key.Skip();
    } else if (*cp >= 0x10000) {
      // A surrogate pair: each half takes its own key unit and stays the same half.
      const char32_t v = *cp - 0x10000;
      const char32_t high = (0xD800 | (v >> 10)) ^ key.Next();
      const char32_t low = (0xDC00 | (v & 0x3FF)) ^ key.Next();
      AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
    } else {
      AppendUtf8(out, *cp ^ key.Next());
    }
  }
  return out;
}

}  // namespace orvex
