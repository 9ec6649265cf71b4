// What the console's server log pane costs on top of the server, against a daemon of its own.
//
// Writes N records (default 100,000) straight into a fresh server log, starts OrvexSvc on it and
// opens a server window for "localhost" on Qt's offscreen platform:
// - replay fill: the time from FormInit until the log list holds every record and the event
//   loop has drawn it, beside the time of the bare ReplayLog call with the same arguments;
// - live flood: the daemon runs on the scaled clock (an engine minute lasts 0.1 s) and 100
//   events that pulse every engine minute, each pulse logged, are enabled for 5 seconds: about
//   1,000 messages a second that the window receives live. Meanwhile a 1 ms timer on the GUI
//   thread measures the gaps between its ticks (the GUI thread's stalls), beside the same gaps
//   over 2 seconds without messages.
// Prints one line per figure with the ratio to its baseline; times are reported, never judged.
//
// Usage: orvex_log_view_bench [records]
// OrvexSvc is taken from ORVEX_TEST_BIN_DIR, else from the build folder that holds this
// program's folder (build/bench/orvex_log_view_bench runs build/OrvexSvc).
#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automation/bstr.h"
#include "automation/hresult.h"
#include "client/svc_mgr.h"
#include "console/log_calls.h"
#include "console/log_pane.h"
#include "console/server_window.h"
#include "daemon_process.h"
#include "log/log_flags.h"
#include "log/server_log.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvex::Failed;
using orvex::Succeeded;
using orvex::console::CallFailure;
using orvex::console::LogPane;
using orvex::console::ServerWindow;

constexpr auto kFloodLength = 5s;
// The daemon's engine minute lasts 0.1 s (ORVEX_TIME_SCALE 600), and each of the flood's events
// pulses, logging "Event Pulsed", once an engine minute: 100 events make 1,000 messages a second.
constexpr int kTimeScale = 600;
constexpr int kFloodEvents = 100;
constexpr auto kIdleLength = 2s;
// How long the window may take to catch up with the flood once the last change was made.
constexpr auto kCatchUpLimit = 10s;
constexpr auto kReplayLimit = 300s;
const QString kServer = QStringLiteral("localhost");
const QString kFloodMessage = QStringLiteral("Event Pulsed");

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What the objects of one kind log, for records that look like a server's day.
struct KindSample {
  int16_t kind;
  const char* name;
  std::vector<std::pair<int32_t, const char*>> messages;  // category, text
};

const std::vector<KindSample>& Samples() {
  static const std::vector<KindSample> samples{
      {1, "Weekdays at 02:00",
       {{orvex::kLogStatus, "Event Activated"},
        {orvex::kLogStatus, "Event Pulsed"},
        {orvex::kLogStatus, "Event Deactivated"},
        {orvex::kLogInfo, "Comment Modified."}}},
      {2, "Operator mail",
       {{orvex::kLogStatus, "Alert Activated"},
        {orvex::kLogError, "Alert mail not sent: mail.example.com refused the connection"},
        {orvex::kLogInfo, "Comment Modified."}}},
      {4, "Free space on /srv",
       {{orvex::kLogStatus, "Resource Available"},
        {orvex::kLogWarning, "Resource Unavailable: 412 MB free, 500 MB required"},
        {orvex::kLogInfo, "Object Comment Modified."}}},
      {8, "Nightly backup",
       {{orvex::kLogStatus, "Job Running"},
        {orvex::kLogStatus, "Job Success. Exit Status: 0"},
        {orvex::kLogError, "Job Failure. Exit Status: 2"},
        {orvex::kLogWarning, "Job Retry 1 of 3 after Exit Status: 75"}}},
      {16, "Month-end close",
       {{orvex::kLogStatus, "Job Queue Updated"},
        {orvex::kLogInfo, "New Event Attached."},
        {orvex::kLogStatus, "Job Queue Complete"}}},
  };
  return samples;
}

// Fills the server log of the daemon folder `dir` with `records` records of every kind, 25
// objects a kind, logged now.
bool WriteServerLog(const std::string& dir, int records) {
  orvex::ServerLog log(dir + "/data/OrvexSvrLog.Dat", dir + "/data/OrvexSvrLog.Temp");
  if (!log.ServerLogInit()) return false;
  const double now = orvex::ProcessClock().NowOle().value();
  const std::vector<KindSample>& samples = Samples();
  for (int i = 0; i < records; ++i) {
    const KindSample& sample = samples[static_cast<size_t>(i) % samples.size()];
    const int object = i / static_cast<int>(samples.size()) % 25;
    const auto& [category, text] =
        sample.messages[static_cast<size_t>(i) / samples.size() % sample.messages.size()];
    const std::string name = std::string(sample.name) + " " + std::to_string(object + 1);
    if (!log.ServerLogWrite(sample.kind, sample.kind * 100 + object + 1, category, name, now,
                            text)) {
      std::fprintf(stderr, "writing record %d failed\n", i);
      return false;
    }
  }
  return true;
}

