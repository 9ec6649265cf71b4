/*
 * Tests ServiceHost with fake parts that record each call in a Journal, so the order of start-up
 * and shut-down can be compared as a list of strings. Each test runs Run either on an async thread
 * (stopping it through HandleControl) or directly after an early stop. Afterwards it checks the
 * journal, the captured events, the socket file and the host's getters. FakeOptions makes the
 * server log or the engine fail, to drive the start-up failure paths.
 */
#include "service/service_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "event_capture.h"
#include "objects/object_lookup.h"
#include "platform/logon_testing.h"
#include "platform/process_launcher_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::EventCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WaitFor;

// What the fake parts saw, in order. Written from the host's threads.
class Journal {
 public:
  // The lock is needed because entries arrive from Run's thread and from the engine callbacks
  // while the test thread reads them.
  void Add(std::string entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so the test compares a snapshot taken under the lock.
  std::vector<std::string> entries() const {
    std::lock_guard guard(lock_);
    return entries_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
};

// Records Start, RequestStop and Join. When given a failure, Start reports that thread through
// failed and returns an error.
class FakeEngine : public ServiceEngine {
 public:
  FakeEngine(Journal& journal, Catalogue& catalogue, std::optional<Engine::ThreadName> failure)
      : journal_(journal), catalogue_(catalogue), failure_(failure) {}
  Status Start(Engine::ThreadName* failed) override {
    journal_.Add("engine start");
    if (!failure_) return Status::Ok();
    *failed = *failure_;
    return Status::Error("no thread");
  }
  void RequestStop() override { journal_.Add("engine stop requested"); }
  // Notes what was still there: the engine must be gone before the catalogue is emptied.
  void Join() override {
    journal_.Add("engine joined, jobs " + std::to_string(catalogue_.Count(ObjectKind::kJob)));
  }

 private:
  Journal& journal_;
  Catalogue& catalogue_;
  const std::optional<Engine::ThreadName> failure_;
};

// Counters that cannot be read: the engine's resource conditions would see no samples.
class FakeCounterSource : public PerfSource {
 public:
  // Every read fails with the same error.
  Result<std::string> ReadFile(std::string_view) const override { return Unreadable(); }
  Result<uint64_t> CountNumericEntries(std::string_view) const override { return Unreadable(); }
  Result<FileSystemSpace> Space(std::string_view) const override { return Unreadable(); }

 private:
  static Status Unreadable() { return Status::Error("no counters in this test"); }
};

struct FakeOptions {
  bool server_log_fails = false;
  std::optional<Engine::ThreadName> engine_fails;
};

// Each factory adds a journal entry before building its part. With server_log_fails, the log gets
// paths under a folder that does not exist, so ServerLogInit fails.
class FakeParts : public ServiceParts {
 public:
  FakeParts(Journal& journal, FakeOptions options) : journal_(journal), options_(options) {}
  std::unique_ptr<ServerLog> NewServerLog(const std::string& path,
                                          const std::string& scratch_path) override {
    journal_.Add("server log " + std::filesystem::path(path).filename().string());
    if (options_.server_log_fails) {
      return std::make_unique<ServerLog>("/nonexistent-orvex/log", "/nonexistent-orvex/scratch");
    }
    return std::make_unique<ServerLog>(path, scratch_path);
  }
  std::shared_ptr<const PerfSource> NewCounterSource() override {
    journal_.Add("counter source");
    return std::make_shared<FakeCounterSource>();
  }
  std::unique_ptr<ServiceEngine> NewEngine(Catalogue& catalogue, const Clock&, Engine::PurgeTask,
                                           Engine::SampleTask) override {
    journal_.Add("engine made");
    return std::make_unique<FakeEngine>(journal_, catalogue, options_.engine_fails);
  }
  std::unique_ptr<ProcessLauncher> NewProcessLauncher(const Clock& clock) override {
    journal_.Add("process launcher");
    return std::make_unique<FakeProcessLauncher>(clock);
  }
  std::unique_ptr<Logon> NewLogon() override {
    journal_.Add("logon");
    return std::make_unique<FakeLogon>();
  }

 private:
  Journal& journal_;
  const FakeOptions options_;
};

class ServiceHostTest : public ::testing::Test {
 protected:
  // Creates the data and temp folders and points ObjectStore and TemporaryStore at them, so the
  // store and log files land inside the test folder.
  void SetUp() override {
    for (const char* sub : {"data", "temp"}) {
      ASSERT_TRUE(std::filesystem::create_directory(dir_.File(sub)));
    }
    ASSERT_TRUE(
        registry_.SetValue(kServiceKey, "ObjectStore", RegValue::Sz(dir_.File("data"))).ok());
    ASSERT_TRUE(
        registry_.SetValue(kServiceKey, "TemporaryStore", RegValue::Sz(dir_.File("temp"))).ok());
  }

  std::unique_ptr<ServiceHost> MakeHost(ServiceHost::Mode mode, FakeOptions options = {}) {
    return std::make_unique<ServiceHost>(registry_, clock_, mode,
                                         std::make_unique<FakeParts>(journal_, options));
  }
  bool SocketExists() const { return std::filesystem::exists(dir_.File("svc.sock")); }

  TempDir dir_;
  // ORVEX_SOCKET puts the server socket in the temporary folder, where SocketExists looks for it.
  ScopedEnv socket_{"ORVEX_SOCKET", dir_.File("svc.sock")};
  Registry registry_{dir_.File("registry")};
  // The fixed manual clock keeps every time-dependent value the same from run to run.
  ManualClock clock_{TimePoint(std::chrono::hours(24 * 365 * 50))};
  Journal journal_;
  EventCapture events_;
};

TEST_F(ServiceHostTest, ServiceModeStartsThePartsInOrderAndShutsDownEngineFirst) {
  auto host = MakeHost(ServiceHost::Mode::kService);
  Journal progress;
  host->set_progress([&](const std::string& line) { progress.Add(line); });
  // Run blocks until a stop, so it runs on another thread while the test polls the state.
  auto run = std::async(std::launch::async, [&] { return host->Run(); });
  ASSERT_TRUE(WaitFor([&] { return host->state() == ServiceState::kRunning; }));
  // These first six entries are the whole start-up, in the order Run builds the parts.
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"process launcher", "logon", "server log OrvexSvrLog.Dat",
                                      "counter source", "engine made", "engine start"}));
  EXPECT_NE(host->job_launch(), nullptr);
  EXPECT_TRUE(events_.Contains("Scheduling Engine started"));
  EXPECT_TRUE(SocketExists());
  EXPECT_NE(host->message_manager(), nullptr);
  EXPECT_NE(host->performance_query(), nullptr);
  EXPECT_TRUE(host->start_time().valid());
  // The published job must still be counted when the engine is joined.
  host->catalogue().Publish(NewObjectOfKind(*host, ObjectKind::kJob));

  host->HandleControl(kControlStop);
  ASSERT_EQ(run.get(), 0);
  // The stop request reaches the engine at once; the shut-down then joins it while the
  // catalogue is still whole, and only afterwards saves, disconnects and empties.
  const std::vector<std::string> entries = journal_.entries();
  // Entries from index 6 on cover the stop. RequestStop appears twice, once from HandleControl and
  // once from Shutdown, followed by a Join that still sees one job.
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 6, entries.end()),
            (std::vector<std::string>{"engine stop requested", "engine stop requested",
                                      "engine joined, jobs 1"}));
  EXPECT_TRUE(events_.Contains("Service stop requested"));
  EXPECT_EQ(host->catalogue().Count(ObjectKind::kJob), 0u);
  EXPECT_EQ(host->message_manager(), nullptr);
  EXPECT_EQ(host->performance_query(), nullptr);
  // The forced save writes the store file even though nothing changed.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("data/OrvexSvc.Dat")));  // the forced save
  EXPECT_TRUE(std::filesystem::exists(dir_.File("data/OrvexSvrLog.Dat")));
  EXPECT_FALSE(SocketExists());
  // What a terminal is told: where clients connect, and that the service is ready.
  EXPECT_EQ(progress.entries(),
            (std::vector<std::string>{"clients connect to " + dir_.File("svc.sock"),
                                      "ready, 0 objects loaded; stop with Ctrl-C"}));
}

