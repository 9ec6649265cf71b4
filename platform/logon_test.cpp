/*
 * Tests LogonUserName's mapping of account names and the text of the installed PAM configuration
 * and, in builds with PAM and when run as root, real logons against temporary accounts. The
 * fixture writes its own "orvex" service into a temporary folder, checked by pam_unix, with
 * pam_exec appending each session's opening and closing to a file, so tests can see which sessions
 * PAM opened and closed. The logon tests cover the session's identity, failed logons, parallel
 * logons, a service that is not root, and the configuration that "-Service" installs.
 */
#include "platform/logon.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/user_accounts.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(LogonUserNameTest, LocalAndOtherDomains) {
  const struct {
    const char* account;
    std::optional<std::string> user;
  } cases[] = {
      {"root", "root"},
      {".\\root", "root"},
      {"\\root", "root"},
      {"TESTHOST\\root", "root"},
      {"testhost\\root", "root"},     // the computer's name in any case
      {"ROOT", "root"},               // written with capitals
      {"OTHER\\root", std::nullopt},  // another domain that the NSS does not know
      {"orvex-no-such-user", std::nullopt},
      {"TESTHOST\\", std::nullopt},
      {"TESTHOST\\a\\root", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogonUserName(c.account, "TESTHOST"), c.user) << c.account;
  }
  // With no computer name, "TESTHOST" is a foreign domain, and the NSS does not resolve
  // "TESTHOST\root".
  EXPECT_EQ(LogonUserName("TESTHOST\\root", ""), std::nullopt);  // no computer name to match
}

// Only the three include lines are pinned; the leading comment lines may change freely.
TEST(LogonUserNameTest, TheInstalledConfigurationUsesTheCommonRules) {
  const std::string_view text = DefaultPamConfiguration();
  for (const char* line : {"@include common-auth\n", "@include common-account\n",
                           "@include common-session-noninteractive\n"}) {
    EXPECT_NE(text.find(line), std::string_view::npos) << line;
  }
}

#if ORVEX_HAVE_PAM

// The password holds a space, so a copy with a trailing space must not match it.
constexpr const char* kPassword = "Orvex-Secret 1";

// Temporary accounts with passwords, and a PAM configuration folder of the test's own whose
// "orvex" service checks them with pam_unix and records each session's opening and closing.
class PamLogonTest : public ::testing::Test {
 protected:
  // user_ gets group_ as a supplementary group through "-G", so the identity test can find it
  // among the groups; other_ exists to be refused by a service that is not root.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "logging on needs root to make accounts";
    group_ = accounts_.MakeGroup();
    user_ = accounts_.MakeUser("pw", "-G " + group_);
    other_ = accounts_.MakeUser("ot", "");
    ASSERT_FALSE(group_.empty() || user_.empty() || other_.empty());
    ASSERT_TRUE(testing::TemporaryAccounts::SetPassword(user_, kPassword));
    ASSERT_TRUE(testing::TemporaryAccounts::SetPassword(other_, kPassword));
    // Readable by the accounts, for the test that logs on as one of them.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // pam_exec sets PAM_TYPE and PAM_USER in the script's environment, so each line reads like
    // "open_session" plus the user.
    ASSERT_TRUE(WriteFile(dir_.File("record.sh"),
                          "#!/bin/sh\necho \"$PAM_TYPE $PAM_USER\" >> " + Sessions() + "\n"));
    ASSERT_EQ(::chmod(dir_.File("record.sh").c_str(), 0755), 0);
    // nodelay keeps pam_unix from imposing its delay after a failed password, so the failure tests
    // run quickly.
    ASSERT_TRUE(WriteFile(dir_.File("orvex"),
                          "auth     required pam_unix.so nodelay\n"
                          "account  required pam_unix.so\n"
                          "session  required pam_unix.so\n"
                          "session  optional pam_exec.so quiet " +
                              dir_.File("record.sh") + "\n"));
  }

  std::string Sessions() const { return dir_.File("sessions"); }

  testing::TemporaryAccounts accounts_;
  std::string group_;
  std::string user_;
  std::string other_;
  TempDir dir_;
  // This initializer reads dir_.path(), so logon_ must stay declared after dir_, which is built
  // first; PAM then reads the "orvex" service from dir_ instead of /etc/pam.d.
  std::unique_ptr<Logon> logon_ = NewPamLogon("orvex", dir_.path());
};

// Running as root, the session carries an account switch: uid, primary gid and supplementary
// groups from the account database, plus its home folder. Resetting the pointer destroys the
// session, which closes it, and the second record line shows PAM's close_session.
TEST_F(PamLogonTest, TheRightPasswordOpensASessionWithTheAccountsIdentity) {
  Result<std::unique_ptr<LogonSession>> session = logon_->LogOn(user_, kPassword);
  ASSERT_TRUE(session.ok()) << session.status().message();
  const std::optional<UserAccount> account = LookUpUser(user_);
  ASSERT_TRUE(account.has_value());
  const std::optional<AccountSwitch>& identity = (*session)->account_switch();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->uid, account->uid);
  EXPECT_EQ(identity->gid, account->primary_gid);
  const std::optional<gid_t> group = LookUpGroup(group_);
  ASSERT_TRUE(group.has_value());
  EXPECT_NE(std::find(identity->groups.begin(), identity->groups.end(), *group),
            identity->groups.end());
  EXPECT_EQ((*session)->home(), account->home);
  EXPECT_EQ(ReadFile(Sessions()), "open_session " + user_ + "\n");
  session->reset();
  EXPECT_EQ(ReadFile(Sessions()), "open_session " + user_ + "\nclose_session " + user_ + "\n");
}