// Registers OrvexSvc for service mode on the folders of `dir` and starts it in the foreground;
// returns once its engine runs. Its output goes to dir/daemon.out.
bool StartDaemon(const orvex::testing::TempDir& dir,
                 std::optional<orvex::testing::ChildProcess>& daemon) {
  const std::string program = orvex::testing::BuildDir() + "/OrvexSvc";
  auto env = orvex::testing::DaemonEnv(dir.path());
  std::string errors;
  if (orvex::testing::RunProgram(program, {"-Service"}, env, &errors) != 0) {
    std::fprintf(stderr, "%s -Service failed: %s\n", program.c_str(), errors.c_str());
    return false;
  }
  env["ORVEX_FOREGROUND"] = "1";
  env["ORVEX_TIME_SCALE"] = std::to_string(kTimeScale);
  orvex::testing::ChildOptions options;
  options.stdout_file = dir.File("daemon.out");
  options.stderr_file = options.stdout_file;
  daemon.emplace(program, std::vector<std::string>{}, env, options);
  const bool started = orvex::testing::WaitFor(
      [&] {
        return orvex::testing::ReadFile(dir.File("events.log")).find("Scheduling Engine started") !=
                   std::string::npos ||
               daemon->Ended();
      },
      60s) &&
      !daemon->Ended();
  if (!started) {
    std::fprintf(stderr, "OrvexSvc did not start:\n%s%s\n",
                 orvex::testing::ReadFile(dir.File("events.log")).c_str(),
                 orvex::testing::ReadFile(dir.File("daemon.out")).c_str());
  }
  return started;
}

bool StopDaemon(orvex::testing::ChildProcess& daemon) {
  if (!daemon.Signal(SIGTERM).ok()) return false;
  const std::optional<int> status = daemon.WaitExit(30s);
  if (status != 0) std::fprintf(stderr, "OrvexSvc did not end cleanly\n");
  return status == 0;
}

// The gaps between the ticks of a 1 ms timer on the GUI thread: how long the thread was kept
// from its event loop.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      gaps_.push_back(now - last_);
      last_ = now;
    });
  }

  void Start() {
    gaps_.clear();
    last_ = Clock::now();
    timer_.start();
  }
  void Stop() { timer_.stop(); }

  Clock::duration Longest() const {
    return gaps_.empty() ? Clock::duration() : *std::max_element(gaps_.begin(), gaps_.end());
  }
  Clock::duration Percentile99() const {
    if (gaps_.empty()) return {};
    std::vector<Clock::duration> sorted = gaps_;
    const size_t rank = (sorted.size() * 99 + 99) / 100 - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank),
                     sorted.end());
    return sorted[rank];
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  std::vector<Clock::duration> gaps_;
};

// Runs the GUI's events until `done` holds (checked every 20 ms) or `limit` has passed; false
// on the limit.
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done() || Clock::now() >= deadline) loop.quit();
  });
  poll.start(20);
  if (!done()) loop.exec();
  return done();
}

// Opens the server window, fills its log pane from the replay and has it drawn; the time that
// took, or nullopt (reported) on failure.
std::optional<Clock::duration> FillWindow(ServerWindow& window, int records) {
  window.resize(1280, 800);
  window.show();
  QApplication::processEvents();  // the empty window's first paint is not the replay's

  bool initialized = false;
  bool refreshed = false;
  CallFailure failure;
  const QObject scope;  // ends the connections below with this function
  QObject::connect(&window, &ServerWindow::Initialized, &scope, [&](bool ok) {
    initialized = true;
    if (!ok) {
      failure = window.failure();
      return;
    }
    QObject::connect(window.log_pane(), &LogPane::Refreshed, &scope,
                     [&](const CallFailure& result) {
                       refreshed = true;
                       failure = result;
                     });
  });
  const Clock::time_point started = Clock::now();
  window.FormInit();
  const bool ended = PumpUntil(
      [&] { return refreshed || (initialized && Failed(failure.hr)); }, kReplayLimit);
  QApplication::processEvents();  // lays out and draws the filled list
  const Clock::duration took = Clock::now() - started;
  if (!ended || Failed(failure.hr)) {
    std::fprintf(stderr, "the replay did not fill the window: %s\n", failure.text.c_str());
    return std::nullopt;
  }
  const int rows = window.log_pane()->model()->rowCount();
  if (rows < records) {
    std::fprintf(stderr, "the log list holds %d rows, expected %d\n", rows, records);
    return std::nullopt;
  }
  return took;
}

