/*
 * Tests the computer-name rules and the choice of transport command in target_computer, then
 * drives OrvexSvcMgr against a FakeListener on a Unix socket in a temporary directory.
 * SvcMgrTest's listener answers a CreateInstance with object 1, an Invoke with 1.04 and an Advise
 * with 4, so a version of 1.04 shows that a call reached the selected server. ScopedEnv sets
 * ORVEX_SOCKET and ORVEX_TRANSPORT for one scope only. The path a test must not take gets a socket
 * or command that fails. Remote cases run the real orvex-bridge from TestBinDir through a shell
 * command.
 */
#include "client/svc_mgr.h"

#include <gtest/gtest.h>

#include "client/fake_server_testing.h"
#include "client/target_computer.h"
#include "platform/computer_name.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

namespace orvex::client {
namespace {

using ::orvex::testing::ReadFile;
using ::orvex::testing::ScopedEnv;
using ::orvex::testing::TempDir;
using ::orvex::testing::TestBinDir;
using testing::FakeListener;
using testing::FakeSession;
using testing::WireObject;

TEST(TargetComputerTest, NamesAndCommands) {
  const std::string local = LocalComputerName();
  for (const std::string& name :
       std::vector<std::string>{"", ".", "localhost", "LocalHost", local, AsciiLower(local)}) {
    EXPECT_TRUE(IsLocalComputer(name)) << name;
  }
  // Adding "X" to the local name must make it remote, so the whole name has to match, not a
  // prefix.
  for (const std::string& name : std::vector<std::string>{"buildhost", local + "X", "10.0.0.1"}) {
    EXPECT_FALSE(IsLocalComputer(name)) << name;
  }
  // The blanks on both sides and one leading "\\" pair are removed.
  EXPECT_EQ(NormalizeComputerName("  \\\\SERVER1 "), "SERVER1");
  for (const std::string& name :
       std::vector<std::string>{"host", "ops@host.example.org", "[fe80::1]", "h_1-2"}) {
    EXPECT_TRUE(IsValidHostName(name)) << name;
  }
  // A leading "-" is refused because ssh would take even a quoted "-oProxyCommand=x" as an option
  // once the shell strips the quotes; blanks, shell characters, quotes and the empty name are
  // refused too.
  for (const std::string& name :
       std::vector<std::string>{"-oProxyCommand=x", "a b", "h;reboot", "$(id)", "h'q", ""}) {
    EXPECT_FALSE(IsValidHostName(name)) << name;
  }
  const struct {
    const char* command;
    const char* host;
    const char* expected;
  } cases[] = {
      {"ssh -T -o BatchMode=yes %s orvex-bridge", "srv",
       "ssh -T -o BatchMode=yes 'srv' orvex-bridge"},
      {"ssh %s 'printf 100%%'", "a@b", "ssh 'a@b' 'printf 100%'"},
      {"x %s %s", "it's", "x 'it'\\''s' 'it'\\''s'"},
      {"orvex-bridge", "srv", "orvex-bridge"},
      {"trailing %", "srv", "trailing %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandTransportCommand(c.command, c.host), c.expected);
  }
}

TEST(TargetComputerTest, TransportCommandComesFromEnvironmentThenRegistry) {
  TempDir dir;
  Registry registry(dir.path());
  // With the variable unset and an empty registry the default applies; the registry value comes
  // next, and a set variable overrides both.
  ScopedEnv transport("ORVEX_TRANSPORT", std::nullopt);
  EXPECT_EQ(*TransportCommandTemplate(registry), kDefaultTransportCommand);
  ASSERT_TRUE(
      registry.SetValue(kClientKey, kTransportCommandValue, RegValue::Sz("rsh %s bridge")).ok());
  EXPECT_EQ(*TransportCommandTemplate(registry), "rsh %s bridge");
  ScopedEnv override_("ORVEX_TRANSPORT", "env-command %s");
  EXPECT_EQ(*TransportCommandTemplate(registry), "env-command %s");
}

// A server on a Unix socket that serves the manager and answers GetVersion with 1.04.
class SvcMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<FakeListener>(
        dir_.File("svc.sock"), [](FakeSession& s, const wire::Message& m) {
          // The 4 in the Advise reply is the cookie that FailuresKeepThePreviousTarget expects.
          if (const auto* c = std::get_if<wire::CreateInstance>(&m)) {
            s.Reply(c->request_id, S_OK, WireObject(1, "IOrvexSvcMgrInternal"), {}, 1);
          } else if (const auto* i = std::get_if<wire::Invoke>(&m)) {
            s.Reply(i->request_id, S_OK, Variant::FromR8(1.04));
          } else if (const auto* a = std::get_if<wire::Advise>(&m)) {
            s.Reply(a->request_id, S_OK, {}, {}, 4);
          }
        });
    // SetUp stops the test at once if the socket cannot listen, instead of letting every later
    // call fail.
    ASSERT_TRUE(listener_->ok());
  }

  // The transport command that reaches the fake server through the real orvex-bridge and
  // records the host it was given.
  std::string BridgeCommand() const {
    // Here "%s" becomes the quoted host, so echo writes the bare host and a newline to "host".
    // exec replaces the shell with orvex-bridge, which keeps the command's pipes, and ORVEX_SOCKET
    // is set for the bridge only.
    return "echo %s > " + dir_.File("host") + "; ORVEX_SOCKET=" + listener_->path() + " exec " +
           TestBinDir() + "/orvex-bridge";
  }

  // Returns 0 when the call fails, after the EXPECT has recorded the failure, so that callers can
  // still compare.
  static double Version(const OrvexSvcMgr& manager) {
    double version = 0;
    EXPECT_EQ(manager.GetVersion(&version), S_OK);
    return version;
  }

