// What one local user can do to exhaust the daemon for everyone, tried as that user would: a real
// second Unix account, created by the test, holding connections, sending partial frames, making
// objects and filling the store, while root checks that it is still served.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/wire/messages.h"
#include "client/connection.h"
#include "client/transport.h"
#include "orvex_proxies.h"
#include "platform/computer_name.h"
#include "platform/process.h"
#include "platform/unix_socket.h"
#include "scenario.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::CtlSession;
using ::testing::HasSubstr;
using testing::ScriptOutput;
using testing::WaitFor;
using namespace std::chrono_literals;

// A process running as `user` that makes its attack, hands its one-line report to the test
// through a pipe, and then holds whatever it made (connections, objects) until it is killed.
class Attacker {
 public:
  Attacker(const std::string& user, const std::function<std::string()>& attack) {
    const passwd* account = getpwnam(user.c_str());
    if (account == nullptr) return;
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    int fds[2];
    if (pipe(fds) != 0) return;
    Result<ChildProcess> child = ForkFunction([&] {
      close(fds[0]);
      std::string report = "cannot become the user";
      if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0) report = attack();
      report += "\n";
      [[maybe_unused]] ssize_t written = write(fds[1], report.data(), report.size());
      close(fds[1]);
      pause();
      return 0;
    });
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; child.ok() && report_.find('\n') == std::string::npos &&
                    (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      report_.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (child.ok()) process_ = std::move(*child);
  }

  const std::string& report() const { return report_; }

  // Ends the attacker, and with it everything it held.
  void Kill() {
    ASSERT_TRUE(process_.Signal(SIGKILL).ok());
    std::optional<ChildExit> exit = process_.Wait(-1ms);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->signal, SIGKILL);
  }

 private:
  ChildProcess process_;
  std::string report_;
};

