/*
 * Tests the event log from the record formatter outward. It covers how FormatEventRecord picks the
 * type, event ID, prefix and source suffix for each level, and how DefaultEventLogFile reads the
 * environment. It also covers how ReportEvent fans out to an added capture sink and the local
 * file, and EventLogFileSink's layout, folder creation, concurrency and silent failure. The remote
 * syslog sink is checked against a loopback UDP receiver. A global environment, registered during
 * static initialization, points ORVEX_EVENTLOG_FILE into a temporary folder before the first
 * report, so one shared file collects every test's reports and checks search it rather than
 * compare it whole.
 */
#include "event_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event_capture.h"
#include "event_sinks.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::EventCapture;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// The standard sinks are made on the first report of the process and read
// ORVEX_EVENTLOG_FILE then: point it into a temporary folder before any test runs, so that no
// report of these tests reaches the real state folder.
class EventLogFileEnvironment : public ::testing::Environment {
 public:
  // The folder is made before the variable is set, so the path it names has a folder ready; the
  // file itself appears on the first report.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    env_.emplace("ORVEX_EVENTLOG_FILE", dir_->File("events.log"));
  }
  // Restores the variable before the folder goes, the reverse of SetUp's order.
  void TearDown() override {
    env_.reset();
    dir_.reset();
  }
  // Reads the whole shared log as it stands, with lines from every test run so far in this
  // process, so callers look for substrings instead of comparing it.
  static std::string File() { return ReadFile(instance->dir_->File("events.log")); }

  // Set once from the pointer AddGlobalTestEnvironment returns; File() relies on it and on SetUp
  // having run.
  static EventLogFileEnvironment* instance;

 private:
  std::unique_ptr<TempDir> dir_;
  std::optional<ScopedEnv> env_;
};

// A namespace-scope initializer runs before main, so this environment is registered and its SetUp
// runs before the first test, hence before the first report.
EventLogFileEnvironment* EventLogFileEnvironment::instance = static_cast<EventLogFileEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new EventLogFileEnvironment));

