/*
 * Checks the encoders and decoders of the script host protocol. Values survive a round trip, and
 * texts over their limit are cut at a UTF-8 character boundary while a script over its limit is
 * refused. Malformed or service-only outcomes are refused with a message that names the reason.
 * Random or corrupted bytes either decode within the limits or are refused. RuntimeError builds
 * the outcome that most cases start from or corrupt byte by byte.
 */
#include "exec/script_protocol.h"

#include <gtest/gtest.h>

#include <random>

namespace orvex {
namespace {

using Kind = ScriptOutcome::Kind;

// Every field differs from its default, and the code has its top bit set, so it is negative as
// int32_t and the round trip checks the sign.
ScriptOutcome RuntimeError() {
  ScriptOutcome outcome;
  outcome.kind = Kind::kRuntimeError;
  outcome.description = "Access denied: caf\xC3\xA9";
  outcome.source = "JScript runtime error";
  outcome.line = 3;
  outcome.character = 7;
  outcome.code = static_cast<int32_t>(0x80070005);
  return outcome;
}

TEST(ScriptProtocolTest, RequestsAndOutcomesRoundTrip) {
  // The script holds a byte that is not UTF-8 and a NUL; the explicit length keeps the NUL and the
  // byte after it, which must come back unchanged.
  const ScriptRequest request{kScriptEnginePerlScript, std::string("print 1;\n\xFF\x00x", 13)};
  auto bytes = EncodeScriptRequest(request);
  ASSERT_TRUE(bytes.ok());
  auto decoded = DecodeScriptRequest(*bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  EXPECT_EQ(decoded->engine, request.engine);
  EXPECT_EQ(decoded->script, request.script);

  // Only the four kinds a host may send; the encoder refuses the others, as the next test checks.
  for (Kind kind :
       {Kind::kSucceeded, Kind::kSyntaxError, Kind::kRuntimeError, Kind::kEngineMissing}) {
    ScriptOutcome outcome = RuntimeError();
    outcome.kind = kind;
    auto encoded = EncodeScriptOutcome(outcome);
    ASSERT_TRUE(encoded.ok());
    auto back = DecodeScriptOutcome(*encoded);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(back->kind, kind);
    EXPECT_EQ(back->description, outcome.description);
    EXPECT_EQ(back->source, outcome.source);
    EXPECT_EQ(back->line, 3u);
    EXPECT_EQ(back->character, 7u);
    EXPECT_EQ(back->code, outcome.code);
  }
}

TEST(ScriptProtocolTest, LimitsAreKeptOnBothSides) {
  // A script over the limit is refused; texts over theirs are cut at a character boundary.
  EXPECT_FALSE(
      EncodeScriptRequest({kScriptEngineJScript, std::string(kMaxScriptBytes + 1, 'x')}).ok());
  EXPECT_TRUE(EncodeScriptRequest({kScriptEngineJScript, std::string(kMaxScriptBytes, 'x')}).ok());
  ScriptOutcome long_texts = RuntimeError();
  long_texts.description = "a";
  for (int i = 0; i < 3000; ++i) long_texts.description += "\xE2\x82\xAC";  // U+20AC, 3 bytes
  long_texts.source = std::string(1000, 's');
  auto encoded = EncodeScriptOutcome(long_texts);
  ASSERT_TRUE(encoded.ok());
  EXPECT_LE(encoded->size(), kMaxOutcomeBytes);
  auto back = DecodeScriptOutcome(*encoded);
  ASSERT_TRUE(back.ok()) << back.status().message();
  // "a" plus 3000 three-byte characters is 9001 bytes with character starts at 1, 4, 7 and so on,
  // so the cut keeps 1 + 3 * (4095 / 3) = 1 + 3 * 1365 = 4096 bytes.
  EXPECT_EQ(back->description.size(), 1 + 3 * ((kMaxDescriptionBytes - 1) / 3));
  EXPECT_EQ(back->source, std::string(kMaxSourceBytes, 's'));

  // Kinds that the service decides never cross the pipe.
  for (Kind kind : {Kind::kTimedOut, Kind::kHostFailed, Kind::kStopped}) {
    ScriptOutcome outcome;
    outcome.kind = kind;
    EXPECT_FALSE(EncodeScriptOutcome(outcome).ok()) << ScriptOutcomeKindName(kind);
  }
}

TEST(ScriptProtocolTest, CutUtf8KeepsWholeCharacters) {
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  };
  // The third literal is split before "b" because a hex escape would otherwise take "b" as another
  // digit.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},  // two-byte character split after its lead
      {"a\xE2\x82\xAC"
       "b",
       3, "a"},                                      // three-byte character split in the middle
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},  // exactly a four-byte character
      {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},   // no lead byte at all: cut at the limit
  };
  for (const Case& c : cases) EXPECT_EQ(CutUtf8(c.text, c.max), c.expected) << c.text;
}

