// What local users can do with the server's way to other computers, tried as they would: real
// Unix accounts made by the test call the real daemon through orvexctl, and the "other computer"
// is a loopback listener that accepts connections and never answers.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "automation/server/remote_operations.h"
#include "platform/computer_name.h"
#include "platform/unique_fd.h"
#include "platform/user_accounts.h"
#include "scenario.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::BuildDir;
using testing::ChildOptions;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ScriptOutput;
using testing::WaitFor;

// A TCP listener on 127.0.0.1 that takes connections and never sends a byte.
class SilentListener {
 public:
  SilentListener() {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_.get(), 128) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }

  int port() const { return port_; }

  // Takes the connections that arrived; how many were taken so far.
  size_t Accepted() {
    for (;;) {
      UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection.valid()) break;
      accepted_.push_back(std::move(connection));
    }
    return accepted_.size();
  }

  // True when every connection taken has been closed by its peer.
  bool AllClosedByPeer() {
    for (const UniqueFd& connection : accepted_) {
      char byte;
      if (::recv(connection.get(), &byte, 1, MSG_DONTWAIT) != 0) return false;
    }
    return true;
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
  std::vector<UniqueFd> accepted_;
};

// The processes of `uid` that are still running (zombies count as ended).
std::vector<std::string> ProcessesOf(uid_t uid) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::string name;
    bool zombie = false;
    bool mine = false;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(6);
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
      if (line.starts_with("Uid:")) {
        std::istringstream fields(line.substr(4));
        uid_t real = 0;
        fields >> real;
        mine = real == uid;
      }
    }
    if (mine && !zombie) found.push_back(pid + " " + name);
  }
  return found;
}

// The same without the user's orvexctl sessions: what transports started.
std::vector<std::string> TransportProcessesOf(uid_t uid) {
  std::vector<std::string> found = ProcessesOf(uid);
  std::erase_if(found, [](const std::string& p) { return p.ends_with(" orvexctl"); });
  return found;
}

class RemoteSafetyScenarioTest : public testing::MultiUserScenarioTest {
 protected:
  // orvexctl running `script` as `user` ("" for root), on its own.
  std::unique_ptr<testing::ChildProcess> StartScript(const std::string& name,
                                                     const std::string& user,
                                                     const std::string& script) {
    const std::string file = dir_.File(name + ".script");
    std::ofstream(file) << script;
    chmod(file.c_str(), 0644);
    ChildOptions options;
    options.user = user;
    options.stdout_file = dir_.File(name + ".out");
    options.stderr_file = dir_.File(name + ".err");
    return std::make_unique<testing::ChildProcess>(
        BuildDir() + "/orvexctl", std::vector<std::string>{"script", file}, Env(), options);
  }
  std::string ErrorsOf(const std::string& name) const {
    return testing::ReadFile(dir_.File(name + ".err"));
  }
};

// A copy to another computer, failures tolerated, then a marker.
constexpr const char* kCloneAway = R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.CreateJob 0
-$c = $j.CloneEx str:faraway
print "str:finished"
)";

