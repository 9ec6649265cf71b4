// The daemon's lifetime as an operator sees it: registration, service mode with the engine
// ticking on a fast clock, proxy mode, control requests and a start-up failure.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "daemon_process.h"
#include "platform/registry.h"
#include "platform/unix_socket.h"
#include "service/configuration.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::BuildDir;
using testing::ChildProcess;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WaitFor;

// Receives the daemon's service-manager notifications.
class NotifyListener {
 public:
  // A bind failure is recorded as a non-fatal test failure, so the test goes on and fd_ is simply
  // left unset.
  explicit NotifyListener(std::string path) : path_(std::move(path)) {
    Result<UniqueFd> fd = BindUnixDatagramSocket(path_);
    EXPECT_TRUE(fd.ok()) << fd.status().message();
    if (fd.ok()) fd_ = std::move(*fd);
  }
  const std::string& path() const { return path_; }

  // Waits until a message containing `what` arrives; keeps every message seen.
  bool WaitFor(const std::string& what, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so all the polls and receives share one budget instead of each
    // getting the full timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The saved text is checked before anything new is received, so a message that came in
      // during an earlier wait for another string is still found; this is how STOPPING=1 can
      // follow READY=1 on the same listener.
      if (received_.find(what) != std::string::npos) return true;
      // Recomputed on each pass; duration_cast truncates, so less than a millisecond left counts
      // as zero and ends the wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_.get(), POLLIN, 0};
      // A poll timeout or error goes back to the top, where the deadline check ends the loop.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
      // A newline goes after each datagram so that the texts of two datagrams never join into a
      // false match; a datagram longer than 4096 bytes keeps only its first 4096.
      if (n > 0) received_.append(buf, static_cast<size_t>(n)).append("\n");
    }
  }

 private:
  std::string path_;
  UniqueFd fd_;
  std::string received_;
};

// Each test gets a fresh folder prepared for the daemon. Svc runs the registration keywords, Ctl
// runs the client against the running daemon, and Events rereads the log file that the daemon
// writes into that folder.
class ServiceLifecycleTest : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test before its body when the folders cannot be prepared.
  void SetUp() override { ASSERT_TRUE(testing::PrepareDaemonFolders(dir_.path()).ok()); }

  std::map<std::string, std::string> Env() const { return testing::DaemonEnv(dir_.path()); }
  // Returns the exit status of one OrvexSvc run with a single keyword such as "-Service" or
  // "/proxy", in this test's environment.
  int Svc(const std::string& keyword, std::string* errors = nullptr) {
    return RunProgram(svc_, {keyword}, Env(), errors);
  }
  std::string Events() const { return ReadFile(dir_.File("events.log")); }
  // Runs orvexctl against the daemon's socket; returns its standard output.
  std::string Ctl(const std::vector<std::string>& args, std::string* errors,
                  int* status = nullptr) const {
    // The shell redirects orvexctl's standard output into this file because RunProgram hands back
    // only the status and the error text; each call overwrites the file, so the returned text is
    // this call's output alone.
    const std::string out_file = dir_.File("orvexctl.out");
    // "$0" is orvexctl's path and "$@" its arguments; exec replaces the shell, so the status seen
    // is orvexctl's own.
    std::vector<std::string> full = {"-c", "exec \"$0\" \"$@\" >" + out_file,
                                     BuildDir() + "/orvexctl"};
    full.insert(full.end(), args.begin(), args.end());
    // `errors` must not be null; it is cleared before every call.
    errors->clear();
    const int rc = RunProgram("/bin/sh", full, Env(), errors);
    if (status != nullptr) *status = rc;
    return ReadFile(out_file);
  }
  bool EventsContain(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
    return WaitFor([&] { return Events().find(text) != std::string::npos; }, timeout);
  }
  // Waits until the text has been reported `n` times in all (only a start reports the
  // configuration; registration commands read it quietly).
  bool EventsContainTimes(const std::string& text, int n) const {
    // The condition rereads the whole log on each poll, so it sees lines that the daemon appends
    // while the test waits.
    return WaitFor(
        [&] {
          const std::string events = Events();
          int count = 0;
          // The search resumes one character past the previous hit, so overlapping occurrences are
          // counted too.
          for (size_t p = events.find(text); p != std::string::npos; p = events.find(text, p + 1)) {
            ++count;
          }
          return count >= n;
        },
        10s);
  }

  // Removed with everything in it after each test, so sockets, logs and registry hives never carry
  // over between tests.
  TempDir dir_;
  const std::string svc_ = BuildDir() + "/OrvexSvc";
};

