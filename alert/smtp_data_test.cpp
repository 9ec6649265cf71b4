/*
 * Tests SmtpDataEncoder on one shared table of inputs and wire forms. Each input is fed whole, cut
 * in two at every point, and one byte per call, so the state carried between calls must give
 * exactly the bytes of a single call. A last test checks at_line_start after short inputs.
 */
#include "alert/smtp_data.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

using namespace std::string_literals;

std::string EncodeWhole(const std::string& text) {
  SmtpDataEncoder encoder;
  std::string out;
  encoder.Encode(text, out);
  return out;
}

// The cases cover every pair of line-end bytes. "a\r\n\nb" keeps one CR LF and makes the next LF a
// new line, and "end\r" shows that a trailing CR is written as CR LF at once.
const struct {
  std::string text;
  std::string wire;
} kCases[] = {
    {"", ""},
    {"plain", "plain"},
    {"a\nb", "a\r\nb"},
    {"a\r\nb", "a\r\nb"},
    {"a\rb", "a\r\nb"},
    {"a\r\rb", "a\r\n\r\nb"},
    {"a\n\rb", "a\r\n\r\nb"},
    {"a\r\n\nb", "a\r\n\r\nb"},
    {".start", "..start"},
    {"a\n.\n", "a\r\n..\r\n"},
    {"a\r\n.b\r.c\n..d", "a\r\n..b\r\n..c\r\n...d"},
    {"not.a.line.start", "not.a.line.start"},
    {"nul\0byte\n."s, "nul\0byte\r\n.."s},
    {"end\r", "end\r\n"},
};

TEST(SmtpDataEncoderTest, LineEndsBecomeCrLfAndLeadingDotsAreDoubled) {
  for (const auto& c : kCases) {
    EXPECT_EQ(EncodeWhole(c.text), c.wire) << c.text;
  }
}

TEST(SmtpDataEncoderTest, BlocksOfAnySizeEncodeAsTheWhole) {
  for (const auto& c : kCases) {
    // Every way of cutting the text in two, and byte by byte.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      SmtpDataEncoder encoder;
      std::string out;
      encoder.Encode(c.text.substr(0, cut), out);
      encoder.Encode(c.text.substr(cut), out);
      EXPECT_EQ(out, c.wire) << c.text << " cut at " << cut;
    }
    SmtpDataEncoder encoder;
    std::string out;
    for (char byte : c.text) encoder.Encode(std::string(1, byte), out);
    EXPECT_EQ(out, c.wire) << c.text << " byte by byte";
  }
}

TEST(SmtpDataEncoderTest, TellsWhetherTheOutputEndsAtALineStart) {
  const struct {
    std::string text;
    bool at_line_start;
  } cases[] = {{"", true},    {"x", false},    {"x\n", true},
               {"x\r", true}, {"x\r\n", true}, {".", false}};
  for (const auto& c : cases) {
    SmtpDataEncoder encoder;
    std::string out;
    encoder.Encode(c.text, out);
    EXPECT_EQ(encoder.at_line_start(), c.at_line_start) << c.text;
  }
}

}  // namespace
}  // namespace orvex