// Sixteen copies to a computer that never answers, from ordinary users and an administrator:
// calls over a user's bound or over the server's fail at once with a text saying so, the server
// answers others while all of them wait, and once they have timed out no process of the
// transports is left.
TEST_F(RemoteSafetyScenarioTest, CallsToASilentComputerNeitherStallOthersNorLeaveProcesses) {
  SilentListener far;
  ASSERT_NE(far.port(), 0);
  // Connects to the listener and copies from it; the background sleep shows that the whole
  // group of the transport is ended, not only its shell.
  StartDaemon({{"ORVEX_TRANSPORT", "exec bash -c 'exec 3<>/dev/tcp/127.0.0.1/" +
                                       std::to_string(far.port()) +
                                       " || exit 1; sleep 600 <&- >&- 2>&- & exec cat <&3'"}});
  const std::string domain = LocalComputerName();

  // Three ordinary users take the twelve places open to them, four each.
  const size_t per_user = kMaxRemoteOperationsPerUser;
  const size_t ordinary_places = kMaxRemoteOperations - kRemoteOperationsReservedForAdministrators;
  std::vector<std::pair<std::string, uid_t>> users;
  for (size_t u = 0; u < ordinary_places / per_user; ++u) {
    users.push_back(MakeUser("r" + std::to_string(u)));
  }
  const auto latecomer = MakeUser("late");
  std::vector<std::unique_ptr<testing::ChildProcess>> waiting;
  for (size_t u = 0; u < users.size(); ++u) {
    for (size_t i = 0; i < per_user; ++i) {
      waiting.push_back(StartScript("u" + std::to_string(u) + "-" + std::to_string(i),
                                    users[u].first, kCloneAway));
    }
    ASSERT_TRUE(WaitFor([&] { return far.Accepted() == waiting.size(); }, 30s))
        << far.Accepted() << " of " << waiting.size() << " connections\n"
        << Events();
    // One more of the same user is refused at once.
    auto over = StartScript("u" + std::to_string(u) + "-over", users[u].first, kCloneAway);
    ASSERT_EQ(over->WaitExit(20s), std::optional<int>(0));
    EXPECT_THAT(ErrorsOf("u" + std::to_string(u) + "-over"),
                HasSubstr("Too many operations on other computers are in progress for " + domain +
                          "\\" + users[u].first + " (at most 4 at a time)"));
  }
  // The server's places for ordinary users are taken: another user is refused at once...
  auto late = StartScript("late", latecomer.first, kCloneAway);
  ASSERT_EQ(late->WaitExit(20s), std::optional<int>(0));
  EXPECT_THAT(ErrorsOf("late"), HasSubstr("Too many operations on other computers are in "
                                          "progress on this server (at most 12 at a time)"));
  // ...while root, an administrator, still has the reserved ones.
  for (size_t i = 0; i < kRemoteOperationsReservedForAdministrators; ++i) {
    waiting.push_back(StartScript("root-" + std::to_string(i), "", kCloneAway));
  }
  ASSERT_TRUE(WaitFor([&] { return far.Accepted() == kMaxRemoteOperations; }, 30s))
      << far.Accepted();
  EXPECT_EQ(waiting.size(), size_t{16});

  // Sixteen calls wait on the other computer, as many as the server has workers; another user
  // is still served, while every one of them is still waiting.
  const auto asked = std::chrono::steady_clock::now();
  auto probe = StartScript("probe", latecomer.first, R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
print $m.GetVersion
)");
  ASSERT_EQ(probe->WaitExit(20s), std::optional<int>(0)) << ErrorsOf("probe");
  const auto latency = std::chrono::steady_clock::now() - asked;
  EXPECT_THAT(testing::ReadFile(dir_.File("probe.out")), HasSubstr("pVersion = 1.04 (VT_R8)"));
  for (auto& call : waiting) EXPECT_FALSE(call->Ended()) << "a waiting call returned early";
  std::cout << "probe answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()
            << " ms while 16 calls waited on the other computer\n";

  // The server gives up on the silent computer; every call fails, and the transports are gone
  // with everything they started.
  for (size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_EQ(waiting[i]->WaitExit(90s), std::optional<int>(0));
  }
  for (size_t u = 0; u < users.size(); ++u) {
    EXPECT_THAT(ErrorsOf("u" + std::to_string(u) + "-0"),
                HasSubstr("IOrvexJob.CloneEx failed: E_FAIL (0x80004005)"));
    EXPECT_TRUE(WaitFor([&] { return ProcessesOf(users[u].second).empty(); }, 30s))
        << "processes of " << users[u].first
        << " left: " << ::testing::PrintToString(ProcessesOf(users[u].second));
  }
  EXPECT_TRUE(WaitFor([&] { return far.AllClosedByPeer(); }, 30s));
}

