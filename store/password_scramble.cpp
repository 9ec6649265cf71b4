#include "store/password_scramble.h"

#include "store/store_format.h"

namespace orvex {

std::u16string PasswordScramble(std::u16string_view units) {
  const std::u16string_view key = store_format::kPasswordKey;
  std::u16string scrambled(units);
  for (size_t i = 0; i < scrambled.size(); ++i) {
    scrambled[i] = static_cast<char16_t>(scrambled[i] ^ key[i % key.size()]);
  }
  return scrambled;
}

}  // namespace orvex