// A connection of the attacker: says Hello and tells whether the daemon answered it.
UniqueFd Greeted(const std::string& socket_path, bool* answered) {
  *answered = false;
  Result<UniqueFd> fd = ConnectUnixSocket(socket_path);
  if (!fd.ok()) return UniqueFd();
  timeval limit{60, 0};  // a safety net; the daemon answers or closes at once
  setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string hello = wire::EncodeFrame(wire::Hello{wire::kProtocolVersion, "attacker"});
  if (send(fd->get(), hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())) {
    return std::move(*fd);
  }
  wire::FrameReader reader;
  char buffer[4096];
  while (true) {
    Result<std::optional<std::string_view>> frame = reader.Next();
    if (!frame.ok()) break;
    if (frame->has_value()) {
      *answered = true;
      break;
    }
    const ssize_t n = recv(fd->get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
  return std::move(*fd);
}

// The daemon's resident memory, in bytes.
size_t ResidentBytes(pid_t pid) {
  const std::string status = testing::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 6)) * 1024;  // given in kB
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class LimitsSafetyScenarioTest : public testing::MultiUserScenarioTest {
 protected:
  void SetUp() override {
    MultiUserScenarioTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::tie(attacker_, attacker_uid_) = MakeUser("z");
    ASSERT_FALSE(attacker_.empty());
    StartDaemon();
  }

  std::string Socket() const { return dir_.File("OrvexSvc.sock"); }

  // A call of root's, through the client library: a new connection, the service manager and a
  // new job queue. Prints how long it took.
  void ExpectRootIsServed(const std::string& when) {
    const auto start = std::chrono::steady_clock::now();
    auto transport = client::ConnectUnixSocket(Socket());
    ASSERT_TRUE(transport.ok()) << when << ": " << transport.status().message();
    auto connection = client::Connection::Open(std::move(*transport));
    ASSERT_TRUE(connection.ok()) << when << ": " << connection.status().message();
    client::CallResult manager = (*connection)->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
    ASSERT_EQ(manager.hr, S_OK) << when;
    std::shared_ptr<client::RemoteObject> queue;
    EXPECT_EQ(client::OrvexSvcMgrInternalProxy(manager.object()).CreateJobQueue(0, &queue), S_OK)
        << when;
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("root's probe %s: %lld ms\n", when.c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }

  std::string attacker_;
  uid_t attacker_uid_ = 0;
};

// A user holds at most 64 connections; the 65th is closed at once, and root still connects and
// is served.
TEST_F(LimitsSafetyScenarioTest, AUserHoldsAtMostItsShareOfConnections) {
  const std::string socket = Socket();
  Attacker attacker(attacker_, [&] {
    static std::vector<UniqueFd> held;  // kept until the process is killed
    int answered = 0;
    for (int i = 0; i < 65; ++i) {
      bool ok = false;
      held.push_back(Greeted(socket, &ok));
      answered += ok;
    }
    return std::to_string(answered);
  });
  EXPECT_EQ(attacker.report(), "64\n");
  ExpectRootIsServed("while the user holds 64 connections");
  EXPECT_TRUE(WaitFor([&] {
    return Events().find("uid " + std::to_string(attacker_uid_) +
                         "): the user holds 64 connections already") != std::string::npos;
  })) << Events();

  // The places come back when the user's connections close.
  attacker.Kill();
  Attacker again(attacker_, [&] {
    static UniqueFd held;
    bool ok = false;
    held = Greeted(socket, &ok);
    return std::string(ok ? "answered" : "refused");
  });
  EXPECT_EQ(again.report(), "answered\n");
}

// Twelve connections of one user each send all but the last byte of a 16 MiB request: the daemon
// buffers no more than that user's 16 MiB share of its input budget (and a little per
// connection), not 192 MiB, and root's calls are answered meanwhile.
TEST_F(LimitsSafetyScenarioTest, PartialLargeFramesStayWithinTheInputBudget) {
  const size_t before = ResidentBytes(daemon_->pid());
  const std::string socket = Socket();
  constexpr size_t kConnections = 12;
  constexpr uint32_t kPayload = 16u << 20;
  Attacker attacker(attacker_, [&] {
    static std::vector<UniqueFd> held;
    std::string frame(4 + kPayload - 1, 'p');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((kPayload >> (8 * i)) & 0xFF);
    frame[4] = static_cast<char>(wire::MessageType::kInvoke);
    std::vector<size_t> sent(kConnections, 0);
    for (size_t i = 0; i < kConnections; ++i) {
      bool ok = false;
      held.push_back(Greeted(socket, &ok));
      if (!ok) return std::string("not answered");
    }
    // Send what the daemon takes, until it has taken nothing for a second.
    size_t total = 0;
    for (bool progress = true; progress;) {
      progress = false;
      std::vector<pollfd> waiting;
      for (size_t i = 0; i < kConnections; ++i) {
        if (sent[i] < frame.size()) waiting.push_back(pollfd{held[i].get(), POLLOUT, 0});
      }
      if (waiting.empty() || poll(waiting.data(), waiting.size(), 1000) <= 0) break;
      for (size_t i = 0; i < kConnections; ++i) {
        if (sent[i] >= frame.size()) continue;
        const ssize_t n = send(held[i].get(), frame.data() + sent[i], frame.size() - sent[i],
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent[i] += static_cast<size_t>(n);
          total += static_cast<size_t>(n);
          progress = true;
        }
      }
    }
    return std::to_string(total);
  });
  ASSERT_THAT(attacker.report(), ::testing::Not(HasSubstr("not")));
  const size_t taken = std::stoull(attacker.report());
  const size_t grown =
      ResidentBytes(daemon_->pid()) - std::min(before, ResidentBytes(daemon_->pid()));
  std::printf("the user sent %zu MiB; the daemon grew by %zu MiB\n", taken >> 20, grown >> 20);
  // One 16 MiB request, the free start of each other one, and what the sockets hold.
  EXPECT_LT(taken, size_t{32} << 20) << "the daemon read past the user's share";
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow memory multiplies every byte the daemon touches (16 MiB of
  // buffered input showed as 87 MiB), so only what the daemon read is bounded here.
#else
  EXPECT_LT(grown, size_t{48} << 20);
#endif
  ExpectRootIsServed("while the user's share of the budget is taken");
  attacker.Kill();
}

// A connection holds at most 1,024 unpublished objects; publishing one frees its place.
TEST_F(LimitsSafetyScenarioTest, AConnectionHoldsABoundedNumberOfUnpublishedObjects) {
  CtlSession session(dir_, Env(), "hoarder", attacker_);
  std::string script = "$m = new OrvexSvc.OrvexSvcMgrInternal\n";
  for (int i = 0; i < 1024; ++i) script += "$q" + std::to_string(i) + " = $m.CreateJobQueue 0\n";
  ScriptOutput out = session.Step(script);
  EXPECT_EQ(out.err, "");
  out = session.Step("-$more = $m.CreateJobQueue 0");
  EXPECT_THAT(out.err, HasSubstr("E_OUTOFMEMORY"));
  EXPECT_THAT(out.err, HasSubstr("1024 unpublished objects"));
  ExpectRootIsServed("while the user holds 1,024 unpublished objects");
  out = session.Step("$q0.Name = str:Published\n$q0.Publish\n$more = $m.CreateJobQueue 0");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(session.Finish().first, std::optional<int>(0));
}

// A thousand malformed connections add a line or two to the event log, not a thousand.
TEST_F(LimitsSafetyScenarioTest, MalformedConnectionsAreReportedInSummary) {
  const std::string socket = Socket();
  Attacker attacker(attacker_, [&] {
    const std::string garbage("\x05\0\0\0\x63garbage", 12);
    int closed = 0;
    for (int i = 0; i < 1000; ++i) {
      Result<UniqueFd> fd = ConnectUnixSocket(socket);
      if (!fd.ok()) continue;
      timeval limit{60, 0};
      setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (send(fd->get(), garbage.data(), garbage.size(), MSG_NOSIGNAL) < 0) continue;
      char byte;
      closed += recv(fd->get(), &byte, 1, 0) == 0;
    }
    return std::to_string(closed);
  });
  EXPECT_EQ(attacker.report(), "1000\n");
  ExpectRootIsServed("after 1,000 malformed connections");
  const std::string events = Events();
  const size_t reported =
      Occurrences(events, "uid " + std::to_string(attacker_uid_) + "): malformed frame");
  std::printf("1,000 malformed connections made %zu reports\n", reported);
  EXPECT_GE(reported, 1u) << events;
  EXPECT_LE(reported, 3u) << "one per minute";
  attacker.Kill();
}

// A trustee name of 100,000 characters is refused; the store stays small, and after a restart
// every object is back.
TEST_F(LimitsSafetyScenarioTest, AHugeTrusteeNameIsRefusedAndTheStoreReloadsWhole) {
  CtlSession session(dir_, Env(), "grower", attacker_);
  std::string script = "$m = new OrvexSvc.OrvexSvcMgrInternal\n";
  for (int i = 0; i < 5; ++i) {
    const std::string q = "$q" + std::to_string(i);
    script += q + " = $m.CreateJobQueue 0\n" + q + ".Name = str:Queue" + std::to_string(i) + "\n" +
              q + ".Publish\n";
  }
  ScriptOutput out = session.Step(script);
  ASSERT_EQ(out.err, "");
  const std::string huge = LocalComputerName() + "\\" + std::string(100000, 'n');
  out = session.Step("-$q0.SetTrusteeAccess str:" + huge + " 1");
  EXPECT_THAT(out.err, HasSubstr("An account name may be at most 512 characters long."));
  out = session.Step("-$q1.SetOwner str:" + huge);
  EXPECT_THAT(out.err, HasSubstr("An account name may be at most 512 characters long."));
  EXPECT_EQ(session.Finish().first, std::optional<int>(0));
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("data/OrvexSvc.Dat").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 64 * 1024);

  ASSERT_TRUE(daemon_->Signal(SIGTERM).ok());
  ASSERT_EQ(daemon_->WaitExit(15s), std::optional<int>(0));
  daemon_.reset();
  // The new start's event log alone tells when it is up and what it loaded.
  std::error_code ec;
  std::filesystem::rename(dir_.File("events.log"), dir_.File("events.previous.log"), ec);
  ASSERT_FALSE(ec) << ec.message();
  StartDaemon();
  std::string check = "$m = new OrvexSvc.OrvexSvcMgrInternal\n";
  for (int i = 0; i < 5; ++i)
    check += "$q = $m.GetJobQueueFromName str:Queue" + std::to_string(i) + "\n";
  auto [status, found] = Script("after-restart", check);
  EXPECT_EQ(status, std::optional<int>(0)) << found.err;
  EXPECT_THAT(Events(), ::testing::Not(HasSubstr("is damaged")));
}

}  // namespace
}  // namespace orvex
