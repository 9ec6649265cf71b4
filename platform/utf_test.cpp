#include "utf.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace orvex {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// True when `s` holds no unpaired surrogate.
bool WellFormedUtf16(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

TEST(UtfTest, WellFormedTextRoundTrips) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain ASCII\t\r\n", u"plain ASCII\t\r\n"},
      {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10)},
      {"\x7F", u"\x7F"},
      {"\xC2\x80", u"\x0080"},                        // smallest 2-byte sequence
      {"caf\xC3\xA9 \xC3\x9F", u"caf\u00E9 \u00DF"},  // é ß
      {"\xDF\xBF", u"\x07FF"},                        // largest 2-byte sequence
      {"\xE0\xA0\x80", u"\x0800"},                    // smallest 3-byte sequence
      {"\xE2\x82\xAC", u"\u20AC"},                    // €
      {"\xED\x9F\xBF", u"\uD7FF"},                    // just below the surrogates
      {"\xEE\x80\x80", u"\uE000"},                    // just above them
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},  // smallest 4-byte sequence: a surrogate pair
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},  // largest code point
      {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

// Each ill-formed sequence becomes U+FFFD (one per sequence, at most one per byte) and the
// well-formed text around it survives.
TEST(UtfTest, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string cases[] = {
      "\x80",                      // lone continuation byte
      "\xBF\x80\xBF",              // several
      "\xC3",                      // truncated 2-byte sequence
      "\xE2\x82",                  // truncated 3-byte sequence
      "\xF0\x9F\x98",              // truncated 4-byte sequence
      "\xC0\xAF",                  // overlong '/'
      "\xC1\xBF",                  // overlong
      "\xE0\x80\xAF",              // overlong '/'
      "\xE0\x9F\xBF",              // overlong U+07FF
      "\xF0\x80\x80\xAF",          // overlong '/'
      "\xF0\x8F\xBF\xBF",          // overlong U+FFFF
      "\xED\xA0\x80",              // high surrogate U+D800 encoded
      "\xED\xBF\xBF",              // low surrogate U+DFFF encoded
      "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair encoded as two sequences (CESU-8)
      "\xF4\x90\x80\x80",          // U+110000
      "\xF7\xBF\xBF\xBF",          // above U+10FFFF
      "\xF8\x88\x80\x80\x80",      // 5-byte form
      "\xFC\x84\x80\x80\x80\x80",  // 6-byte form
      "\xFE",
      "\xFF",
      "\xC3\xC3",  // lead followed by lead
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    const std::u16string out = Utf8ToUtf16("<" + bad + ">");
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.front(), u'<');
    EXPECT_EQ(out.back(), u'>');
    const std::u16string middle = out.substr(1, out.size() - 2);
    EXPECT_FALSE(middle.empty());
    EXPECT_LE(middle.size(), bad.size());
    for (char16_t u : middle) EXPECT_EQ(u, kReplacement);
  }
}

TEST(UtfTest, TruncatedSequenceDoesNotSwallowWhatFollows) {
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82\x41"), u"\uFFFD\x41");  // \x41 = 'A'
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\xC3\xA9"), u"\uFFFD\u00E9");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xE2(\xA1"), u"\uFFFD(\uFFFD");
  EXPECT_EQ(Utf8ToUtf16(std::string_view("ab\xE2", 3)), u"ab\uFFFD");
  // The view ends inside the sequence: the bytes behind it are not read.
  const std::string backing = "x\xE2\x82\xAC";
  EXPECT_EQ(Utf8ToUtf16(std::string_view(backing.data(), 3)), u"x\uFFFD");
}