// A wrong, empty or nearly right password fails at pam_authenticate; an unknown user fails earlier
// with "unknown account", before PAM is asked. No session line is recorded for any of them.
TEST_F(PamLogonTest, AWrongPasswordOrAnUnknownUserFails) {
  const struct {
    std::string user;
    std::string password;
    const char* step;
  } cases[] = {
      {user_, "wrong", "pam_authenticate"},
      {user_, "", "pam_authenticate"},
      {user_, std::string(kPassword) + " ", "pam_authenticate"},
      {"orvex-no-such-user", kPassword, "unknown account"},
  };
  for (const auto& c : cases) {
    Result<std::unique_ptr<LogonSession>> session = logon_->LogOn(c.user, c.password);
    ASSERT_FALSE(session.ok()) << c.user << " / " << c.password;
    EXPECT_NE(session.status().message().find(c.step), std::string::npos)
        << session.status().message();
  }
  EXPECT_EQ(ReadFile(Sessions()), "");  // no session was opened
}

// Each thread writes only its own slot of logged_on, and the jthreads join when the inner scope
// ends, before the results are read. Even-numbered threads give the right password, odd ones a
// wrong one.
TEST_F(PamLogonTest, ParallelLogonsKeepTheirOwnConversations) {
  constexpr int kThreads = 8;
  bool logged_on[kThreads] = {};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Every other thread gives a wrong password; nothing of one may reach another.
        logged_on[i] = logon_->LogOn(user_, i % 2 == 0 ? kPassword : "wrong").ok();
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(logged_on[i], i % 2 == 0) << i;
}

// The child drops to user_'s groups, then gid, then uid; after the uid change, the gid calls would
// be refused. The exit code is a bit set: 1 the switch failed, 2 its own logon failed, 4 it got an
// account switch, 8 a wrong password passed, 16 the other account passed, 32 the refusal lacked
// the expected text. For example 40 = 8 | 32; only 0 passes.
TEST_F(PamLogonTest, AServiceThatIsNotRootLogsOnOnlyItsOwnUser) {
  Result<AccountSwitch> identity = AccountSwitchFor(user_);
  ASSERT_TRUE(identity.ok());
  // In a child that has become the account: 0, or the bits of what went wrong.
  Result<ChildProcess> child = ForkFunction([&] {
    if (::setgroups(identity->groups.size(), identity->groups.data()) != 0 ||
        ::setresgid(identity->gid, identity->gid, identity->gid) != 0 ||
        ::setresuid(identity->uid, identity->uid, identity->uid) != 0) {
      return 1;
    }
    int result = 0;
    Result<std::unique_ptr<LogonSession>> own = logon_->LogOn(user_, kPassword);
    if (!own.ok()) {
      result |= 2;
    } else if ((*own)->account_switch().has_value()) {
      result |= 4;
    }
    if (logon_->LogOn(user_, "wrong").ok()) result |= 8;  // the password is still checked
    // No other account, refused before PAM is asked (whose rules might let it through).
    Result<std::unique_ptr<LogonSession>> other = logon_->LogOn(other_, kPassword);
    if (other.ok()) {
      result |= 16;
    } else if (other.status().message().find("the service runs as " + user_) == std::string::npos) {
      result |= 32;
    }
    return result;
  });
  ASSERT_TRUE(child.ok()) << child.status().message();
  // Wait gives nullopt if the child has not exited within testing::kSafetyLimit.
  const std::optional<ChildExit> exit = child->Wait(testing::kSafetyLimit);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exit_code, 0);
}

// PAM looks for the included files in the configuration folder too, so the system's common rules
// are copied beside the installed file; the test skips when any of them is missing.
TEST_F(PamLogonTest, TheInstalledConfigurationLogsOnWithTheSystemsRules) {
  // The configuration "-Service" installs, beside copies of the system's common rules that it
  // includes.
  TempDir confdir;
  for (const char* name : {"common-auth", "common-account", "common-session-noninteractive"}) {
    const std::string rules = ReadFile(std::string("/etc/pam.d/") + name);
    if (rules.empty()) GTEST_SKIP() << "the system has no /etc/pam.d/" << name;
    ASSERT_TRUE(WriteFile(confdir.File(name), rules));
  }
  ASSERT_TRUE(WriteFile(confdir.File("orvex"), std::string(DefaultPamConfiguration())));
  Result<std::unique_ptr<LogonSession>> session =
      NewPamLogon("orvex", confdir.path())->LogOn(user_, kPassword);
  ASSERT_TRUE(session.ok()) << session.status().message();
  EXPECT_TRUE((*session)->account_switch().has_value());
}

#endif  // ORVEX_HAVE_PAM

}  // namespace
}  // namespace orvex