TEST_F(ServiceHostTest, ProxyModeServesWithoutAnyPartOfTheEngine) {
  auto host = MakeHost(ServiceHost::Mode::kProxy);
  auto run = std::async(std::launch::async, [&] { return host->Run(); });
  // The socket file appearing is the only sign that proxy mode is ready.
  ASSERT_TRUE(WaitFor([&] { return SocketExists(); }));
  host->HandleControl(kControlStop);
  ASSERT_EQ(run.get(), 0);
  // Proxy mode builds no part at all, so the journal stays empty.
  EXPECT_TRUE(journal_.entries().empty());
  EXPECT_EQ(host->job_launch(), nullptr);
  EXPECT_EQ(host->message_manager(), nullptr);
  EXPECT_FALSE(SocketExists());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("data/OrvexSvrLog.Dat")));
}

// Every class the service registers as its own can be created, and a class it does not serve
// answers REGDB_E_CLASSNOTREG.
TEST_F(ServiceHostTest, ServesEveryClassItRegisters) {
  // Proxy mode is enough here, since the factory table is filled by the constructor.
  auto host = MakeHost(ServiceHost::Mode::kProxy);
  for (const ClassInfo& c : OrvexTypeLibrary().classes()) {
    HrOr<std::shared_ptr<AutomationObject>> made = host->CreateInstance(c);
    if (c.served_by_service) {
      ASSERT_TRUE(made.ok()) << c.prog_id;
      EXPECT_EQ((*made)->class_info().clsid, c.clsid) << c.prog_id;
    } else {
      EXPECT_EQ(made.hr(), REGDB_E_CLASSNOTREG) << c.prog_id;
    }
  }
}

