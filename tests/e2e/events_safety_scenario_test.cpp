// Events and messages between local users, tried against the real daemon: a real second Unix
// account, created by the test, that listens to the message manager and replays the server log
// (it must hear only what it may read), and that opens connections which subscribe many times and
// never read (they must cost nobody but themselves).
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "automation/safearray.h"
#include "automation/wire/messages.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "client/transport.h"
#include "orvex_proxies.h"
#include "platform/computer_name.h"
#include "scenario.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ArrayPrinted;
using testing::ChildOptions;
using testing::ChildProcess;
using ::testing::Contains;
using testing::CtlSession;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::ScriptOutput;
using testing::WaitFor;

// How many times `part` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A client of another user that subscribes `sinks` times to the message manager and then never
// reads again: a child process that takes the user's identity and speaks the wire protocol with
// frames encoded beforehand (so that the child only makes system calls). Killed on destruction.
class SilentClient {
 public:
  SilentClient(const std::string& socket_path, uid_t uid, gid_t gid, int sinks) {
    std::vector<std::string> frames = {
        wire::EncodeFrame(wire::Hello{wire::kProtocolVersion, "silent"}),
        wire::EncodeFrame(wire::CreateInstance{1, "OrvexSvc.OrvexMsg"})};
    std::string advises;
    for (int i = 0; i < sinks; ++i) {
      advises += wire::EncodeFrame(wire::Advise{static_cast<uint32_t>(2 + i), 1});
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool ok =
          setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && fd >= 0 &&
          connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          WriteAll(fd, frames[0]) && ReadFrames(fd, 1) && WriteAll(fd, frames[1]) &&
          ReadFrames(fd, 1) && WriteAll(fd, advises) && ReadFrames(fd, sinks);
      const char verdict = ok ? 'y' : 'n';
      if (write(ready[1], &verdict, 1) != 1 || !ok) _exit(1);
      while (true) pause();  // never reads again
    }
    close(ready[1]);
    char verdict = 'n';
    subscribed_ = pid_ > 0 && read(ready[0], &verdict, 1) == 1 && verdict == 'y';
    close(ready[0]);
  }
  ~SilentClient() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

  // True once every subscription was answered.
  bool subscribed() const { return subscribed_; }
  pid_t pid() const { return pid_; }