// The daemon runs in the foreground with a notify socket and a fast clock. The test checks its
// readiness, its start-up warnings, its server log, the purge, two client calls and a clean stop.
TEST_F(ServiceLifecycleTest, ServiceModeRunsTheEngineAndStopsOnSigterm) {
  ASSERT_EQ(Svc("-Service"), 0);
  // An old capture file: the purge on the second engine minute must remove it.
  const std::string old_capture = dir_.File("temp/200001010000-1.orvxlog");
  ASSERT_TRUE(testing::WriteFile(old_capture, "old output"));
  // With flags 0, utimensat sets the access time from the first entry and the modification time
  // from the second; both are set far back so that the file counts as old.
  timespec old_times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, old_capture.c_str(), old_times, 0), 0);

  NotifyListener notify(dir_.File("notify.sock"));
  auto env = Env();
  env["ORVEX_FOREGROUND"] = "1";
  // At scale 600, the second engine minute comes about 0.2 s after the start.
  env["ORVEX_TIME_SCALE"] = "600";  // one engine minute every 0.1 s
  env["NOTIFY_SOCKET"] = notify.path();
  ChildProcess daemon(svc_, {}, env);

  // The events log is printed on failure to show how far the start got.
  ASSERT_TRUE(notify.WaitFor("READY=1", 15s)) << Events();
  EXPECT_THAT(Events(), ::testing::HasSubstr("OrvexSvc Info: Scheduling Engine started\n"));
  EXPECT_THAT(Events(), ::testing::HasSubstr(
                            "OrvexSvc Warning: 'SMTPServer' Registry Value not present.  SMTP "
                            "Alerts are disabled."));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("data/OrvexSvrLog.Dat")));
  // Polled rather than checked once because the purge runs on a later engine tick, not at
  // start-up.
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(old_capture); }, 10s))
      << "the purge did not run";

  // Clients reach the service manager over the socket.
  std::string errors;
  std::string out = Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetVersion"}, &errors);
  EXPECT_THAT(out, ::testing::HasSubstr("pVersion = 1.04 (VT_R8)")) << errors;
  out = Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetServerStatistics"}, &errors);
  EXPECT_THAT(out, ::testing::HasSubstr("pUpDateTime = ")) << errors;
  EXPECT_THAT(out, ::testing::HasSubstr("lTotalSvrAlerts = 0 (VT_I4)")) << errors;

  EXPECT_TRUE(daemon.Signal(SIGTERM).ok());
  EXPECT_EQ(daemon.WaitExit(15s), std::optional<int>(0));
  // Only 1 s here: the daemon has already exited, so its last datagram is already waiting on the
  // socket.
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", 1s));
  EXPECT_THAT(Events(), ::testing::HasSubstr("OrvexSvc Info: Service stop requested\n"));
}