// The single step tells an encoded U+FFFD from an ill-formed sequence and moves past exactly
// the bytes that Utf8ToUtf16 turns into one character.
TEST(UtfTest, DecodeStepSeparatesWellFormedFromIllFormedSequences) {
  const std::string text = "a\xEF\xBF\xBD\xE2\x82(\xF0\x9F\x98\x80\xC0\xAF";
  const struct {
    std::optional<char32_t> code_point;
    size_t end;
  } steps[] = {{U'a', 1}, {0xFFFD, 4},   {std::nullopt, 6},
               {U'(', 7}, {0x1F600, 11}, {std::nullopt, 13}};
  size_t pos = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(DecodeUtf8At(text, &pos), step.code_point);
    EXPECT_EQ(pos, step.end);
  }
  std::string out;
  for (char32_t cp : {U'a', char32_t{0x7FF}, char32_t{0xFFFD}, char32_t{0x10FFFF}}) {
    AppendUtf8(out, cp);
  }
  EXPECT_EQ(out, "a\xDF\xBF\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

TEST(UtfTest, LoneSurrogatesInUtf16BecomeReplacementCharacters) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"\xD800", "\xEF\xBF\xBD"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"a\xD83D-", "a\xEF\xBF\xBD-"},                                  // high without low
      {std::u16string(u"a\xDE00\xD83D"), "a\xEF\xBF\xBD\xEF\xBF\xBD"},  // low then high
      {std::u16string(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
  // The view ends between the halves of a pair.
  const std::u16string pair = u"\U0001F600";
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(pair.data(), 1)), "\xEF\xBF\xBD");
}

// Random bytes and random code units: conversion never fails, its output is well formed, and
// converting that output again changes nothing.
TEST(UtfTest, RandomInputGivesWellFormedOutput) {
  std::mt19937 rng(20240601);
  // Bytes weighted towards the interesting ranges: ASCII, continuations and leads.
  const auto random_byte = [&] {
    switch (rng() % 4) {
      case 0:
        return static_cast<char>(rng() % 0x80);
      case 1:
        return static_cast<char>(0x80 + rng() % 0x40);
      default:
        return static_cast<char>(0xC0 + rng() % 0x40);
    }
  };
  for (int n = 0; n < 3000; ++n) {
    std::string bytes(rng() % 24, '\0');
    for (char& c : bytes) c = random_byte();
    const std::u16string utf16 = Utf8ToUtf16(bytes);
    ASSERT_TRUE(WellFormedUtf16(utf16)) << ::testing::PrintToString(bytes);
    ASSERT_LE(utf16.size(), bytes.size());
    const std::string utf8 = Utf16ToUtf8(utf16);
    ASSERT_EQ(Utf8ToUtf16(utf8), utf16) << ::testing::PrintToString(bytes);
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
  }
  for (int n = 0; n < 3000; ++n) {
    std::u16string units(rng() % 12, u'\0');
    for (char16_t& u : units) {
      u = static_cast<char16_t>(rng() % 2 ? 0xD800 + rng() % 0x800 : rng() % 0x10000);
    }
    const std::string utf8 = Utf16ToUtf8(units);
    const std::u16string back = Utf8ToUtf16(utf8);
    ASSERT_TRUE(WellFormedUtf16(back));
    ASSERT_EQ(back.size(), units.size()) << "each lone surrogate becomes one U+FFFD";
    ASSERT_EQ(Utf16ToUtf8(back), utf8);
    if (WellFormedUtf16(units)) {
      ASSERT_EQ(back, units);
    }
  }
}

// Code units given as little-endian byte pairs convert exactly as the units themselves: random
// units (many of them surrogates, paired or not) and every length, with a trailing odd byte
// ignored.
TEST(UtfTest, LittleEndianBytesConvertLikeTheirUnits) {
  std::mt19937 rng(20261213);
  for (int n = 0; n < 3000; ++n) {
    std::u16string units(rng() % 12, u'\0');
    for (char16_t& u : units) {
      u = static_cast<char16_t>(rng() % 3 == 0 ? 0xD800 + rng() % 0x800
                                : rng() % 2   ? rng() % 0x80
                                              : rng() % 0x10000);
    }
    std::string bytes;
    for (const char16_t u : units) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    ASSERT_EQ(Utf16LeToUtf8(bytes), Utf16ToUtf8(units)) << ::testing::PrintToString(bytes);
    ASSERT_EQ(Utf16LeToUtf8(bytes + "\x41"), Utf16ToUtf8(units));
  }
}

}  // namespace
}  // namespace orvex