// Splits on newlines with getline; a final newline adds no empty element, so a file of two
// complete lines yields two strings.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Levels 1 to 4 select Information, Warning, Error and Error, with IDs 0x40000003, 0x80000002,
// 0xC0000001 and 0xC0000001. Every other level listed falls back to Information, and level 9
// yields no record at all.
TEST(FormatEventRecordTest, LevelsChooseTypeEventIdAndPrefix) {
  const struct {
    uint32_t level;
    EventType type;
    uint32_t event_id;
    const char* message;
  } cases[] = {
      {1, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
      {2, EventType::kWarning, 0x80000002, "OrvexSvc Warning: text"},
      {3, EventType::kError, 0xC0000001, "OrvexSvc Error: text"},
      {4, EventType::kError, 0xC0000001, "OrvexSvc Error: text"},
      // Any other level reports as Information.
      {0, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
      {5, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
      {8, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
      {10, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
      {22, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
      {24, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
      {0xFFFFFFFF, EventType::kInformation, 0x40000003, "OrvexSvc Info: text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const auto r = FormatEventRecord(c.level, "text", nullptr, 0, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->type, c.type);
    EXPECT_EQ(r->event_id, c.event_id);
    EXPECT_EQ(r->insertion, "text");
    EXPECT_EQ(r->message, c.message);
  }
  // Level 9 gives nullopt even with a file and line supplied, so no sink ever sees such a report.
  EXPECT_FALSE(FormatEventRecord(9, "debug", "OrvexSvc", 10, 0).has_value());
}

TEST(FormatEventRecordTest, SourcePositionFollowsTheTextUnlessTheLineIsZero) {
  const struct {
    const char* file;
    int line;
    const char* insertion;
  } cases[] = {
      {"OrvexThreadProcs", 1234, "Service stop requested : LINE 1234 in OrvexThreadProcs"},
      {"OrvexSvc", 0, "Service stop requested"},  // no suffix, though a file is given
      {nullptr, 0, "Service stop requested"},
      {nullptr, 7, "Service stop requested : LINE 7 in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insertion);
    const auto r = FormatEventRecord(kReportWarning, "Service stop requested", c.file, c.line, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->insertion, c.insertion);
    EXPECT_EQ(r->message, std::string("OrvexSvc Warning: ") + c.insertion);
    EXPECT_EQ(r->source_line, c.line);
    EXPECT_EQ(r->source_file, c.line != 0 && c.file ? c.file : "");
  }
}

TEST(FormatEventRecordTest, SystemErrorReportsTheSystemTextOfTheCode) {
  const auto r = FormatEventRecord(kReportSystemError, "ignored", "OrvexSvc", 55, ENOENT);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->type, EventType::kError);
  EXPECT_EQ(r->event_id, 0xC0000005u);
  EXPECT_EQ(r->insertion, std::strerror(ENOENT));
  EXPECT_EQ(r->message, std::string("OrvexSvc Error: ") + std::strerror(ENOENT));
  EXPECT_EQ(r->source_line, 0);
  EXPECT_EQ(r->source_file, "");
}

// ORVEX_EVENTLOG_FILE wins when set. Otherwise events.log goes in the first colon-separated entry
// of STATE_DIRECTORY, so "/var/lib/orvex-test:/var/lib/other" gives
// "/var/lib/orvex-test/events.log".
TEST(EventLogTest, DefaultFileFollowsTheEnvironment) {
  {
    ScopedEnv file("ORVEX_EVENTLOG_FILE", "/srv/orvex/app-events.log");
    EXPECT_EQ(DefaultEventLogFile(), "/srv/orvex/app-events.log");
  }
  // Takes ORVEX_EVENTLOG_FILE away for the rest of this test, over the global environment's
  // setting, so the STATE_DIRECTORY rule is the one reached.
  ScopedEnv file("ORVEX_EVENTLOG_FILE", std::nullopt);
  ScopedEnv state("STATE_DIRECTORY", "/var/lib/orvex-test:/var/lib/other");
  EXPECT_EQ(DefaultEventLogFile(), "/var/lib/orvex-test/events.log");
}

// A warning with a source position, a debug report and an information report go out while the
// capture is attached. An error sent after Stop may reach only the standard sinks.
TEST(EventLogTest, ReportsReachAddedSinksAndTheLocalFile) {
  EventCapture capture;
  ReportEvent(kReportWarning, "Registry value missing", "OrvexSvc", 321);
  ReportEvent(kReportDebug, "a debug report leaves no trace", "OrvexSvc", 1);
  ReportEvent(kReportInformation, "Service started");
  // From here on the capture receives nothing, while the standard sinks still do.
  capture.Stop();
  ReportEvent(kReportError, "after removal");

  const auto records = capture.records();
  // Two records, not four: the debug report is never delivered, and the last error came after
  // Stop.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "OrvexSvc Warning: Registry value missing : LINE 321 in OrvexSvc");
  EXPECT_EQ(records[0].source_file, "OrvexSvc");
  EXPECT_EQ(records[0].source_line, 321);
  EXPECT_EQ(records[1].message, "OrvexSvc Info: Service started");

  // The local file gets the same records in the layout time, type name, 0x plus eight hex digits,
  // message. It also gets the error the capture no longer saw, and never the debug text.
  const std::string file = EventLogFileEnvironment::File();
  EXPECT_NE(file.find(" Warning 0x80000002 OrvexSvc Warning: Registry value missing : LINE 321 "
                      "in OrvexSvc\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find(" Information 0x40000003 OrvexSvc Info: Service started\n"),
            std::string::npos);
  EXPECT_NE(file.find(" Error 0xC0000001 OrvexSvc Error: after removal\n"), std::string::npos);
  EXPECT_EQ(file.find("debug report"), std::string::npos);
}

// time, type, event ID, message
const std::regex kFileLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) (Error|Warning|Information) 0x[0-9A-F]{8} OrvexSvc .*)");

// The target sits two levels deep in folders that do not exist, so the first Write meets ENOENT,
// creates them and opens again.
TEST(EventLogFileSinkTest, WritesOneLinePerRecordAndCreatesTheFolder) {
  TempDir dir;
  const std::string path = dir.File("state/orvex/events.log");  // folders do not exist yet
  EventLogFileSink sink(path);
  sink.Write(*FormatEventRecord(kReportError, "first", "OrvexSvc", 12, 0));
  // The text holds a newline, a carriage-return-newline pair and a tab. Newline and carriage
  // return must come out as two-character backslash escapes, and the tab unchanged.
  sink.Write(*FormatEventRecord(kReportInformation, "two\nlines\r\nand a\ttab", nullptr, 0, 0));

  const auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, kFileLine)) << line;
  EXPECT_NE(lines[0].find(" Error 0xC0000001 OrvexSvc Error: first : LINE 12 in OrvexSvc"),
            std::string::npos);
  // The raw string holds the backslash escapes exactly as the sink writes them; the tab sits in an
  // ordinary literal, so it matches a real tab character.
  EXPECT_NE(lines[1].find(R"( Information 0x40000003 OrvexSvc Info: two\nlines\r\nand a)"
                          "\ttab"),
            std::string::npos)
      << lines[1];
}

// Four threads write 100 records each through one sink. All 400 lines must come back, each
// matching the layout and ending in the 300 x's, which fails if any two writes interleave.
TEST(EventLogFileSinkTest, ConcurrentWritersKeepLinesWhole) {
  TempDir dir;
  EventLogFileSink sink(dir.File("events.log"));
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  const std::string long_text(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The thread number leads the text so that lines from different threads differ, while the
        // fixed tail is what every line is checked against.
        sink.Write(
            *FormatEventRecord(kReportWarning, std::to_string(t) + long_text, nullptr, 0, 0));
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = Lines(ReadFile(dir.File("events.log")));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, kFileLine)) << line;
    // Comparing the last 300 characters catches a line cut short or another record spliced into
    // its end.
    ASSERT_EQ(line.substr(line.size() - long_text.size()), long_text);
  }
}

// The path runs through a regular file, so open fails with an error other than ENOENT and no
// folder is made. Write returns quietly, and the plain file must be left as it was.
TEST(EventLogFileSinkTest, UnwritableFileLosesOnlyThisCopy) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteFile(dir.File("plain-file"), "not a folder"));
  EventLogFileSink sink(dir.File("plain-file/events.log"));
  sink.Write(*FormatEventRecord(kReportError, "lost", nullptr, 0, 0));  // must not fail loudly
  EXPECT_EQ(ReadFile(dir.File("plain-file")), "not a folder");
}

// A UDP socket on the loopback interface that plays the remote syslog host.
class SyslogReceiver {
 public:
  // The zeroed address leaves port 0, so bind takes a free loopback port chosen by the kernel,
  // which getsockname reads back. On any failure the descriptor is closed and kept at -1, so ok()
  // is false and errno still tells why.
  explicit SyslogReceiver(int family) : family_(family) {
    fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_storage addr{};
    socklen_t len;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      len = sizeof *in6;
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  ~SyslogReceiver() {
    if (fd_ >= 0) close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  // IPv6 loopback is given in brackets, "[::1]:port", the form the IPv6 test hands to
  // SetEventLogDestination.
  std::string Destination() const {
    return (family_ == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port_);
  }

  // The next datagram, or nullopt when none comes within `timeout_ms`.
  std::optional<std::string> Receive(int timeout_ms) {
    // poll returns 1 only when the socket is readable; a timeout (0) and an error (-1) both give
    // nullopt.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    // 65536 bytes exceeds any UDP payload, so a datagram is never cut short.
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  int family_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

// <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID STRUCTURED-DATA MSG
const std::regex kRfc5424(
    R"(<(\d+)>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?(Z|[+-]\d\d:\d\d) [!-~]{1,255} OrvexSvc (\d+) (\d+) - (.*))");

// Each test leaves no remote destination behind, so later reports in the process are not sent
// toward a receiver that no longer exists.
class RemoteSyslogTest : public ::testing::Test {
 protected:
  void TearDown() override { SetEventLogDestination(""); }
};

TEST_F(RemoteSyslogTest, ReportsAreSentAsRfc5424Messages) {
  SyslogReceiver receiver(AF_INET);
  ASSERT_TRUE(receiver.ok()) << std::strerror(errno);
  SetEventLogDestination(receiver.Destination());

  const struct {
    uint32_t level;
    const char* text;
    int priority;  // facility daemon (3) * 8 + severity
    uint32_t event_id;
    const char* message;
  } cases[] = {
      {kReportError, "Unable to open the catalogue", 27, 0xC0000001,
       "OrvexSvc Error: Unable to open the catalogue : LINE 42 in OrvexSvc"},
      {kReportWarning, "Low on disk", 28, 0x80000002,
       "OrvexSvc Warning: Low on disk : LINE 42 in OrvexSvc"},
      {kReportInformation, "two\nlines", 30, 0x40000003,
       R"(OrvexSvc Info: two\nlines : LINE 42 in OrvexSvc)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A debug report goes first each time; had it been sent, it would be the next datagram and
    // fail the checks below.
    ReportEvent(kReportDebug, "never sent", "OrvexSvc", 42);
    ReportEvent(c.level, c.text, "OrvexSvc", 42);
    const auto datagram = receiver.Receive(5000);
    ASSERT_TRUE(datagram.has_value()) << "no syslog message arrived";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*datagram, m, kRfc5424)) << *datagram;
    // Group 1 is PRI: 27, 28 and 30 are the daemon facility 3 times 8 plus severity 3, 4 or 6.
    // Groups 4, 5 and 6 are PROCID, MSGID and MSG.
    EXPECT_EQ(m[1], std::to_string(c.priority));
    EXPECT_EQ(m[4], std::to_string(getpid()));
    // MSGID carries the event ID in decimal, so 0xC0000001 arrives as 3221225473.
    EXPECT_EQ(m[5], std::to_string(c.event_id));
    // The third case's newline arrives as a backslash followed by n, keeping the message on one
    // line.
    EXPECT_EQ(m[6], c.message);
  }
  // Receive(0) polls without waiting; any queued datagram here would be a sent debug report or a
  // duplicate.
  EXPECT_EQ(receiver.Receive(0), std::nullopt);

  // Loopback keeps the order of datagrams: the next one to arrive is the marker sent after the
  // destination came back, so nothing was sent while it was removed.
  SetEventLogDestination("");
  // Sent with no destination set, so it must not arrive ahead of the marker.
  ReportEvent(kReportError, "after the destination was removed");
  SetEventLogDestination(receiver.Destination());
  ReportEvent(kReportError, "marker");
  const auto next = receiver.Receive(5000);
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->find("OrvexSvc Error: marker"), std::string::npos) << *next;
}

// Skips rather than fails on a host without an IPv6 loopback.
TEST_F(RemoteSyslogTest, BracketedIpv6DestinationWithPort) {
  SyslogReceiver receiver(AF_INET6);
  if (!receiver.ok()) GTEST_SKIP() << "no IPv6 loopback here: " << std::strerror(errno);
  SetEventLogDestination(receiver.Destination());
  ReportEvent(kReportWarning, "over IPv6");
  const auto datagram = receiver.Receive(5000);
  ASSERT_TRUE(datagram.has_value());
  // The datagram must start with "<28>1 ": warning severity on the daemon facility, syslog version
  // 1.
  EXPECT_EQ(datagram->rfind("<28>1 ", 0), 0u) << *datagram;
  EXPECT_NE(datagram->find(" - OrvexSvc Warning: over IPv6"), std::string::npos);
}

// The capture must still receive both errors. A destination with no listener or an unresolvable
// port costs only the remote copy and does not stop the report.
TEST_F(RemoteSyslogTest, UnreachableDestinationLosesOnlyTheRemoteCopy) {
  EventCapture capture;
  // Nothing listens on the first; the second names no port that can be resolved.
  for (const char* destination : {"127.0.0.1:1", "127.0.0.1:no-such-service"}) {
    SetEventLogDestination(destination);
    ReportEvent(kReportError, destination);
  }
  ASSERT_EQ(capture.records().size(), 2u);
}

}  // namespace
}  // namespace orvex
