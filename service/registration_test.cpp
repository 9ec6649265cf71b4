/*
 * Exercises Register and Unregister against a Registry kept in a temporary folder. Each test
 * builds a RegistrationTarget whose unit folder, error stream and PAM folder all lie in that
 * folder. It runs one or more registrations and then checks four things: the registry values, the
 * generated unit file, the PAM file and the exact error text. The last test checks
 * StartedByServiceManager against the environment variables it reads.
 */
#include "service/registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "automation/typelib.h"
#include "event_capture.h"
#include "platform/logon.h"
#include "service/configuration.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Members are initialised in declaration order, so dir_ exists before registry_ is built inside
// it. registry_env_ clears ORVEX_REGISTRY_DIR for every test, so a unit carries that variable only
// when a test sets it itself.
class RegistrationTest : public ::testing::Test {
 protected:
  // Every call yields a fresh target with the same folders, so a test can change one field, such
  // as unit_folder or pam_folder, without affecting later calls.
  RegistrationTarget Target() {
    return RegistrationTarget{
        &registry_, "/opt/orvex/bin/OrvexSvc", dir_.File("units"), false, &errors_, dir_.path()};
  }
  // A read error fails the test at once and yields nullopt. Any comparison with an expected value
  // then fails too, instead of dereferencing a failed result.
  std::optional<RegValue> Value(const char* key, const char* name) {
    auto v = registry_.GetValue(key, name);
    EXPECT_TRUE(v.ok()) << v.status().message();
    return v.ok() ? *v : std::nullopt;
  }
  // The unit file is named after the service, not the executable path.
  bool UnitExists() { return std::filesystem::exists(dir_.File("units/OrvexSvc.service")); }

  TempDir dir_;
  Registry registry_{dir_.File("registry")};
  std::ostringstream errors_;
  ScopedEnv registry_env_{"ORVEX_REGISTRY_DIR", std::nullopt};
};

TEST_F(RegistrationTest, ServiceRegistrationWritesEverything) {
  testing::EventCapture reports;
  // On failure the error stream is printed, since Register writes its reasons there.
  ASSERT_EQ(Register(Target(), RegistrationKind::kService), S_OK) << errors_.str();
  // Reading the settings to keep them reports nothing: the service reports what is missing
  // when it starts.
  EXPECT_EQ(reports.texts(), std::vector<std::string>{});
  // The AppID key's default value names the service. The executable's key points back to kAppId.
  EXPECT_EQ(Value(kAppIdKey, ""), RegValue::Sz("OrvexSvc"));
  EXPECT_EQ(Value(kAppIdExeKey, "AppID"), RegValue::Sz(kAppId));
  EXPECT_EQ(Value(kAppIdKey, "LocalService"), RegValue::Sz("OrvexSvc"));
  EXPECT_EQ(Value(kAppIdKey, "ServiceParameters"), RegValue::Sz("-Service"));
  EXPECT_EQ(Value(kEventSourceKey, "EventMessageFile"), RegValue::Sz("/opt/orvex/bin/OrvexSvc"));
  EXPECT_EQ(Value(kEventSourceKey, "TypesSupported"), RegValue::Dword(7));
  // With nothing set beforehand, LogfileHours takes 72; the next test shows that an existing value
  // is kept instead.
  EXPECT_EQ(Value(kServiceKey, "LogfileHours"), RegValue::Dword(72));
  // Only presence is checked for these settings, not their contents.
  for (const char* name : {"SMTPServer", "EventLogDest", "TemporaryStore", "ObjectStore"}) {
    EXPECT_TRUE(Value(kServiceKey, name).has_value()) << name;
  }
  ASSERT_TRUE(UnitExists());
  const std::string unit = testing::ReadFile(dir_.File("units/OrvexSvc.service"));
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=/opt/orvex/bin/OrvexSvc\n"), std::string::npos);
  EXPECT_NE(unit.find("KillMode=process\n"), std::string::npos);  // jobs outlive a stop
  // With the variable cleared by the fixture, no Environment line names the registry folder;
  // compare the test that sets it.
  EXPECT_EQ(unit.find("ORVEX_REGISTRY_DIR"), std::string::npos);
  EXPECT_TRUE(LocalServiceRegistered(registry_));
  // No PAM file existed in the folder, so the default configuration is written there.
  EXPECT_EQ(testing::ReadFile(dir_.File("orvex")), DefaultPamConfiguration());
  EXPECT_EQ(errors_.str(), "");
  // The classes are registered for creation by ProgID.
  for (const ClassInfo& c : OrvexTypeLibrary().classes()) {
    // Only classes the service serves get a ProgID key pointing at their CLSID.
    if (c.served_by_service) {
      EXPECT_EQ(Value(("HKCR\\" + std::string(c.prog_id) + "\\CLSID").c_str(), ""),
                RegValue::Sz(std::string(c.clsid)));
    }
  }
}

