/*
 * Drives SmtpReplyDecoder through scripted receives and checks its state after the last one. The
 * table test feeds each case's receives to a fresh decoder, expects kNeedMore after every receive
 * but the last, then compares progress, code() and last_line() and checks that bytes_read() stays
 * within kSmtpReplyByteLimit. The second test checks that a completed reply ignores further bytes
 * until Reset() starts a new one, with lines_read() counted afresh.
 */
#include "alert/smtp_reply.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Progress = SmtpReplyDecoder::Progress;

// Concatenates `times` copies of `text`, and gives an empty string for 0; the line-bound cases use
// it to build replies at and just past kSmtpReplyMaxLines lines.
std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SmtpReplyDecoderTest, RepliesAreTakenLineByLine) {
  // 600 bytes is more than the 512-byte kept line, so the cases built from it show the cut.
  const std::string long_text(600, 'a');
  // Byte bound: "250 " (4 bytes) plus kSmtpReplyByteLimit - 6 x's plus CRLF (2) is exactly the
  // limit and completes, while one more x fails. Line bound: kSmtpReplyMaxLines - 1 continued
  // lines plus "250 end" complete, but one more continued line fails, keeping the last continued
  // line "250- " and its code 250.
  const struct {
    const char* name;
    std::vector<std::string> receives;  // what each receive brings
    Progress progress;                  // after the last one
    int code;
    std::string last_line;
  } cases[] = {
      {"single line", {"250 OK\r\n"}, Progress::kComplete, 250, "250 OK"},
      {"continued by a first word ending in -",
       {"220- hello\r\n", "220-\r\n", "251 last\r\n"},
       Progress::kComplete,
       251,
       "251 last"},
      {"a first word like 250-text does not continue",
       {"250-text\r\n"},
       Progress::kComplete,
       250,
       "250-text"},
      {"bytes received with a final line extend the reply",
       {"250 one\r\n354 two\r\n"},
       Progress::kComplete,
       354,
       "354 two"},
      {"and may end in a later receive",
       {"250 one\r\n35", "4 two\r\n"},
       Progress::kComplete,
       354,
       "354 two"},
      {"an empty line after the final one has no number",
       {"250 one\r\n\r\n"},
       Progress::kComplete,
       0,
       ""},
      {"bare LF", {"250 ok\n"}, Progress::kComplete, 250, "250 ok"},
      {"a CR inside a line stays", {"250 a\rb\r\n"}, Progress::kComplete, 250, "250 a\rb"},
      {"line end split over receives", {"250 ok\r", "\n"}, Progress::kComplete, 250, "250 ok"},
      {"no number", {"hello\r\n"}, Progress::kComplete, 0, "hello"},
      {"number read as atoi does", {" \t+42x\r\n"}, Progress::kComplete, 42, " \t+42x"},
      {"negative", {"-5 x\r\n"}, Progress::kComplete, -5, "-5 x"},
      {"too large a number is clamped",
       {"99999999999999 x\r\n"},
       Progress::kComplete,
       INT_MAX,
       "99999999999999 x"},
      {"an over-long line is cut, its rest skipped",
       {"250- " + long_text + "\r\n", "251 next\r\n"},
       Progress::kComplete,
       251,
       "251 next"},
      {"an over-long final line keeps its first 512 bytes",
       {"250 " + long_text.substr(0, 300), long_text + "\r\n"},
       Progress::kComplete,
       250,
       ("250 " + long_text).substr(0, kSmtpReplyLineLimit)},
      {"a CR right after the 512 kept bytes is not kept",
       {std::string(512, '4') + "\r\n"},
       Progress::kComplete,
       INT_MAX,
       std::string(512, '4')},
      {"partial data", {"250 par"}, Progress::kNeedMore, 0, ""},
      {"continuation waits for the next line",
       {"250- more\r\n"},
       Progress::kNeedMore,
       250,
       "250- more"},
      {"64 KiB in all is the most",
       {"250 " + std::string(kSmtpReplyByteLimit - 6, 'x') + "\r\n"},
       Progress::kComplete,
       250,
       ("250 " + std::string(600, 'x')).substr(0, kSmtpReplyLineLimit)},
      {"one byte more fails",
       {"250 " + std::string(kSmtpReplyByteLimit - 5, 'x') + "\r\n"},
       Progress::kFailed,
       0,
       ""},
      {"a line without end fails at the byte limit too",
       {std::string(kSmtpReplyByteLimit, 'x'), "x"},
       Progress::kFailed,
       0,
       ""},
      {"1,000 lines are the most",
       {Repeat("250- \r\n", kSmtpReplyMaxLines - 1) + "250 end\r\n"},
       Progress::kComplete,
       250,
       "250 end"},
      {"one line more fails",
       {Repeat("250- \r\n", kSmtpReplyMaxLines) + "250 end\r\n"},
       Progress::kFailed,
       250,
       "250- "},
  };
  for (const auto& c : cases) {
    SmtpReplyDecoder decoder;
    Progress progress = Progress::kNeedMore;
    for (size_t i = 0; i < c.receives.size(); ++i) {
      progress = decoder.Feed(c.receives[i]);
      // Only the receives before the last are held to kNeedMore; the last one's result is compared
      // with the case.
      if (i + 1 < c.receives.size()) {
        EXPECT_EQ(progress, Progress::kNeedMore) << c.name << ", receive " << i;
      }
    }
    EXPECT_EQ(progress, c.progress) << c.name;
    EXPECT_EQ(decoder.code(), c.code) << c.name;
    EXPECT_EQ(decoder.last_line(), c.last_line) << c.name;
    // This is checked for the failing cases too, so the decoder must never count more than the
    // byte bound as read.
    EXPECT_LE(decoder.bytes_read(), kSmtpReplyByteLimit) << c.name;
  }
}

// Completion is sticky: the second reply's bytes leave progress at kComplete and code() at 250.
// After Reset() the same bytes decode as a new reply, and lines_read() counts only its one line.
TEST(SmtpReplyDecoderTest, AFinishedReplyIgnoresMoreBytesUntilReset) {
  SmtpReplyDecoder decoder;
  ASSERT_EQ(decoder.Feed("250 ok\r\n"), Progress::kComplete);
  EXPECT_EQ(decoder.Feed("554 no\r\n"), Progress::kComplete);
  EXPECT_EQ(decoder.code(), 250);
  decoder.Reset();
  EXPECT_EQ(decoder.Feed("554 no\r\n"), Progress::kComplete);
  EXPECT_EQ(decoder.code(), 554);
  EXPECT_EQ(decoder.lines_read(), 1u);
}

}  // namespace
}  // namespace orvex
