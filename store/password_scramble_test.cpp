#include "store/password_scramble.h"

#include <gtest/gtest.h>

#include "store/store_format.h"

namespace orvex {
namespace {

TEST(PasswordScrambleTest, XorsWithTheKeyRepeatedAndUndoesItself) {
  const std::u16string_view key = store_format::kPasswordKey;
  std::u16string password(60, u'a');
  password[5] = u'\u00E9';
  const std::u16string scrambled = PasswordScramble(password);
  ASSERT_EQ(scrambled.size(), password.size());
  for (size_t i = 0; i < password.size(); ++i) {
    EXPECT_EQ(scrambled[i], static_cast<char16_t>(password[i] ^ key[i % 49])) << i;
  }
  EXPECT_EQ(scrambled[49], scrambled[0]);  // the key starts again after its 49th unit
  EXPECT_EQ(PasswordScramble(scrambled), password);
  EXPECT_EQ(PasswordScramble(u""), u"");
}

}  // namespace
}  // namespace orvex
