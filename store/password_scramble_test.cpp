#include "store/password_scramble.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/utf.h"

namespace orvex {
namespace {

TEST(PasswordScrambleTest, XorsEachUnitWithTheKeyRepeatedFromItsStart) {
  EXPECT_EQ(PasswordScramble(std::string_view("abc")), "9*:");  // 'a'^'X', 'b'^'H', 'c'^'Y'
  EXPECT_EQ(PasswordScramble(std::string_view("")), "");
  // A unit equal to its key unit scrambles to NUL, which the text keeps.
  EXPECT_EQ(PasswordScramble(std::string_view("XH")), std::string(2, '\0'));
  // Unit 49 uses the key's first unit again.
  const std::string fifty(50, 'a');
  const std::string scrambled = PasswordScramble(std::string_view(fifty));
  ASSERT_EQ(scrambled.size(), 50u);
  EXPECT_EQ(scrambled[49], scrambled[0]);
  EXPECT_EQ(scrambled[48], static_cast<char>('a' ^ '!'));
  // A character outside the basic plane is two units, each with its own key unit.
  EXPECT_EQ(Utf8ToUtf16(PasswordScramble(std::string_view("\xF0\x9F\x98\x80z"))),
            PasswordScramble(u"\U0001F600z"));
}

TEST(PasswordScrambleTest, ScramblingTwiceRestoresAnyUnitsOrBytes) {
  std::mt19937 random(20240601);
  for (int round = 0; round < 500; ++round) {
    const size_t length = random() % 160;
    std::u16string units(length, u'\0');
    for (char16_t& u : units) u = static_cast<char16_t>(random());
    const std::u16string scrambled_units = PasswordScramble(units);
    EXPECT_EQ(scrambled_units.size(), units.size());
    EXPECT_EQ(PasswordScramble(scrambled_units), units);

    // Any bytes: well-formed UTF-8, ill-formed sequences and NULs mixed.
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string scrambled_bytes = PasswordScramble(std::string_view(bytes));
    EXPECT_EQ(scrambled_bytes.size(), bytes.size());
    EXPECT_EQ(PasswordScramble(std::string_view(scrambled_bytes)), bytes)
        << ::testing::PrintToString(bytes);
  }
}

TEST(PasswordScrambleTest, TextFormAgreesWithTheUnitFormOfTheStore) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t length = random() % 120;
    for (size_t i = 0; i < length; ++i) {
      // Code points of every UTF-8 length, surrogates excluded.
      char32_t cp = random() % 0x110000;
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = U'-';
      AppendUtf8(text, cp);
    }
    const std::string scrambled = PasswordScramble(std::string_view(text));
    EXPECT_EQ(Utf8ToUtf16(scrambled), PasswordScramble(Utf8ToUtf16(text)));
    EXPECT_EQ(Utf16ToUtf8(PasswordScramble(Utf8ToUtf16(scrambled))), text);
  }
}

}  // namespace
}  // namespace orvex
