#include "objects/job_record.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(JobRecordTest, DefaultsAndValueRanges) {
  const JobRecord record;
  EXPECT_EQ(record.initial_window_state, kWindowNormal);
  EXPECT_EQ(record.priority, kPriorityNormal);
  EXPECT_EQ(record.script_engine, kScriptNone);
  EXPECT_TRUE(record.exit_codes.empty());
  EXPECT_EQ(kJobDefaultFlags, 0x22);

  for (int32_t p : {32, 64, 128, 256}) EXPECT_TRUE(ValidPriority(p)) << p;
  for (int32_t p : {0, 16, 33, 512, -32}) EXPECT_FALSE(ValidPriority(p)) << p;
  for (int16_t s : {1, 2, 3}) EXPECT_TRUE(ValidWindowState(s)) << s;
  for (int16_t s : {0, 4, -1}) EXPECT_FALSE(ValidWindowState(s)) << s;
  for (int16_t e : {0, 1, 2, 4}) EXPECT_TRUE(ValidScriptEngine(e)) << e;
  for (int16_t e : {3, 5, 8, -1}) EXPECT_FALSE(ValidScriptEngine(e)) << e;
  for (int16_t c : {0, 1, 2}) EXPECT_TRUE(ValidScriptCondition(c)) << c;
  for (int16_t c : {3, -1}) EXPECT_FALSE(ValidScriptCondition(c)) << c;
}

TEST(JobRecordTest, KeyStrokesAreLowerCasedAndLimitedInUtf16Units) {
  EXPECT_EQ(StoredKeyStrokes("DIR~{ENTER}+A\xC3\x89"), "dir~{enter}+a\xC3\x89");
  EXPECT_TRUE(KeyStrokesFit(std::string(1023, 'a')));
  EXPECT_FALSE(KeyStrokesFit(std::string(1024, 'a')));
  // Two-byte characters are one unit each; characters outside the basic plane are two.
  EXPECT_TRUE(KeyStrokesFit(Repeat("\xC3\xA9", 1023)));
  EXPECT_TRUE(KeyStrokesFit(Repeat("\xF0\x9F\x98\x80", 511) + "a"));
  EXPECT_FALSE(KeyStrokesFit(Repeat("\xF0\x9F\x98\x80", 512)));
}

TEST(JobRecordTest, AccountPartsMustFitTheLogon) {
  const struct {
    std::string account;
    bool fits;
  } cases[] = {
      {"alice", true},
      {std::string(255, 'u'), true},
      {std::string(256, 'u'), false},
      {std::string(15, 'D') + "\\alice", true},
      {std::string(16, 'D') + "\\alice", false},
      {"CORP\\" + std::string(255, 'u'), true},
      {"CORP\\" + std::string(256, 'u'), false},
      {"\\alice", true},                               // empty domain
      {"CORP\\sub\\" + std::string(252, 'u'), false},  // the user is all after the first '\'
      {Repeat("\xC3\x89", 15) + "\\" + Repeat("\xC3\xA9", 255), true},  // counted in units
      {Repeat("\xC3\x89", 16) + "\\a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccountPartsFit(c.account), c.fits) << c.account;
  }
}

}  // namespace
}  // namespace orvex