// The time of the message manager's ReplayLog alone, called as the window calls it.
std::optional<Clock::duration> TimeBareReplay(const orvex::client::OrvexSvcMgr& mgr,
                                              const orvex::console::LogFilters& filters,
                                              int records) {
  std::shared_ptr<orvex::client::RemoteObject> message_mgr;
  if (Failed(mgr.GetMessageManager(&message_mgr))) return std::nullopt;
  const Clock::time_point started = Clock::now();
  const orvex::HrOr<std::vector<orvex::console::LogRecord>> replayed =
      orvex::console::ReplayServerLog(*message_mgr, filters);
  const Clock::duration took = Clock::now() - started;
  if (!replayed.ok() || static_cast<int>(replayed->size()) < records) {
    std::fprintf(stderr, "the bare replay failed or came back short\n");
    return std::nullopt;
  }
  return took;
}

// Events that pulse every engine minute and log each pulse to the server log, published
// disabled; nullopt (reported) on a failure.
std::optional<std::vector<std::shared_ptr<orvex::client::RemoteObject>>> PublishFloodEvents(
    const orvex::client::OrvexSvcMgr& mgr) {
  double now = 0;
  if (Failed(mgr.GetServerTime(&now))) return std::nullopt;
  std::vector<std::shared_ptr<orvex::client::RemoteObject>> events;
  for (int i = 0; i < kFloodEvents; ++i) {
    std::shared_ptr<orvex::client::RemoteObject> event;
    if (Failed(mgr.CreateEvent(0, &event))) return std::nullopt;
    const std::pair<const char*, orvex::Variant> puts[] = {
        {"Name", orvex::Variant::FromBstr(orvex::Bstr("Flood " + std::to_string(i)))},
        {"Type", orvex::Variant::FromI2(2)},  // daily
        {"StartTime", orvex::Variant::FromDate(now)},
        {"BeginDate", orvex::Variant::FromDate(now)},
        {"MinuteActiveDuration", orvex::Variant::FromI4(1440)},
        {"MinutePulseInterval", orvex::Variant::FromI4(1)},
    };
    for (const auto& [property, value] : puts) {
      if (Failed(event->Invoke(property, orvex::MemberKind::kPropertyPut, {value}).hr)) {
        std::fprintf(stderr, "cannot set %s of a flood event\n", property);
        return std::nullopt;
      }
    }
    if (Failed(event->Invoke("Publish", orvex::MemberKind::kMethod, {}).hr)) return std::nullopt;
    events.push_back(std::move(event));
  }
  return events;
}

// Sets the Flags of every event: 0x9 (enabled, pulses logged) starts the flood, 0 ends it.
bool SetFlags(const std::vector<std::shared_ptr<orvex::client::RemoteObject>>& events,
              int32_t flags) {
  for (const auto& event : events) {
    if (Failed(event->Invoke("Flags", orvex::MemberKind::kPropertyPut,
                             {orvex::Variant::FromI4(flags)})
                   .hr)) {
      return false;
    }
  }
  return true;
}

// SetFlags on a thread of its own while the GUI thread goes on, so that the switching itself (a
// hundred calls that each wait for a save) is not counted as a stall of the window.
bool SwitchFlood(const std::vector<std::shared_ptr<orvex::client::RemoteObject>>& events,
                 int32_t flags) {
  std::atomic<bool> done{false};
  bool switched = false;
  std::thread worker([&] {
    switched = SetFlags(events, flags);
    done = true;
  });
  PumpUntil([&] { return done.load(); }, 120s);
  worker.join();
  return switched;
}

// The rows from `first` on that the flood's pulses added.
int FloodRows(const LogPane& pane, int first) {
  int count = 0;
  for (int row = first; row < pane.model()->rowCount(); ++row) {
    if (pane.model()->Record(row).message == kFloodMessage) ++count;
  }
  return count;
}