// Values set before registering must survive two registrations in a row, so registration fills in
// only missing settings.
TEST_F(RegistrationTest, RegisteringTwiceKeepsTheSettings) {
  ASSERT_TRUE(registry_.SetValue(kServiceKey, "SMTPServer", RegValue::Sz("mail.example.com")).ok());
  ASSERT_TRUE(registry_.SetValue(kServiceKey, "LogfileHours", RegValue::Dword(5)).ok());
  ASSERT_EQ(Register(Target(), RegistrationKind::kService), S_OK);
  ASSERT_EQ(Register(Target(), RegistrationKind::kService), S_OK);
  EXPECT_EQ(Value(kServiceKey, "SMTPServer"), RegValue::Sz("mail.example.com"));
  EXPECT_EQ(Value(kServiceKey, "LogfileHours"), RegValue::Dword(5));
  EXPECT_TRUE(UnitExists());
}

// Switching to proxy drops the LocalService value and deletes the unit, while the AppID's default
// value and ServiceParameters stay.
TEST_F(RegistrationTest, ProxyAfterServiceRemovesLocalServiceAndTheUnit) {
  ASSERT_EQ(Register(Target(), RegistrationKind::kService), S_OK);
  ASSERT_EQ(Register(Target(), RegistrationKind::kProxy), S_OK);
  EXPECT_FALSE(LocalServiceRegistered(registry_));
  EXPECT_FALSE(UnitExists());
  EXPECT_EQ(Value(kAppIdKey, ""), RegValue::Sz("OrvexSvc"));
  EXPECT_EQ(Value(kAppIdKey, "ServiceParameters"), RegValue::Sz("-Service"));  // left as it was
}

// Unregister removes the AppID keys, the unit and the ProgID keys, but leaves the event source key
// in place.
TEST_F(RegistrationTest, UnregisterKeepsTheEventSource) {
  ASSERT_EQ(Register(Target(), RegistrationKind::kService), S_OK);
  ASSERT_EQ(Unregister(Target()), S_OK);
  EXPECT_FALSE(*registry_.KeyExists(kAppIdKey));
  EXPECT_FALSE(*registry_.KeyExists(kAppIdExeKey));
  EXPECT_FALSE(UnitExists());
  EXPECT_TRUE(*registry_.KeyExists(kEventSourceKey));
  EXPECT_FALSE(*registry_.KeyExists("HKCR\\OrvexSvc.OrvexJob"));
  // A second Unregister with nothing left to remove still returns S_OK.
  EXPECT_EQ(Unregister(Target()), S_OK);  // nothing left to remove
}

// A unit folder under a plain file cannot be created, so Register returns E_ABORT and writes
// exactly these two lines.
TEST_F(RegistrationTest, UnitThatCannotBeWrittenFailsWithAbort) {
  ASSERT_TRUE(testing::WriteFile(dir_.File("file"), "x"));
  RegistrationTarget target = Target();
  target.unit_folder = dir_.File("file/units");  // below a plain file: cannot be created
  EXPECT_EQ(Register(target, RegistrationKind::kService), E_ABORT);
  EXPECT_EQ(errors_.str(), "Couldn't open service manager\nUnable to install service\n");
}