TEST_F(ServiceHostTest, StartUpFailuresStopTheServiceWithTheirReport) {
  // A server-log failure ends before the counter source and before any engine exists, so no stop
  // reaches an engine. An engine failure happens after the engine exists, so StartupFailure's stop
  // request reaches it.
  const struct {
    FakeOptions options;
    std::vector<std::string> journal;
    const char* report;  // empty: the server log reports its own failure
  } cases[] = {
      {{.server_log_fails = true, .engine_fails = std::nullopt},
       {"process launcher", "logon", "server log OrvexSvrLog.Dat"},
       ""},
      {{.server_log_fails = false, .engine_fails = Engine::ThreadName::kSleep},
       {"process launcher", "logon", "server log OrvexSvrLog.Dat", "counter source", "engine made",
        "engine start", "engine stop requested"},
       "Unable to create Sleep thread"},
      {{.server_log_fails = false, .engine_fails = Engine::ThreadName::kUpdateState},
       {"process launcher", "logon", "server log OrvexSvrLog.Dat", "counter source", "engine made",
        "engine start", "engine stop requested"},
       "Unable to create UpdateState thread"},
  };
  for (const auto& c : cases) {
    Journal journal;
    EventCapture events;
    ServiceHost host(registry_, clock_, ServiceHost::Mode::kService,
                     std::make_unique<FakeParts>(journal, c.options));
    EXPECT_EQ(host.Run(), 1);
    EXPECT_EQ(journal.entries(), c.journal);
    EXPECT_TRUE(events.Contains("Service stop requested"));
    // An empty report means the server log's own report is not checked.
    if (*c.report != '\0') {
      EXPECT_TRUE(events.Contains(c.report)) << c.report;
    }
    // StartupFailure leaves the state at kStopPending, never kRunning.
    EXPECT_NE(host.state(), ServiceState::kRunning);
  }
}

// The stop arrives before Run, so quit_ is already set. Run builds parts up to the counter source,
// then returns 0 at the check before the engine is made.
TEST_F(ServiceHostTest, AStopBeforeTheEngineExistsEndsTheStartQuietly) {
  auto host = MakeHost(ServiceHost::Mode::kService);
  host->HandleControl(kControlStop);
  EXPECT_EQ(host->Run(), 0);
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"process launcher", "logon", "server log OrvexSvrLog.Dat",
                                      "counter source"}));
  EXPECT_FALSE(events_.Contains("Scheduling Engine started"));
}

TEST_F(ServiceHostTest, ControlCodesOtherThanStopChangeNothing) {
  auto host = MakeHost(ServiceHost::Mode::kService);
  for (uint32_t code : {kControlPause, kControlContinue, kControlInterrogate, kControlShutdown}) {
    host->HandleControl(code);
  }
  // Known codes other than stop report nothing. SIGUSR1 maps to an unknown code, which logs a
  // warning and leaves the state at kStopped.
  EXPECT_TRUE(events_.records().empty());
  host->HandleControl(ControlCodeForSignal(SIGUSR1));
  EXPECT_TRUE(events_.Contains("Bad service request"));
  EXPECT_EQ(host->state(), ServiceState::kStopped);
  EXPECT_EQ(ControlCodeForSignal(SIGTERM), kControlStop);
  EXPECT_EQ(ControlCodeForSignal(SIGINT), kControlStop);
  EXPECT_EQ(ControlCodeForSignal(SIGHUP), kControlInterrogate);
}

}  // namespace
}  // namespace orvex