// The first run finds no object store and a script publishes an event and a job queue. The store
// is inspected with the dump tool, and a second run must load both objects and their attachment
// back.
TEST_F(ServiceLifecycleTest, PublishedObjectsSurviveARestart) {
  ASSERT_EQ(Svc("-Service"), 0);
  auto env = Env();
  env["ORVEX_FOREGROUND"] = "1";
  const std::string store = dir_.File("data/OrvexSvc.Dat");
  {
    // The inner scope ends this daemon before the store is dumped and a second daemon starts.
    ChildProcess daemon(svc_, {}, env);
    ASSERT_TRUE(EventsContain("Scheduling Engine started"));
    EXPECT_THAT(Events(), ::testing::HasSubstr(
                              "OrvexSvc Warning: SaveLoadData : Unable to find Object Store.  "
                              "Error description: SaveLoadData : The file could not be located."));
    // The script publishes one event and one job queue and then attaches the event to the queue.
    ASSERT_TRUE(testing::WriteFile(dir_.File("publish.orvex"),
                                   "$m = new OrvexSvc.OrvexSvcMgrInternal\n"
                                   "$e = $m.CreateEvent 0\n"
                                   "$e.Name = str:Boot\n"
                                   "$e.Type = i2:6\n"
                                   "$e.Publish\n"
                                   "$q = $m.CreateJobQueue 0\n"
                                   "$q.Name = str:Nightly\n"
                                   "$q.Publish\n"
                                   "$q.AttachEvent $e\n"));
    std::string errors;
    int status = 0;
    // The output is discarded; only the status matters.
    Ctl({"script", dir_.File("publish.orvex")}, &errors, &status);
    ASSERT_EQ(status, 0) << errors;
    // Saved at once, by the changes themselves.
    EXPECT_EQ(std::filesystem::status(store).permissions(), std::filesystem::perms(0600));
    EXPECT_TRUE(daemon.Signal(SIGTERM).ok());
    ASSERT_EQ(daemon.WaitExit(15s), std::optional<int>(0));
  }
  std::string errors;
  std::string dump;
  {
    const std::string out_file = dir_.File("dump.out");
    EXPECT_EQ(RunProgram("/bin/sh",
                         {"-c", "exec \"$0\" \"$@\" >" + out_file, BuildDir() + "/orvex-store-dump",
                          store},
                         Env(), &errors),
              0)
        << errors;
    dump = ReadFile(out_file);
  }
  EXPECT_THAT(dump, ::testing::HasSubstr("  event 1 \"Boot\", record version 1.04\n"));
  EXPECT_THAT(dump, ::testing::HasSubstr("  job queue 1 \"Nightly\", record version 1.04\n"));
  EXPECT_THAT(dump, ::testing::HasSubstr("    attached events: 1: 0\n"));

  ChildProcess restarted(svc_, {}, env);
  // Two: the first run's line is still in the same events log, so one occurrence would match at
  // once.
  ASSERT_TRUE(EventsContainTimes("Scheduling Engine started", 2));
  const std::string stats =
      Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetServerStatistics"}, &errors);
  EXPECT_THAT(stats, ::testing::HasSubstr("lTotalSvrEvents = 1 (VT_I4)")) << errors;
  ASSERT_TRUE(testing::WriteFile(dir_.File("read.orvex"),
                                 "$m = new OrvexSvc.OrvexSvcMgrInternal\n"
                                 "$q = $m.GetJobQueueFromName str:Nightly\n"
                                 "print $q.GetEventNames\n"));
  // Looking the queue up by name and printing its event names shows that the attachment was
  // reloaded, not just the counts.
  const std::string names = Ctl({"script", dir_.File("read.orvex")}, &errors);
  EXPECT_THAT(names, ::testing::HasSubstr("Boot")) << errors;
  EXPECT_TRUE(restarted.Signal(SIGTERM).ok());
  EXPECT_EQ(restarted.WaitExit(15s), std::optional<int>(0));
}

// Started without ORVEX_FOREGROUND or NOTIFY_SOCKET, the daemon still opens its socket but starts
// no engine and refuses each call.
TEST_F(ServiceLifecycleTest, StartFromAShellRunsInProxyModeWithoutTheEngine) {
  ASSERT_EQ(Svc("-Service"), 0);
  ChildProcess daemon(svc_, {}, Env());  // no service manager in the environment
  // The daemon has read its configuration (after its control handler was installed).
  ASSERT_TRUE(EventsContainTimes("'SMTPServer' Registry Value not present.", 1));
  // The socket appearing shows that the proxy serves clients even without the engine.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.File("OrvexSvc.sock")); }, 10s));
  EXPECT_THAT(Events(), ::testing::Not(::testing::HasSubstr("Scheduling Engine started")));
  // No server log is created when the engine does not start.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("data/OrvexSvrLog.Dat")));
  // Every call is refused with the 'Proxy' text.
  std::string errors;
  int status = 0;
  Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetVersion"}, &errors, &status);
  EXPECT_NE(status, 0);
  EXPECT_THAT(errors, ::testing::HasSubstr("E_ACCESSDENIED (0x80070005)"));
  EXPECT_THAT(errors, ::testing::HasSubstr("running in 'Proxy' mode"));
  EXPECT_TRUE(daemon.Signal(SIGTERM).ok());
  EXPECT_EQ(daemon.WaitExit(10s), std::optional<int>(0));
}