// The proxy registration writes no PAM file. When a file already exists, both Register and
// Unregister leave its contents alone.
TEST_F(RegistrationTest, ThePamConfigurationIsInstalledOnlyWhenMissing) {
  // The plain server needs none.
  ASSERT_EQ(Register(Target(), RegistrationKind::kProxy), S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("orvex")));
  // The administrator's own is kept, and stays after unregistering.
  ASSERT_TRUE(testing::WriteFile(dir_.File("orvex"), "auth required pam_unix.so\n"));
  ASSERT_EQ(Register(Target(), RegistrationKind::kService), S_OK);
  ASSERT_EQ(Unregister(Target()), S_OK);
  EXPECT_EQ(testing::ReadFile(dir_.File("orvex")), "auth required pam_unix.so\n");
  EXPECT_EQ(errors_.str(), "");
}

// A PAM failure is only reported. Register still returns S_OK and LocalService is still
// registered.
TEST_F(RegistrationTest, APamFolderThatCannotBeWrittenIsReportedButDoesNotFail) {
  ASSERT_TRUE(testing::WriteFile(dir_.File("file"), "x"));
  RegistrationTarget target = Target();
  target.pam_folder = dir_.File("file");  // a plain file: nothing can be created below it
  EXPECT_EQ(Register(target, RegistrationKind::kService), S_OK);
  // rfind with position 0 checks that the error text starts with this message, whatever follows
  // it.
  EXPECT_EQ(
      errors_.str().rfind("Couldn't install the PAM configuration " + dir_.File("file/orvex"), 0),
      0u)
      << errors_.str();
  EXPECT_TRUE(LocalServiceRegistered(registry_));
}

// When ORVEX_REGISTRY_DIR is set, the unit passes the same folder to the service through an
// Environment line.
TEST_F(RegistrationTest, UnitCarriesAnExplicitRegistryFolder) {
  ScopedEnv env("ORVEX_REGISTRY_DIR", registry_.root());
  ASSERT_EQ(Register(Target(), RegistrationKind::kService), S_OK);
  const std::string unit = testing::ReadFile(dir_.File("units/OrvexSvc.service"));
  EXPECT_NE(unit.find("Environment=ORVEX_REGISTRY_DIR=" + registry_.root() + "\n"),
            std::string::npos);
}

// All three variables are cleared first. Each inner scope then sets one variable, and its
// ScopedEnv restores the cleared state on leaving. ORVEX_FOREGROUND counts only as "1": "0" yields
// false. INVOCATION_ID or NOTIFY_SOCKET alone yields true.
TEST(ServiceManagerStartTest, EnvironmentTellsWhoStartedTheProcess) {
  ScopedEnv notify("NOTIFY_SOCKET", std::nullopt);
  ScopedEnv invocation("INVOCATION_ID", std::nullopt);
  ScopedEnv foreground("ORVEX_FOREGROUND", std::nullopt);
  EXPECT_FALSE(StartedByServiceManager());
  {
    ScopedEnv fg("ORVEX_FOREGROUND", "1");
    EXPECT_TRUE(StartedByServiceManager());
  }
  {
    ScopedEnv fg("ORVEX_FOREGROUND", "0");
    EXPECT_FALSE(StartedByServiceManager());
  }
  {
    ScopedEnv id("INVOCATION_ID", "0123456789abcdef");
    EXPECT_TRUE(StartedByServiceManager());
  }
  {
    ScopedEnv sock("NOTIFY_SOCKET", "/run/systemd/notify");
    EXPECT_TRUE(StartedByServiceManager());
  }
}

}  // namespace
}  // namespace orvex