 private:
  static bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads and skips `count` frames (nothing else is sent to a fresh connection meanwhile).
  static bool ReadFrames(int fd, int count) {
    char buffer[4096];
    for (int i = 0; i < count; ++i) {
      unsigned char prefix[4];
      for (size_t got = 0; got < 4;) {
        const ssize_t n = read(fd, prefix + got, 4 - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
      }
      size_t left = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | size_t{prefix[3]} << 24;
      while (left > 0) {
        const ssize_t n = read(fd, buffer, std::min(left, sizeof buffer));
        if (n <= 0) return false;
        left -= static_cast<size_t>(n);
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  bool subscribed_ = false;
};

class EventsSafetyScenarioTest : public testing::MultiUserScenarioTest {
 protected:
  void SetUp() override {
    MultiUserScenarioTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    stranger_ = MakeUser("v").first;
    ASSERT_FALSE(stranger_.empty());
    StartDaemon();
  }

  // `orvexctl watch OrvexSvc.OrvexMsg` as `user` (empty: root), printing into the test's folder.
  std::unique_ptr<ChildProcess> Watch(const std::string& name, const std::string& user) {
    ChildOptions options;
    options.user = user;
    options.stdout_file = dir_.File(name + ".out");
    options.stderr_file = dir_.File(name + ".err");
    return std::make_unique<ChildProcess>(
        testing::BuildDir() + "/orvexctl",
        std::vector<std::string>{"watch", "OrvexSvc.OrvexMsg", "600"}, Env(), options);
  }
  std::string Watched(const std::string& name) const { return ReadFile(dir_.File(name + ".out")); }

  // Changes the comment of `$j` in `session` until the watch `name` has printed a message of
  // `object` (so the watch listens), at most a few dozen times.
  bool ListeningAfterChanges(CtlSession& session, const std::string& name,
                             const std::string& object) {
    for (int i = 0; i < 40; ++i) {
      session.Step("$j.Comment = str:ping" + std::to_string(i));
      if (WaitFor([&] { return Watched(name).find(object) != std::string::npos; }, 500ms)) {
        return true;
      }
    }
    return false;
  }

  std::string stranger_;
};

constexpr const char* kPublishJob = R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.CreateJob 0
$j.Name = str:NAME
$j.ApplicationName = str:/bin/true
$j.WorkingDirectory = str:/
$j.Account = str:ACCOUNT
$j.Password = str:unused
$j.Publish
$j.Flags = 0x20
$msg = new OrvexSvc.OrvexMsg
)";

// A script that publishes a job of that name, running as `account`, that logs its history.
std::string PublishJob(const std::string& name, const std::string& account) {
  std::string script = kPublishJob;
  script.replace(script.find("NAME"), 4, name);
  script.replace(script.find("ACCOUNT"), 7, account);
  return script;
}

// A stranger hears and replays the messages of its own job and of none of root's private one;
// once root grants it READ, it hears and replays them too. Root (an administrator) hears all.
TEST_F(EventsSafetyScenarioTest, AStrangerHearsAndReplaysOnlyWhatItMayRead) {
  CtlSession owner(dir_, Env(), "owner");
  CtlSession stranger(dir_, Env(), "stranger", stranger_);
  ScriptOutput out = owner.Step(PublishJob("Private", "root"));
  ASSERT_THAT(out.err, Not(HasSubstr("failed"))) << out.err;
  out = stranger.Step(PublishJob("Mine", stranger_));
  ASSERT_THAT(out.err, Not(HasSubstr("failed"))) << out.err;

  // The stranger's watch subscribes first, root's after it: a message that root's watch has
  // printed has been handed to the stranger's connection before.
  const auto stranger_watch = Watch("stranger-watch", stranger_);
  ASSERT_TRUE(ListeningAfterChanges(stranger, "stranger-watch", "\"Mine\""));
  const auto root_watch = Watch("root-watch", "");
  ASSERT_TRUE(ListeningAfterChanges(owner, "root-watch", "\"Private\""));
  owner.Step("$j.Comment = str:secret");
  // A marker after root's messages: once both watches print it, the stranger's has printed
  // whatever it was going to print of them.
  stranger.Step("$j.Name = str:MineDone");
  ASSERT_TRUE(WaitFor([&] {
    return Watched("root-watch").find("\"MineDone\"") != std::string::npos &&
           Watched("stranger-watch").find("\"MineDone\"") != std::string::npos;
  })) << Watched("stranger-watch");
  EXPECT_THAT(Watched("root-watch"), HasSubstr("bszObjName=\"Private\""));
  EXPECT_THAT(Watched("stranger-watch"), Not(HasSubstr("Private")));

  out = stranger.Step("print $msg.ReplayLog i2:0 0 0 0");
  EXPECT_THAT(ArrayPrinted(out.out, "saObjName"), Contains("\"Mine\"")) << out.out << out.err;
  EXPECT_THAT(ArrayPrinted(out.out, "saObjName"), Not(Contains("\"Private\"")));
  out = owner.Step("print $msg.ReplayLog i2:0 0 0 0");
  EXPECT_THAT(ArrayPrinted(out.out, "saObjName"), Contains("\"Mine\"")) << out.out << out.err;
  EXPECT_THAT(ArrayPrinted(out.out, "saObjName"), Contains("\"Private\""));

  // READ for the stranger: root's later messages reach it, and the replay holds them all.
  owner.Step("$j.SetTrusteeAccess str:" + LocalComputerName() + "\\" + stranger_ + " 1");
  owner.Step("$j.Comment = str:shared");
  EXPECT_TRUE(WaitFor([&] {
    return Watched("stranger-watch").find("Private") != std::string::npos;
  })) << Watched("stranger-watch");
  out = stranger.Step("print $msg.ReplayLog i2:0 0 0 0");
  EXPECT_THAT(ArrayPrinted(out.out, "saObjName"), Contains("\"Private\"")) << out.out << out.err;

  for (CtlSession* session : {&owner, &stranger}) {
    EXPECT_EQ(session->Finish().first, std::optional<int>(0));
  }
}

// Sixteen connections of a stranger subscribe 1,024 times each to the message manager and never
// read. Root's watcher still receives every one of 40,000 messages (before the silent clients
// cost only themselves, each message held a notification thread for milliseconds, and the
// watcher had heard a few thousand when the wait gave up), a probe call answers meanwhile, and
// the stranger's drops are reported in the event log, with their count once its connections are
// gone.
TEST_F(EventsSafetyScenarioTest, ClientsThatDoNotReadCostOnlyThemselves) {
  const passwd* account = getpwnam(stranger_.c_str());
  ASSERT_NE(account, nullptr);
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const std::string socket_path = dir_.File("OrvexSvc.sock");
  constexpr int kSilentClients = 16;
  constexpr int kSinks = 1024;
  std::vector<std::unique_ptr<SilentClient>> silent;
  for (int i = 0; i < kSilentClients; ++i) {
    silent.push_back(std::make_unique<SilentClient>(socket_path, uid, gid, kSinks));
    ASSERT_TRUE(silent.back()->subscribed()) << "silent client " << i;
  }

  const auto open = [&] {
    auto transport = client::ConnectUnixSocket(socket_path);
    EXPECT_TRUE(transport.ok()) << transport.status().message();
    auto connection = client::Connection::Open(std::move(*transport));
    EXPECT_TRUE(connection.ok()) << connection.status().message();
    return std::move(*connection);
  };
  const std::shared_ptr<client::Connection> connection = open();
  client::CallResult created = connection->CreateInstance("OrvexSvc.OrvexMsg");
  ASSERT_EQ(created.hr, S_OK);
  const std::shared_ptr<client::RemoteObject> manager = created.object();
  std::atomic<int> heard{0};
  ASSERT_TRUE(manager
                  ->Advise([&](const client::EventCall& event) {
                    if (event.args.size() != 6) return;
                    const Bstr* name = event.args[0].GetBstr();
                    const Bstr* text = event.args[5].GetBstr();
                    if (name != nullptr && text != nullptr && name->str() == "Busy" &&
                        text->str().find("will be skipped") != std::string::npos) {
                      heard.fetch_add(1);
                    }
                  })
                  .ok());

  // Root's queue "Busy", readable by everyone, so that the stranger's sinks are its audience
  // too, and a job that another queue holds: each time Busy is asked to attach it, it logs that
  // the job is skipped.
  client::CallResult svc = connection->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
  ASSERT_EQ(svc.hr, S_OK);
  const client::OrvexSvcMgrInternalProxy services(svc.object());
  std::shared_ptr<client::RemoteObject> worker;
  ASSERT_EQ(services.CreateJob(0, &worker), S_OK);
  const client::OrvexJobProxy job(worker);
  ASSERT_EQ(job.put_Name(Bstr("Worker")), S_OK);
  ASSERT_EQ(job.put_ApplicationName(Bstr("/bin/true")), S_OK);
  ASSERT_EQ(job.put_WorkingDirectory(Bstr("/")), S_OK);
  ASSERT_EQ(job.put_Account(Bstr("root")), S_OK);
  ASSERT_EQ(job.put_Password(Bstr("unused")), S_OK);
  int32_t id = 0;
  ASSERT_EQ(job.Publish(&id), S_OK);
  const auto new_queue = [&](const char* name) {
    std::shared_ptr<client::RemoteObject> object;
    EXPECT_EQ(services.CreateJobQueue(0, &object), S_OK);
    const client::OrvexJobQueueProxy queue(object);
    EXPECT_EQ(queue.put_Name(Bstr(name)), S_OK);
    int32_t queue_id = 0;
    EXPECT_EQ(queue.Publish(&queue_id), S_OK);
    return object;
  };
  const client::OrvexJobQueueProxy holder(new_queue("Holder"));
  ASSERT_EQ(holder.AttachJob(worker), S_OK);
  const client::OrvexJobQueueProxy busy(new_queue("Busy"));
  ASSERT_EQ(busy.SetTrusteeAccess(Bstr("Everyone"), 1), S_OK);
  constexpr int kPerCall = 1000;
  HrOr<SafeArray> names = SafeArray::FromBstrs(std::vector<Bstr>(kPerCall, Bstr("Worker")));
  ASSERT_TRUE(names.ok());
  const Variant worker_names = Variant::FromArray(std::move(*names));

  // Each call logs 1,000 messages on Busy, which the message manager broadcasts to 16,385 sinks.
  constexpr int kCalls = 40;
  constexpr int kMessages = kCalls * kPerCall;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    int32_t attached = -1;
    ASSERT_EQ(busy.AttachMultipleJobs(worker_names, VARIANT_FALSE, &attached), S_OK);
    ASSERT_EQ(attached, 0);
  }
  // A probe on a connection of its own answers while the messages are still being delivered.
  {
    const auto probe_started = std::chrono::steady_clock::now();
    const std::shared_ptr<client::Connection> probe = open();
    client::CallResult probe_svc = probe->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
    ASSERT_EQ(probe_svc.hr, S_OK);
    double now = 0;
    EXPECT_EQ(client::OrvexSvcMgrInternalProxy(probe_svc.object()).GetServerTime(&now), S_OK);
    std::printf(
        "probe answered in %.3f s, %d of %d messages heard by then\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - probe_started).count(),
        heard.load(), kMessages);
  }
  // The watcher hears every message. The wait's bound is the failure bound only.
  EXPECT_TRUE(WaitFor([&] { return heard.load() >= kMessages; }, 60s))
      << heard.load() << " of " << kMessages;
  std::printf("%d of %d messages heard after %.3f s\n", heard.load(), kMessages,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(heard.load(), kMessages);

  // The silent clients' drops are theirs, reported; the rest with their count when they go.
  const std::string account_name = LocalComputerName() + "\\" + stranger_;
  EXPECT_TRUE(WaitFor([&] {
    return Events().find(account_name + ") does not read its events; events to it are dropped.") !=
           std::string::npos;
  })) << Events();
  silent.clear();
  EXPECT_TRUE(WaitFor([&] {
    return Occurrences(Events(), account_name + ") does not read its events; ") >=
               2 * kSilentClients &&
           Events().find("events to it were dropped (") != std::string::npos;
  })) << Events();
}

}  // namespace
}  // namespace orvex