// "/proxy" after "-Service" turns the engine off even when ORVEX_FOREGROUND is set.
TEST_F(ServiceLifecycleTest, ProxyRegistrationTurnsServiceModeOff) {
  ASSERT_EQ(Svc("-Service"), 0);
  ASSERT_EQ(Svc("/proxy"), 0);
  auto env = Env();
  env["ORVEX_FOREGROUND"] = "1";
  ChildProcess daemon(svc_, {}, env);
  ASSERT_TRUE(EventsContainTimes("'SMTPServer' Registry Value not present.", 1));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.File("OrvexSvc.sock")); }, 10s));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("data/OrvexSvrLog.Dat")));
  // SIGINT, like SIGTERM, ends the daemon with status 0.
  EXPECT_TRUE(daemon.Signal(SIGINT).ok());
  EXPECT_EQ(daemon.WaitExit(10s), std::optional<int>(0));
  // Checked after the exit, so a late engine start could not slip past the check.
  EXPECT_THAT(Events(), ::testing::Not(::testing::HasSubstr("Scheduling Engine started")));
}

TEST_F(ServiceLifecycleTest, UnknownControlRequestsAreReportedAndIgnored) {
  ASSERT_EQ(Svc("-Service"), 0);
  auto env = Env();
  env["ORVEX_FOREGROUND"] = "1";
  ChildProcess daemon(svc_, {}, env);
  ASSERT_TRUE(EventsContain("Scheduling Engine started"));
  // Both signals are sent back to back; the warning waited for below comes from SIGUSR1.
  EXPECT_TRUE(daemon.Signal(SIGHUP).ok());
  EXPECT_TRUE(daemon.Signal(SIGUSR1).ok());
  // SIGHUP asks for the status (nothing to report); SIGUSR1 is no request the service knows.
  ASSERT_TRUE(EventsContain("OrvexSvc Warning: Bad service request : LINE "));
  // The requests were handled; the daemon still answers and has not begun to stop.
  std::string errors;
  EXPECT_THAT(Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetVersion"}, &errors),
              ::testing::HasSubstr("pVersion = 1.04 (VT_R8)"))
      << errors;
  EXPECT_FALSE(daemon.Ended());
  EXPECT_THAT(Events(), ::testing::Not(::testing::HasSubstr("Service stop requested")));
  EXPECT_TRUE(daemon.Signal(SIGTERM).ok());
  EXPECT_EQ(daemon.WaitExit(15s), std::optional<int>(0));
}

// The object store is pointed below a regular file, so the folder cannot be created and the start
// must end with status 1 instead of running on.
TEST_F(ServiceLifecycleTest, ServerLogThatCannotBeCreatedStopsTheStart) {
  ASSERT_EQ(Svc("-Service"), 0);
  ASSERT_TRUE(testing::WriteFile(dir_.File("plainfile"), "x"));
  // This opens the same hive files under the test folder that the daemon reads.
  Registry registry(dir_.File("registry"));
  ASSERT_TRUE(
      registry.SetValue(kServiceKey, "ObjectStore", RegValue::Sz(dir_.File("plainfile/data")))
          .ok());
  auto env = Env();
  env["ORVEX_FOREGROUND"] = "1";
  ChildProcess daemon(svc_, {}, env);
  EXPECT_EQ(daemon.WaitExit(15s), std::optional<int>(1));
  EXPECT_THAT(Events(), ::testing::HasSubstr("ServerLogInit : Unable to create ServerLog.  "
                                             "Error description: "));
  // The stop line is logged even though the start never completed.
  EXPECT_THAT(Events(), ::testing::HasSubstr("OrvexSvc Info: Service stop requested\n"));
  EXPECT_THAT(Events(), ::testing::Not(::testing::HasSubstr("Scheduling Engine started")));
}

// "-Service" writes a unit file; "-Unreg" must remove it and the class registration from the
// registry.
TEST_F(ServiceLifecycleTest, RegistrationCommands) {
  ASSERT_EQ(Svc("-Service"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("units/OrvexSvc.service")));
  ASSERT_EQ(Svc("-Unreg"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("units/OrvexSvc.service")));
  const std::string hive = ReadFile(dir_.File("registry/HKEY_CLASSES_ROOT.reg"));
  EXPECT_EQ(hive.find("LocalService"), std::string::npos);
}

}  // namespace
}  // namespace orvex
