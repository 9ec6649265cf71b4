/*
 * Tests ReadConfiguration against a Registry kept in a fresh temporary folder, with TMPDIR and
 * STATE_DIRECTORY pointed inside it so the default folders are predictable. Reports are captured
 * so that each test can check exactly which texts and levels were emitted. The cases walk the
 * fallback rules value by value, the length limits at their edges, and a round trip through
 * WriteConfiguration into a second registry.
 */
#include "service/configuration.h"

#include <gtest/gtest.h>

#include <optional>

#include "event_capture.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::EventCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Members are constructed in declaration order, so dir_ exists before the registry and environment
// overrides that use its paths.
class ConfigurationTest : public ::testing::Test {
 protected:
  // An ASSERT failure here returns only from this helper, not from the calling test.
  void Set(const char* name, const RegValue& value) {
    ASSERT_TRUE(registry_.SetValue(kServiceKey, name, value).ok());
  }
  // TemporaryStore lacks a trailing slash and ObjectStore has one, so both cases of the slash rule
  // are exercised.
  void SetAllValid() {
    Set("LogfileHours", RegValue::Dword(24));
    Set("SMTPServer", RegValue::Sz("mail.example.com"));
    Set("EventLogDest", RegValue::Sz("loghost"));
    Set("TemporaryStore", RegValue::Sz("/var/tmp/orvex"));
    Set("ObjectStore", RegValue::Sz("/srv/orvex/"));
  }

  TempDir dir_;
  Registry registry_{dir_.File("registry")};
  // The missing-key test expects temporary_store to be this folder plus "/".
  ScopedEnv tmpdir_{"TMPDIR", dir_.File("tmp")};
  // Makes DefaultObjectStore take its first branch, so results do not depend on whether the tests
  // run as root.
  ScopedEnv state_{"STATE_DIRECTORY", dir_.File("state")};
  // Captures for the whole test; the loops that need per-case counts create their own capture
  // instead.
  EventCapture events_;
};

TEST_F(ConfigurationTest, EveryValuePresent) {
  SetAllValid();
  const Configuration c = ReadConfiguration(registry_);
  EXPECT_EQ(c.logfile_hours, 24u);
  EXPECT_EQ(c.smtp_server, "mail.example.com");
  EXPECT_EQ(c.event_log_dest, "loghost");
  EXPECT_EQ(c.temporary_store, "/var/tmp/orvex/");  // trailing slash added
  EXPECT_EQ(c.object_store, "/srv/orvex/");         // kept single
  EXPECT_EQ(c.feature_flags, kFeatureEventLogDest | kFeatureSmtp);
  EXPECT_EQ(c.object_store_path, "/srv/orvex/OrvexSvc.Dat");
  EXPECT_EQ(c.server_log_path, "/srv/orvex/OrvexSvrLog.Dat");
  EXPECT_EQ(c.server_log_temp_path, "/var/tmp/orvex/OrvexSvrLog.Temp");
  // With every value usable and a computer name available, no report at all is expected.
  EXPECT_TRUE(events_.texts().empty());
}

TEST_F(ConfigurationTest, MissingServiceKeyUsesEveryDefault) {
  const Configuration c = ReadConfiguration(registry_);
  EXPECT_EQ(c.logfile_hours, 72u);
  EXPECT_EQ(c.object_store, dir_.File("state") + "/");
  EXPECT_EQ(c.temporary_store, dir_.File("tmp") + "/");
  EXPECT_EQ(c.smtp_server, "");
  EXPECT_EQ(c.event_log_dest, "");
  EXPECT_EQ(c.feature_flags, 0u);
  const auto records = events_.records();
  // Only the missing-key error appears, because the per-value reads and their warnings are skipped
  // entirely.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, EventType::kError);
  EXPECT_TRUE(events_.Contains(
      "Unable to open BASE registry key for service.  Default values will be used. : LINE "));
}

TEST_F(ConfigurationTest, EachMissingValueIsReportedWithItsLevel) {
  // An existing but empty key forces the per-value branch, where every value is missing.
  ASSERT_TRUE(registry_.CreateKey(kServiceKey).ok());
  const Configuration c = ReadConfiguration(registry_);
  EXPECT_EQ(c.logfile_hours, 72u);
  EXPECT_EQ(c.feature_flags, 0u);
  const struct {
    const char* text;
    EventType type;
  } expected[] = {
      {"'LogfileHours' Registry Value not present.  By default, ServerLog will contain 72 hours "
       "(max) of history.",
       EventType::kWarning},
      {"'SMTPServer' Registry Value not present.  SMTP Alerts are disabled.", EventType::kWarning},
      {"'EventLogDest' Registry Value not present.  Remote logging disabled.",
       EventType::kInformation},
      {"'TemporaryStore' Registry Value not present.  Using defaults.", EventType::kWarning},
      {"'ObjectStore' Registry Value not present.  Using defaults.", EventType::kWarning},
  };
  const auto records = events_.records();
  // Five reports in read order; AdminGroup and ScriptTimeLimit add none.
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) {
    // Only the prefix is compared, since a stored insertion may carry more text after the message.
    EXPECT_EQ(records[i].insertion.substr(0, std::string(expected[i].text).size()),
              expected[i].text);
    EXPECT_EQ(records[i].type, expected[i].type) << expected[i].text;
  }
}