// A transport the server runs for a caller runs as that caller: its uid, its groups and its
// home, never the daemon's root account.
TEST_F(RemoteSafetyScenarioTest, TheTransportRunsAsTheCaller) {
  const std::string group = accounts_.MakeGroup();
  ASSERT_FALSE(group.empty());
  const auto [name, uid] = MakeUser("id", "-G " + group);
  const std::optional<UserAccount> account = LookUpUser(name);
  ASSERT_TRUE(account);
  const std::string out_dir = dir_.File("identity");
  ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out_dir.c_str(), 01777), 0);
  StartDaemon({{"ORVEX_TRANSPORT",
                "{ id -u; id -G; echo \"$HOME\"; echo \"$USER\"; } > " + out_dir + "/$(id -u)"}});

  auto call = StartScript("identity", name, kCloneAway);
  ASSERT_EQ(call->WaitExit(60s), std::optional<int>(0)) << ErrorsOf("identity");
  EXPECT_THAT(ErrorsOf("identity"), HasSubstr("IOrvexJob.CloneEx failed"));

  EXPECT_FALSE(std::filesystem::exists(out_dir + "/0")) << "ran as root";
  std::ifstream written(out_dir + "/" + std::to_string(uid));
  std::string uid_line, groups_line, home_line, user_line;
  ASSERT_TRUE(std::getline(written, uid_line) && std::getline(written, groups_line) &&
              std::getline(written, home_line) && std::getline(written, user_line));
  EXPECT_EQ(uid_line, std::to_string(uid));
  std::set<std::string> groups;
  std::istringstream group_words(groups_line);
  for (std::string g; group_words >> g;) groups.insert(g);
  const std::optional<gid_t> extra = LookUpGroup(group);
  ASSERT_TRUE(extra);
  EXPECT_EQ(groups,
            (std::set<std::string>{std::to_string(account->primary_gid), std::to_string(*extra)}))
      << groups_line;
  EXPECT_EQ(home_line, account->home);
  EXPECT_EQ(user_line, name);
}

// Letting go of a copy on another computer ends its transport command, which may take seconds
// when the command does not exit with its input. That happens away from the server's I/O thread:
// another client is served while the command is still being ended.
TEST_F(RemoteSafetyScenarioTest, LettingGoOfARemoteCopyHoldsUpNobody) {
  testing::TempDir other;
  ASSERT_TRUE(testing::PrepareDaemonFolders(other.path()).ok());
  ASSERT_EQ(chmod(other.path().c_str(), 0755), 0);
  std::optional<testing::ChildProcess> other_daemon;
  StartDaemonIn(other, {}, other_daemon);
  // After the bridge, the command lingers and shrugs off SIGTERM, so ending it takes the
  // whole grace (SIGTERM, then SIGKILL).
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string marker = shared + "/lingering";
  StartDaemon({{"ORVEX_TRANSPORT", "ORVEX_SOCKET=" + other.File("OrvexSvc.sock") + " " +
                                       BuildDir() + "/orvex-bridge; trap '' TERM; touch " + marker +
                                       "; while :; do sleep 0.05; done"}});
  const auto [name, uid] = MakeUser("rel");

  testing::CtlSession owner(dir_, Env(), "owner", name);
  ScriptOutput out = owner.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$e = $m.CreateEvent 0
$e.SetProps i2:6 str:Copied str: 0 0 date:10:00 date:2026-12-12 date:2026-12-12 1 str: 0 i2:1 i2:1 i2:0 0 i2:0
$c = $e.CloneEx str:otherhost
print $c.Name
)");
  ASSERT_THAT(out.out, HasSubstr("Name = \"Copied\" (VT_BSTR)")) << out.err;
  ASSERT_FALSE(std::filesystem::exists(marker));

  owner.Step("release $c");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 20s))
      << "the transport did not see the end of its input";
  auto probe = StartScript("probe", "", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
print $m.GetVersion
)");
  ASSERT_EQ(probe->WaitExit(20s), std::optional<int>(0)) << ErrorsOf("probe");
  const std::vector<std::string> lingering = TransportProcessesOf(uid);
  EXPECT_THAT(testing::ReadFile(dir_.File("probe.out")), HasSubstr("pVersion = 1.04 (VT_R8)"));
  EXPECT_FALSE(lingering.empty()) << "the transport ended before the probe was answered";
  EXPECT_TRUE(WaitFor([&] { return TransportProcessesOf(uid).empty(); }, 30s))
      << ::testing::PrintToString(TransportProcessesOf(uid));
  EXPECT_EQ(owner.Finish().first, std::optional<int>(0));

  EXPECT_TRUE(other_daemon->Signal(SIGTERM).ok());
  EXPECT_EQ(other_daemon->WaitExit(15s), std::optional<int>(0));
}

}  // namespace
}  // namespace orvex
