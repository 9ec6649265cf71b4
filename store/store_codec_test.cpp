/*
 * Unit tests for StoreWriter and StoreReader that check the exact bytes of counts, texts, dates
 * and maps, and then read them back. Each case encodes through Encoded and compares the result
 * with bytes built by Bytes or LeDouble. It then decodes with a fresh StoreReader and checks the
 * value, remaining() and offset(). The damage cases check that a failure sticks: the first failing
 * field fixes the offset and the message, later reads fail, and AddContext only appends a location
 * in parentheses.
 */
#include "store/store_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace orvex {
namespace {

// Builds a byte string from ints so that cases can spell out bytes such as 0xFF; values above 127
// become chars with the same low eight bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Runs `write` against a StoreWriter that appends to a fresh string, so each case compares only
// the bytes it wrote.
std::string Encoded(const std::function<void(StoreWriter&)>& write) {
  std::string out;
  StoreWriter writer(out);
  write(writer);
  return out;
}

std::string LeDouble(double v) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &v, 8);  // the test machines are little-endian
  return out;
}

TEST(StoreCodecTest, CountsTakeTwoBytesBelow0xFFFFAndSixFromThere) {
  struct Case {
    size_t count;
    std::string bytes;
  };
  // A count below 0xFFFF is two little-endian bytes. From 0xFFFF on, FF FF is an escape followed
  // by four little-endian bytes, so 70000 = 0x00011170 becomes FF FF 70 11 01 00, and 0xFFFF
  // itself takes the long form.
  const Case cases[] = {
      {0, Bytes({0, 0})},
      {0xFFFE, Bytes({0xFE, 0xFF})},
      {0xFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {70000, Bytes({0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded([&](StoreWriter& w) { w.Count(c.count); }), c.bytes) << c.count;
    // Reading needs bytes for the entries, one byte each here.
    const std::string file = c.bytes + std::string(c.count, '\0');
    StoreReader reader(file);
    uint32_t count = 0;
    // Count takes the minimum entry size (1 here) and checks that the remaining bytes can hold
    // that many entries, which is why the padding is appended; without it the 70000 case would
    // fail.
    ASSERT_TRUE(reader.Count("count", 1, &count)) << reader.FailureMessage();
    EXPECT_EQ(count, c.count);
  }
}

TEST(StoreCodecTest, TextLengthPrefixesFollowTheThreeSizes) {
  struct Case {
    size_t length;
    std::string prefix;  // after the marker FF FE FF
  };
  // After the FF FE FF marker, a length below 255 is one byte. From 255 to 0xFFFD it is FF plus
  // two little-endian bytes, so 255 gives FF FF 00. From 0xFFFE on it is FF FF FF plus four bytes,
  // so 0xFFFE gives FF FF FF FE FF 00 00.
  const Case cases[] = {
      {0, Bytes({0})},
      {254, Bytes({254})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
      {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'a');
    const std::string bytes = Encoded([&](StoreWriter& w) { w.Text(text); });
    const std::string expected_head = Bytes({0xFF, 0xFE, 0xFF}) + c.prefix;
    // Each 'a' is one UTF-16 unit, two bytes after the head, so 254 characters make 3 + 1 + 508
    // bytes.
    ASSERT_EQ(bytes.size(), expected_head.size() + 2 * c.length) << c.length;
    EXPECT_EQ(bytes.substr(0, expected_head.size()), expected_head) << c.length;
    StoreReader reader(bytes);
    std::string back;
    ASSERT_TRUE(reader.Text("text", &back)) << reader.FailureMessage();
    EXPECT_EQ(back, text);
    // A remaining() of zero shows the reader took exactly the prefix and the body.
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

TEST(StoreCodecTest, TextIsUtf16LittleEndianIncludingSurrogatePairs) {
  const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // é € 😀
  // The length is 4 UTF-16 units, not 3 characters or 9 UTF-8 bytes, because the emoji takes a
  // surrogate pair; each unit is written low byte first.
  EXPECT_EQ(Encoded([&](StoreWriter& w) { w.Text(text); }),
            Bytes({0xFF, 0xFE, 0xFF, 4, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
}

// Read back from hand-made bytes: texts of every length around the eight bytes the reader tests
// at a time, with the one unit outside ASCII at each place, including units whose low byte
// alone would pass for ASCII.
TEST(StoreCodecTest, Utf16TextReadsBackWhereverItLeavesAscii) {
  // Units outside ASCII paired with the UTF-8 the reader must produce. The lone surrogate has no
  // UTF-8 form and must come back as U+FFFD.
  const struct {
    char16_t unit;
    std::string utf8;
  } odd_ones[] = {
      {u'\x00E9', "\xC3\xA9"},      // é
      {u'\x0141', "\xC5\x81"},      // low byte 0x41
      {u'\x0100', "\xC4\x80"},      // low byte 0x00
      {u'\x0080', "\xC2\x80"},      // high byte 0x00
      {u'\xD800', "\xEF\xBF\xBD"},  // a lone surrogate
  };
  // Lengths of 1 to 10 units span 2 to 20 bytes, so the odd unit lands at every position relative
  // to the eight-byte steps, including a final partial step.
  for (size_t length = 1; length <= 10; ++length) {
    const std::string ascii(length, 'k');
    // The length fits the one-byte prefix, so unit 0 starts at byte 4, after three marker bytes
    // and the length byte.
    std::string plain = Bytes({0xFF, 0xFE, 0xFF, static_cast<int>(length)});
    for (char c : ascii) plain += std::string{c, '\0'};
    StoreReader plain_reader(plain);
    std::string back;
    ASSERT_TRUE(plain_reader.Text("text", &back));
    EXPECT_EQ(back, ascii);
    for (size_t at = 0; at < length; ++at) {
      for (const auto& odd : odd_ones) {
        std::string bytes = plain;
        // Overwrites unit `at` low byte first: unit 0 takes bytes 4 and 5, unit 2 bytes 8 and 9.
        bytes[4 + 2 * at] = static_cast<char>(odd.unit & 0xFF);
        bytes[5 + 2 * at] = static_cast<char>(odd.unit >> 8);
        // Exactly one 'k' is replaced by the unit's UTF-8 form, which may be two or three bytes
        // long.
        const std::string expected = ascii.substr(0, at) + odd.utf8 + ascii.substr(at + 1);
        StoreReader reader(bytes);
        ASSERT_TRUE(reader.Text("text", &back)) << reader.FailureMessage();
        EXPECT_EQ(back, expected) << length << " " << at;
        EXPECT_EQ(reader.remaining(), 0u);
      }
    }
  }
}

TEST(StoreCodecTest, SingleByteTextIsAcceptedWithEveryLengthForm) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string long_text(300, 'x');
  // Without the FF FE FF marker the text is single-byte, and its length uses the same three forms
  // directly. 300 = 0x012C is FF 2C 01 in the middle form. The reader also accepts the long form
  // FF FF FF 2C 01 00 00, even though the middle form could hold it.
  const Case cases[] = {
      {Bytes({3}) + "abc", "abc"},
      {Bytes({0}), ""},
      {Bytes({0xFF, 0x2C, 0x01}) + long_text, long_text},
      {Bytes({0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0}) + long_text, long_text},
      {Bytes({2, 0xC3, 0xA9}), "\xC3\xA9"},  // the single-byte code page is UTF-8
      {Bytes({1, 0xE9}), "\xEF\xBF\xBD"},    // not UTF-8: U+FFFD
  };
  for (const Case& c : cases) {
    StoreReader reader(c.bytes);
    std::string text;
    ASSERT_TRUE(reader.Text("text", &text)) << reader.FailureMessage();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

TEST(StoreCodecTest, DatesKeepValueAndStatus) {
  // The set covers a value with a time fraction, both non-valid statuses and a negative value, and
  // each must survive the 12-byte form.
  const OleDate dates[] = {OleDate(45000.25), OleDate::Invalid(), OleDate::Null(),
                           OleDate(-657434.5)};
  for (const OleDate& date : dates) {
    const std::string bytes = Encoded([&](StoreWriter& w) { w.DateTime(date); });
    // Four bytes of status come before the eight-byte double, as the hand-made case below lays
    // out.
    ASSERT_EQ(bytes.size(), 12u);
    StoreReader reader(bytes);
    OleDate back;
    ASSERT_TRUE(reader.DateTime("date", &back));
    EXPECT_EQ(back, date);
  }
  // A status the format does not know reads as invalid.
  const std::string odd = Bytes({7, 0, 0, 0}) + LeDouble(1.5);
  // Status 7 is not one the writer produces, yet the read still succeeds rather than failing the
  // field.
  StoreReader reader(odd);
  OleDate back;
  ASSERT_TRUE(reader.DateTime("date", &back));
  EXPECT_EQ(back.status(), DateStatus::kInvalid);
}

TEST(StoreCodecTest, MapsRoundTripInFileOrderWithDuplicates) {
  // Duplicate accounts and an ID above 0xFFFF are included; the equality checks show that every
  // pair comes back in file order, with no sorting or merging of keys.
  const StoreTrusteeList trustees = {{"Everyone", 1}, {"HOST\\bob", 7}, {"Everyone", 3}};
  const StoreIdMap ids = {{5, 0}, {2, -1}, {70000, 9}};
  const StoreIdTextMap texts = {{3, "(1)(2)"}, {1, ""}};
  const std::string bytes = Encoded([&](StoreWriter& w) {
    w.TrusteeList(trustees);
    w.IdMap(ids);
    w.IdTextMap(texts);
  });
  StoreReader reader(bytes);
  StoreTrusteeList trustees_back;
  StoreIdMap ids_back;
  StoreIdTextMap texts_back;
  // The three reads share one reader and must run in write order, since each starts where the last
  // one ended.
  ASSERT_TRUE(reader.TrusteeList("t", &trustees_back) && reader.IdMap("i", &ids_back) &&
              reader.IdTextMap("x", &texts_back));
  EXPECT_EQ(trustees_back, trustees);
  EXPECT_EQ(ids_back, ids);
  EXPECT_EQ(texts_back, texts);
}

TEST(StoreCodecTest, VersionIsTakenOnlyBetween102And104) {
  struct Case {
    double value;
    double version;  // 1.02: no version field, nothing consumed
  };
  // Only values above 1.02 and up to 1.04 count as a version and consume eight bytes. Exactly
  // 1.02, values out of range, NaN and infinity all leave the offset at 0 and report 1.02.
  const Case cases[] = {
      {1.04, 1.04},
      {1.03, 1.03},
      {1.035, 1.035},
      {1.02, 1.02},
      {1.0, 1.02},
      {1.05, 1.02},
      {-3.0, 1.02},
      {std::numeric_limits<double>::quiet_NaN(), 1.02},
      {std::numeric_limits<double>::infinity(), 1.02},
  };
  for (const Case& c : cases) {
    const std::string bytes = LeDouble(c.value) + "rest";
    StoreReader reader(bytes);
    EXPECT_EQ(reader.Version(), c.version) << c.value;
    EXPECT_EQ(reader.offset(), c.version == 1.02 ? 0u : 8u) << c.value;
  }
  // Fewer than eight bytes cannot hold the field, so the reader reports 1.02 without failing or
  // moving.
  StoreReader short_reader(Bytes({1, 2, 3}));
  EXPECT_EQ(short_reader.Version(), 1.02);
  EXPECT_EQ(short_reader.offset(), 0u);
}

TEST(StoreCodecTest, DamageStopsTheReaderAtTheFieldThatFailed) {
  struct Case {
    const char* what;
    std::string bytes;  // preceded by one good int16
    std::function<bool(StoreReader&)> read;
    std::string reason;
  };
  // Every case's bytes start at offset 2, after the Type field. The expected offset is always 2,
  // the start of the field that failed.
  const Case cases[] = {
      {"int32 cut short", Bytes({1, 2}),
       [](StoreReader& r) {
         int32_t v;
         return r.Int32("Flags", &v);
       },
       "the file ends inside Flags"},
      {"text length past the end (UTF-16)",
       Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}),
       [](StoreReader& r) {
         std::string t;
         // Marker, then FF FF FF and a four-byte length of 0xFFFFFFFF = 4294967295 units, with
         // only two bytes left to hold them.
         return r.Text("Name", &t);
       },
       "the length 4294967295 of Name runs past the end of the file"},
      {"text length past the end (single-byte)", Bytes({5, 'a', 'b'}),
       [](StoreReader& r) {
         std::string t;
         return r.Text("Comment", &t);
       },
       "the length 5 of Comment runs past the end of the file"},
      {"count larger than the file", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}),
       [](StoreReader& r) {
         StoreIdMap m;
         // After the FF FF escape the count is 0x7FFFFFFF. With 3 bytes left, the reader fails
         // before reading any entry.
         return r.IdMap("attached jobs", &m);
       },
       "attached jobs is 2147483647, more than the rest of the file can hold"},
      {"marker without a length", Bytes({0xFF, 0xFE, 0xFF}),
       [](StoreReader& r) {
         std::string t;
         // The three marker bytes are present but no length byte follows, yet the reported offset
         // is still 2.
         return r.Text("Owner", &t);
       },
       "the file ends inside Owner"},
  };
  for (const Case& c : cases) {
    const std::string bytes = Bytes({9, 0}) + c.bytes;
    StoreReader reader(bytes);
    int16_t first = 0;
    ASSERT_TRUE(reader.Int16("Type", &first));
    EXPECT_FALSE(c.read(reader)) << c.what;
    EXPECT_TRUE(reader.failed()) << c.what;
    EXPECT_EQ(reader.offset(), 2u) << c.what;
    EXPECT_EQ(reader.FailureMessage(), c.reason) << c.what;
    // Stopped for good, and the first reason stays.
    int16_t more = 0;
    // A failed reader refuses every later read, even of a field that would fit.
    EXPECT_FALSE(reader.Int16("Type", &more));
    // Fail on a reader that has already failed returns false and keeps the first message.
    EXPECT_FALSE(reader.Fail("another reason"));
    reader.AddContext("event entry 1 of 1, ID 4");
    // AddContext appends " (in ...)" to the first reason and leaves that reason unchanged.
    EXPECT_EQ(reader.FailureMessage(), c.reason + " (in event entry 1 of 1, ID 4)") << c.what;
  }
}

}  // namespace
}  // namespace orvex
