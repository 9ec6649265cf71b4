/*
 * Tests the job record's defaults, value ranges and UTF-16 length limits, and the order and scope
 * of the record checks. Limits are tried on both sides, using multi-byte UTF-8 to show that units,
 * not bytes, are counted. A final test pins the two rules that a property setter and the record
 * check draw differently.
 */
#include "objects/job_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvex {
namespace {

// With a multi-byte `unit` the byte length and the UTF-16 length of the result differ, which the
// limit checks below depend on.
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
  // 0x22 is Interactive (0x002) together with LogHistory (0x020).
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
  // Only ASCII letters are lower-cased; the trailing two-byte sequence is kept byte for byte.
  EXPECT_EQ(StoredKeyStrokes("DIR~{ENTER}+A\xC3\x89"), "dir~{enter}+a\xC3\x89");
  EXPECT_TRUE(KeyStrokesFit(std::string(1023, 'a')));
  EXPECT_FALSE(KeyStrokesFit(std::string(1024, 'a')));
  // Two-byte characters are one unit each; characters outside the basic plane are two.
  EXPECT_TRUE(KeyStrokesFit(Repeat("\xC3\xA9", 1023)));
  // 511 four-byte characters make 1022 units, and the one ASCII letter brings the total to exactly
  // 1023. Twelve more bytes would not matter, but 512 such characters make 1024 units and are
  // refused.
  EXPECT_TRUE(KeyStrokesFit(Repeat("\xF0\x9F\x98\x80", 511) + "a"));
  EXPECT_FALSE(KeyStrokesFit(Repeat("\xF0\x9F\x98\x80", 512)));
}

TEST(JobRecordTest, AccountPartsMustFitTheLogon) {
  // The cases straddle each limit: 255 and 256 user units, and 15 and 16 domain units. An empty
  // domain is allowed. A second backslash stays in the user, making 'sub\' plus 252 letters 256
  // units.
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

// Each scope's checks in their order: starting from a record that is wrong in every value, each
// step expects the next refusal and mends what it named. Values a scope does not check stay wrong
// to the end.
TEST(JobRecordTest, RecordChecksRefuseInOrderAndEachScopeChecksItsOwnValues) {
  using Mend = std::function<void(JobRecord&)>;
  struct Step {
    const char* refusal;
    Mend mend;
  };
  const Step application = {"The Application Name is invalid.",
                            [](JobRecord& r) { r.application_name = "/bin/x"; }};
  const Step directory = {"The Working Directory must not be empty.",
                          [](JobRecord& r) { r.working_directory = "/"; }};
  // This account is non-empty, so it passes now, but its 16-unit domain is refused later by the
  // general-properties scope; the whole scope never measures it.
  const Step account = {"The Account Name is invalid.",
                        [](JobRecord& r) { r.account = std::string(16, 'D') + "\\a"; }};
  const Step password = {"The Password can not be empty.", [](JobRecord& r) { r.password = "p"; }};
  // The mend is -1, not a positive value, because the record check refuses only a zero interval.
  const Step retry = {"The Error Retry Interval is invalid.",
                      [](JobRecord& r) { r.retry_interval = -1; }};
  const Step window = {"Initial Window State is invalid for an Interactive Job.",
                       [](JobRecord& r) { r.initial_window_state = 2; }};
  const Step priority = {"Job Priority value is invalid.", [](JobRecord& r) { r.priority = 64; }};
  const Step condition = {"Scriptlet Execution Condition value is invalid.",
                          [](JobRecord& r) { r.script_condition = 1; }};
  const Step engine = {"Scriptlet Engine value is invalid.",
                       [](JobRecord& r) { r.script_engine = 2; }};
  const Step account_fits = {
      "The Account Name is too long: the domain may have at most 15 and the user name at most 255 "
      "characters.",
      [](JobRecord& r) { r.account = "alice"; }};
  const Step key_strokes = {"The Keystrokes may have at most 1023 characters.",
                            [](JobRecord& r) { r.key_strokes = "x"; }};
  // Values a scope skips stay wrong to the end: the whole scope keeps the long keystrokes and
  // domain, and the general-properties scope keeps the retry, condition and engine. The final
  // check must still pass.
  const struct {
    JobRecordScope scope;
    std::vector<Step> steps;
  } scopes[] = {
      {JobRecordScope::kWhole,
       {application, directory, account, password, retry, window, priority, condition, engine}},
      {JobRecordScope::kGeneralProps,
       {application, directory, account, password, window, priority, account_fits, key_strokes}},
  };
  for (const auto& s : scopes) {
    JobRecord r;
    r.retry_count = 1;
    // Together with retry count 1, these make each remaining checked value wrong: state 0,
    // priority 7, condition 3, engine 3 and 1024 keystrokes.
    r.initial_window_state = 0;
    r.priority = 7;
    r.script_condition = 3;
    r.script_engine = 3;
    r.key_strokes = std::string(1024, 'k');
    for (const Step& step : s.steps) {
      SCOPED_TRACE(step.refusal);
      // The basis reads the record's current application name, and kJobInteractive makes the
      // window-state rule apply.
      EXPECT_EQ(CheckJobRecord(r, {r.application_name, kJobInteractive}, s.scope),
                JobRefusal(step.refusal));
      step.mend(r);
    }
    EXPECT_EQ(CheckJobRecord(r, {r.application_name, kJobInteractive}, s.scope), std::nullopt);
  }
}

// The two rules that a property's setter and the record check draw differently.
TEST(JobRecordTest, SetterAndRecordDifferInTheWindowStateTextAndTheRetryInterval) {
  EXPECT_EQ(CheckWindowState(4, kJobInteractive, JobCheckSite::kPropertyPut),
            JobRefusal("Initial Window State is invalid for Interactive Job."));
  EXPECT_EQ(CheckWindowState(4, kJobInteractive, JobCheckSite::kRecord),
            JobRefusal("Initial Window State is invalid for an Interactive Job."));
  // Without the interactive flag, state 4 is not checked at all.
  EXPECT_EQ(CheckWindowState(4, kJobLogHistory, JobCheckSite::kPropertyPut), std::nullopt);

  // The sites part only on negative intervals: count 1 with -1 is refused by the setter alone. A
  // count of 0 or -1 is never refused, whatever the interval.
  const struct {
    int16_t count;
    int32_t interval;
    bool put_refuses;
    bool record_refuses;
  } retries[] = {
      {0, 0, false, false}, {0, -1, false, false}, {1, 0, true, true},
      {1, -1, true, false}, {2, 1, false, false},  {-1, 0, false, false},
  };
  for (const auto& r : retries) {
    SCOPED_TRACE(std::to_string(r.count) + " retries every " + std::to_string(r.interval));
    EXPECT_EQ(CheckRetryInterval(r.count, r.interval, JobCheckSite::kPropertyPut).has_value(),
              r.put_refuses);
    EXPECT_EQ(CheckRetryInterval(r.count, r.interval, JobCheckSite::kRecord).has_value(),
              r.record_refuses);
  }
}

}  // namespace
}  // namespace orvex