TEST_F(ConfigurationTest, UnusableValuesCountAsMissing) {
  SetAllValid();
  struct Case {
    const char* name;
    RegValue value;
    const char* report;
  } cases[] = {
      {"LogfileHours", RegValue::Dword(0),
       "'LogfileHours' Registry Value must be > 0.  By default, ServerLog will contain 72 hours "
       "(max) of history."},
      {"LogfileHours", RegValue::Sz("48"), "'LogfileHours' Registry Value not present."},
      {"SMTPServer", RegValue::Sz(""), "'SMTPServer' Registry Value not present."},
      {"SMTPServer", RegValue::Sz(std::string(128, 'm')),
       "'SMTPServer' Registry Value not present."},
      {"SMTPServer", RegValue::Dword(5), "'SMTPServer' Registry Value not present."},
      {"EventLogDest", RegValue::Sz(std::string(256, 'h')),
       "'EventLogDest' Registry Value not present."},
      {"TemporaryStore", RegValue::Sz(""), "'TemporaryStore' Registry Value not present."},
      {"ObjectStore", RegValue::Sz(std::string(260, 'o')),
       "'ObjectStore' Registry Value not present."},
  };
  for (const Case& k : cases) {
    // Restores all values, so only the value changed by the current case is unusable.
    SetAllValid();
    Set(k.name, k.value);
    // A fresh capture per case, so exactly the one report from this read is counted.
    EventCapture events;
    const Configuration c = ReadConfiguration(registry_);
    EXPECT_TRUE(events.Contains(k.report)) << k.name;
    EXPECT_EQ(events.records().size(), 1u) << k.name;
    // Only the LogfileHours cases move the hours away from the 24 set by SetAllValid.
    EXPECT_EQ(c.logfile_hours, std::string(k.name) == "LogfileHours" ? 72u : 24u);
  }
}

TEST_F(ConfigurationTest, LongestAcceptedTexts) {
  SetAllValid();
  Set("SMTPServer", RegValue::Sz(std::string(127, 'm')));
  // 259 characters plus the NUL exactly fill the capacity of 260; the added slash makes 260
  // characters.
  Set("ObjectStore", RegValue::Sz("/" + std::string(258, 'o')));
  const Configuration c = ReadConfiguration(registry_);
  EXPECT_EQ(c.smtp_server.size(), 127u);
  EXPECT_EQ(c.object_store.size(), 260u);  // 259 characters and the added slash
  EXPECT_TRUE(events_.texts().empty());
}

TEST_F(ConfigurationTest, EmptyEventLogDestIsReadButSendsNothing) {
  SetAllValid();
  // An empty EventLogDest is accepted, so the flag is set even though the destination is empty.
  Set("EventLogDest", RegValue::Sz(""));
  const Configuration c = ReadConfiguration(registry_);
  EXPECT_EQ(c.feature_flags & kFeatureEventLogDest, kFeatureEventLogDest);
  EXPECT_EQ(c.event_log_dest, "");
}

TEST_F(ConfigurationTest, WrittenBackSettingsReadTheSame) {
  SetAllValid();
  const Configuration first = ReadConfiguration(registry_);
  // A separate registry file, so the second read sees only what WriteConfiguration stored.
  Registry other(dir_.File("other"));
  ASSERT_TRUE(WriteConfiguration(other, first).ok());
  const Configuration second = ReadConfiguration(other);
  EXPECT_EQ(second.logfile_hours, first.logfile_hours);
  EXPECT_EQ(second.smtp_server, first.smtp_server);
  EXPECT_EQ(second.event_log_dest, first.event_log_dest);
  EXPECT_EQ(second.temporary_store, first.temporary_store);
  EXPECT_EQ(second.object_store, first.object_store);
}

TEST(ComputerNameTest, ShortUpperCaseAndBounded) {
  const std::string name = LocalComputerName();
  EXPECT_LE(name.size(), 31u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char ch : name) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << name;
}

TEST_F(ConfigurationTest, TheScriptTimeLimitIsReadSilentlyInMinutes) {
  const struct {
    // The DeleteValue at the end of each case must also succeed when the value was never set.
    std::optional<RegValue> value;  // nullopt: missing
    uint32_t minutes;
  } cases[] = {
      {RegValue::Dword(15), 15},
      {std::nullopt, 60},
      {RegValue::Dword(0), 60},
      {RegValue::Sz("15"), 60},
  };
  for (const auto& c : cases) {
    SetAllValid();
    if (c.value) Set("ScriptTimeLimit", *c.value);
    const Configuration config = ReadConfiguration(registry_);
    EXPECT_EQ(config.script_time_limit_minutes, c.minutes);
    // events_ accumulates across iterations; it stays empty because every other value is valid and
    // ScriptTimeLimit is never reported.
    EXPECT_TRUE(events_.texts().empty());
    ASSERT_TRUE(registry_.DeleteValue(kServiceKey, "ScriptTimeLimit").ok());
  }
}

}  // namespace
}  // namespace orvex