struct Flood {
  int rows = 0;
  Clock::duration length{};  // from enabling the events to disabling them
};

// Enables the events for kFloodLength while `meter` watches the GUI thread, then disables them
// and lets the window take what is on its way.
std::optional<Flood> RunFlood(const std::vector<std::shared_ptr<orvex::client::RemoteObject>>& events,
                              const LogPane& pane, StallMeter& meter) {
  const int first_row = pane.model()->rowCount();
  meter.Start();
  const Clock::time_point start = Clock::now();
  if (!SwitchFlood(events, 0x9)) return std::nullopt;
  PumpUntil([] { return false; }, kFloodLength);
  if (!SwitchFlood(events, 0)) return std::nullopt;
  Flood flood;
  flood.length = Clock::now() - start;
  int rows = -1;
  PumpUntil(
      [&] {
        const int now = FloodRows(pane, first_row);
        const bool settled = now == rows;
        rows = now;
        return settled;
      },
      kCatchUpLimit);
  meter.Stop();
  flood.rows = FloodRows(pane, first_row);
  return flood;
}

// One figure beside its baseline: "longest stall  flood  12.31 ms   idle  1.20 ms   ratio 10.26".
void PrintRatio(const char* what, const char* name, double value, const char* base_name,
                double base, const char* unit) {
  std::printf("%-14s %-7s %9.3f %-2s   %-12s %9.3f %-2s   ratio %.2f\n", what, name, value, unit,
              base_name, base, unit, value / base);
}

// The measurements against the running daemon; false (reported) on a failure.
bool Measure(int records) {
  ServerWindow window(kServer);
  const std::optional<Clock::duration> fill = FillWindow(window, records);
  if (!fill) return false;

  orvex::client::OrvexSvcMgr mgr;
  if (Failed(mgr.SetTargetComputer(orvex::Bstr(kServer.toStdString())))) {
    std::fprintf(stderr, "cannot reach the server\n");
    return false;
  }
  const std::optional<Clock::duration> bare =
      TimeBareReplay(mgr, window.log_pane()->filters(), records);
  if (!bare) return false;
  PrintRatio("replay fill", "window", Seconds(*fill), "bare replay", Seconds(*bare), "s");

  StallMeter meter;
  meter.Start();
  PumpUntil([] { return false; }, kIdleLength);
  meter.Stop();
  const Clock::duration idle_longest = meter.Longest();
  const Clock::duration idle_p99 = meter.Percentile99();

  const auto events = PublishFloodEvents(mgr);
  if (!events) {
    std::fprintf(stderr, "cannot publish the flood's events\n");
    return false;
  }
  const std::optional<Flood> flood = RunFlood(*events, *window.log_pane(), meter);
  if (!flood) {
    std::fprintf(stderr, "cannot switch the flood's events\n");
    return false;
  }
  std::printf("live flood     %d events pulsing for %.2f s: %d messages listed (%.0f/s)\n",
              kFloodEvents, Seconds(flood->length), flood->rows,
              flood->rows / Seconds(flood->length));
  PrintRatio("longest stall", "flood", Millis(meter.Longest()), "idle", Millis(idle_longest), "ms");
  PrintRatio("99th pct gap", "flood", Millis(meter.Percentile99()), "idle", Millis(idle_p99),
             "ms");
  return flood->rows > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (records <= 0) {
    std::fprintf(stderr,
                 "usage: %s [records]\n(OrvexSvc from ORVEX_TEST_BIN_DIR, else from the folder "
                 "above this program's)\n",
                 argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const orvex::testing::TempDir settings;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromStdString(settings.path()));

  // Declared before the daemon: removed after it has ended.
  const orvex::testing::TempDir dir;
  std::optional<orvex::testing::ChildProcess> daemon;
  if (!orvex::testing::PrepareDaemonFolders(dir.path()).ok() ||
      !WriteServerLog(dir.path(), records)) {
    std::fprintf(stderr, "cannot prepare the daemon's folders in %s\n", dir.path().c_str());
    return 1;
  }
  std::printf("%d records, %.1f MB server log\n", records,
              std::filesystem::file_size(dir.File("data/OrvexSvrLog.Dat")) / 1e6);
  if (!StartDaemon(dir, daemon)) return 1;
  const orvex::testing::ScopedEnv socket("ORVEX_SOCKET", dir.File("OrvexSvc.sock"));

  const bool measured = Measure(records);
  const bool stopped = StopDaemon(*daemon);
  return measured && stopped ? 0 : 1;
}