TEST(ScriptProtocolTest, MalformedOutcomesAreRefusedWithAReason) {
  const std::string good = *EncodeScriptOutcome(RuntimeError());
  auto with_byte = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The description length starts at byte 19, after magic (0), version (4), kind (6), line,
  // character and code. Setting its low byte to 0x7F claims 127 bytes where 45 remain, which is
  // within the text limit, so the message says truncated. The over-long input has no valid magic,
  // so the total length is checked first.
  const Case cases[] = {
      {"empty", "", "truncated"},
      {"other magic", with_byte(0, 'X'), "not a script host message"},
      {"other version", with_byte(4, 9), "unknown version 9"},
      {"unknown kind", with_byte(6, 42), "unknown kind 42"},
      {"service-only kind", with_byte(6, static_cast<char>(Kind::kTimedOut)), "unknown kind 4"},
      {"truncated", good.substr(0, good.size() - 1), "truncated"},
      {"trailing byte", good + "x", "bytes after the outcome"},
      {"description length past the end", with_byte(19, 0x7F), "truncated"},
      {"over the whole limit", std::string(kMaxOutcomeBytes + 1, 'O'), "longer than"},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeScriptOutcome(c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_NE(decoded.status().message().find(c.reason), std::string::npos)
        << c.name << ": " << decoded.status().message();
  }

  // A description over its limit is refused even when the whole fits.
  std::string over = good.substr(0, 19);
  // Length 4097, its 4097 bytes and a zero source length make 4124 bytes in all, under
  // kMaxOutcomeBytes, so only the description's own limit can refuse it.
  const uint32_t length = kMaxDescriptionBytes + 1;
  over.append(reinterpret_cast<const char*>(&length), 4);
  over.append(length, 'd');
  over.append(std::string(4, '\0'));
  auto decoded = DecodeScriptOutcome(over);
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.status().message().find("text over 4096 bytes"), std::string::npos)
      << decoded.status().message();

  // Requests likewise.
  const std::string request = *EncodeScriptRequest({kScriptEngineJScript, "x = 1;"});
  EXPECT_FALSE(DecodeScriptRequest(request + "x").ok());
  EXPECT_FALSE(DecodeScriptRequest(request.substr(0, request.size() - 1)).ok());
  EXPECT_FALSE(DecodeScriptRequest("OSOC").ok());
}

TEST(ScriptProtocolTest, RandomBytesNeverBreakTheDecoders) {
  // Random inputs, and the good messages with random bytes changed: each decodes or is refused.
  std::mt19937 random(20261213);
  const std::string outcome = *EncodeScriptOutcome(RuntimeError());
  const std::string request = *EncodeScriptRequest({kScriptEngineJScript, "print('hi');"});
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    switch (round % 3) {
      case 0:
        // Case 0 is up to 63 random bytes; cases 1 and 2 overwrite three positions, possibly the
        // same one, of a good message.
        bytes.resize(random() % 64);
        for (char& c : bytes) c = static_cast<char>(random());
        break;
      case 1:
        bytes = outcome;
        for (int i = 0; i < 3; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
      case 2:
        bytes = request;
        for (int i = 0; i < 3; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
    }
    // Each input goes to both decoders; the test asks only that anything accepted keeps its texts
    // within their limits.
    auto decoded_outcome = DecodeScriptOutcome(bytes);
    if (decoded_outcome.ok()) {
      EXPECT_LE(decoded_outcome->description.size(), kMaxDescriptionBytes);
      EXPECT_LE(decoded_outcome->source.size(), kMaxSourceBytes);
    }
    auto decoded_request = DecodeScriptRequest(bytes);
    if (decoded_request.ok()) {
      EXPECT_LE(decoded_request->script.size(), kMaxScriptBytes);
    }
  }
}

}  // namespace
}  // namespace orvex