  TempDir dir_;
  std::unique_ptr<FakeListener> listener_;
};

TEST_F(SvcMgrTest, LocalNamesUseTheSocket) {
  ScopedEnv socket_env("ORVEX_SOCKET", listener_->path());
  // If a local name ran the transport command, "exit 1" would make SetTargetComputer fail.
  ScopedEnv transport("ORVEX_TRANSPORT", "exit 1");  // must not be used
  size_t sessions = 0;
  for (const std::string& name :
       std::vector<std::string>{"", ".", "localhost", LocalComputerName()}) {
    SCOPED_TRACE(name);
    OrvexSvcMgr manager;
    ASSERT_EQ(manager.SetTargetComputer(Bstr(name)), S_OK);
    EXPECT_EQ(manager.target_computer(), name);
    EXPECT_EQ(Version(manager), 1.04);
    // Each manager opens its own session, so the n-th name is served by session n-1.
    ASSERT_TRUE(listener_->WaitForSessions(++sessions));
    FakeSession* session = listener_->session(sessions - 1);
    ASSERT_TRUE(session->WaitForCount<wire::CreateInstance>(1));
    // The class name is checked on the session's second message received.
    EXPECT_EQ(std::get<wire::CreateInstance>(session->received().at(1)).class_name,
              "OrvexSvc.OrvexSvcMgrInternal");
  }
}

TEST_F(SvcMgrTest, RemoteNamesRunTheTransportCommand) {
  // The socket does not exist, so success can only come through the transport command.
  ScopedEnv socket_env("ORVEX_SOCKET", "/nonexistent/no.sock");  // the local socket is not used
  {
    ScopedEnv transport("ORVEX_TRANSPORT", BridgeCommand());
    OrvexSvcMgr manager;
    ASSERT_EQ(manager.SetTargetComputer(Bstr("buildhost")), S_OK) << GetErrorInfo()->description;
    EXPECT_EQ(Version(manager), 1.04);
    // echo got the host unquoted by the shell, followed by its newline.
    EXPECT_EQ(ReadFile(dir_.File("host")), "buildhost\n");
    EXPECT_EQ(manager.connection()->server_name(), "FAKESRV");
  }
  {
    // Without ORVEX_TRANSPORT the registry's TransportCommand is used.
    ScopedEnv transport("ORVEX_TRANSPORT", std::nullopt);
    Registry registry(dir_.File("registry"));
    ASSERT_TRUE(
        registry.SetValue(kClientKey, kTransportCommandValue, RegValue::Sz(BridgeCommand())).ok());
    OrvexSvcMgr manager({}, dir_.File("registry"));
    ASSERT_EQ(manager.SetTargetComputer(Bstr("other.example.org")), S_OK);
    EXPECT_EQ(Version(manager), 1.04);
    EXPECT_EQ(ReadFile(dir_.File("host")), "other.example.org\n");
  }
}

TEST_F(SvcMgrTest, FailuresKeepThePreviousTarget) {
  ScopedEnv socket_env("ORVEX_SOCKET", listener_->path());
  OrvexSvcMgr manager;
  double version = 0;
  EXPECT_EQ(manager.GetVersion(&version), E_POINTER);  // nothing selected yet
  ASSERT_EQ(manager.SetTargetComputer(Bstr("")), S_OK);

  {
    // The command writes an ssh-style error to stderr and exits with 255. The description must
    // then carry the reason, the error output and the exit status.
    ScopedEnv transport(
        "ORVEX_TRANSPORT",
        "echo 'ssh: connect to host far port 22: Connection refused' >&2; exit 255");
    EXPECT_EQ(manager.SetTargetComputer(Bstr("far")), RPC_S_SERVER_UNAVAILABLE);
    const std::optional<ErrorInfo> info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "OrvexSvc.OrvexSvcMgr");
    EXPECT_NE(info->description.find("Cannot reach the Orvex server on far"), std::string::npos);
    EXPECT_NE(info->description.find("Connection refused"), std::string::npos) << info->description;
    EXPECT_NE(info->description.find("status 255"), std::string::npos) << info->description;
  }
  // A name that is not a valid host name fails before any command runs. The target stays "" and
  // the version still comes from the local server, which shows that the earlier selection is kept.
  EXPECT_EQ(manager.SetTargetComputer(Bstr("-oProxyCommand=touch x")), E_INVALIDARG);
  EXPECT_EQ(manager.target_computer(), "");
  EXPECT_EQ(Version(manager), 1.04);

  // Advise runs on the kept connection and gets the listener's cookie 4.
  HrOr<uint32_t> cookie = manager.Advise([](const EventCall&) {});
  ASSERT_TRUE(cookie.ok());
  EXPECT_EQ(*cookie, 4u);
}

TEST_F(SvcMgrTest, EditorsBelongToTheConsole) {
  // No target is selected: the editors fail without contacting any server.
  OrvexSvcMgr manager;
  EXPECT_EQ(manager.EditJobByName(Bstr("Backup"), 0), E_NOTIMPL);
  const std::optional<ErrorInfo> info = GetErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(info->description.find("EditJobByName shows a property editor"), std::string::npos);
  // The error names the manager interface (kManagerInterfaceName), not the internal one.
  EXPECT_EQ(info->interface_id, "IOrvexSvcMgr");
  EXPECT_EQ(manager.EditEventByID(1, 0), E_NOTIMPL);
  EXPECT_EQ(manager.EditAlertByName(Bstr("a"), 0), E_NOTIMPL);
  EXPECT_EQ(manager.EditResourceByID(1, 0), E_NOTIMPL);
  EXPECT_EQ(manager.EditJobQueueByName(Bstr("q"), 0), E_NOTIMPL);
}

}  // namespace
}  // namespace orvex::client
