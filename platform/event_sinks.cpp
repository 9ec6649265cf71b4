/*
 * Implements the event-log sinks: each sink's Write formats an event record for one target. The
 * system-log sink tries the systemd journal when built with it and journald's socket exists, and
 * otherwise uses syslog(3). The file sink appends one line per record, and the remote sink sends
 * one RFC 5424 datagram per record over UDP. OneLine and LocalTimestamp give the text forms one
 * record per line and a common time layout, and a record that cannot be delivered is dropped
 * without an error.
 */
#include "event_sinks.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/net_address.h"
#include "platform/unique_fd.h"

#ifdef ORVEX_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace orvex {
namespace {

// Any value outside the three named types also ends at "Information".
const char* TypeName(EventType t) {
  switch (t) {
    case EventType::kError:
      return "Error";
    case EventType::kWarning:
      return "Warning";
    case EventType::kInformation:
      break;
  }
  return "Information";
}

// Maps to syslog severities LOG_ERR (3), LOG_WARNING (4) and LOG_INFO (6), which also form the low
// bits of the remote PRI value.
int SyslogPriority(EventType t) {
  switch (t) {
    case EventType::kError:
      return LOG_ERR;
    case EventType::kWarning:
      return LOG_WARNING;
    case EventType::kInformation:
      break;
  }
  return LOG_INFO;
}

// Control characters would break the one-line-per-record layout of files and syslog lines.
std::string OneLine(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // A newline becomes backslash and n, a carriage return becomes backslash and r, and any other
  // byte below 0x20 except tab becomes '?'. Everything else passes unchanged, tab and bytes of
  // 0x80 and up included; the unsigned cast keeps high bytes from counting as negative.
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

// Builds an RFC 3339 local time with milliseconds. Whole seconds come from to_time_t and the
// fraction from the epoch count modulo 1000, so 1234567 ms gives ".567".
std::string LocalTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &tm);  // +hhmm
  std::string z(zone);
  // strftime's %z yields "+0200", which becomes "+02:00"; a result of any other length is kept as
  // it came.
  if (z.size() == 5) z.insert(3, ":");  // RFC 3339 wants +hh:mm
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s.%03lld%s", date, static_cast<long long>(ms), z.c_str());
  return buf;
}

// The system journal; syslog(3) when the journal library is not built in or the journal does
// not take the record (no journald on this machine, as in many containers).
class SystemLogSink : public EventSink {
 public:
  void Write(const EventRecord& r) override {
#ifdef ORVEX_HAVE_SYSTEMD
    // Returns here only when journald's socket exists and sd_journal_send reports success;
    // otherwise the record goes to syslog below.
    if (JournalRunning() && WriteJournal(r) >= 0) return;
#endif
    static std::once_flag opened;
    // call_once makes openlog run once per process even with concurrent writers. LOG_NDELAY opens
    // the connection at once, and LOG_PID adds the process ID.
    std::call_once(opened, [] { openlog("OrvexSvc", LOG_PID | LOG_NDELAY, LOG_DAEMON); });
    // The message goes in as a %s argument, so percent signs inside it are not read as format
    // directives.
    syslog(SyslogPriority(r.type), "%s", OneLine(r.message).c_str());
  }

 private:
#ifdef ORVEX_HAVE_SYSTEMD
  // libsystemd reports success when journald is not running at all (it drops the record), so
  // look for journald's socket first. Checked on every report: journald may start later.
  static bool JournalRunning() {
    struct stat st;
    return stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
  }

  // 0 when the journal took the record, a negative errno value otherwise.
  static int WriteJournal(const EventRecord& r) {
    if (r.source_line == 0) {
      return sd_journal_send("MESSAGE=%s", r.message.c_str(), "PRIORITY=%d", SyslogPriority(r.type),
                             "SYSLOG_IDENTIFIER=OrvexSvc", "ORVEX_EVENT_ID=0x%08X", r.event_id,
                             nullptr);
    }
    const std::string line = std::to_string(r.source_line);
    return sd_journal_send("MESSAGE=%s", r.message.c_str(), "PRIORITY=%d", SyslogPriority(r.type),
                           "SYSLOG_IDENTIFIER=OrvexSvc", "ORVEX_EVENT_ID=0x%08X", r.event_id,
                           "CODE_FILE=%s", r.source_file.c_str(), "CODE_LINE=%s", line.c_str(),
                           nullptr);
  }
#endif
};

class RemoteSyslogSink : public EventSink {
 public:
  // gethostname gets one byte less than the zeroed buffer, so the name stays NUL-terminated even
  // when cut; an empty name becomes "-", the syslog nil value.
  RemoteSyslogSink(std::string host, std::string port)
      : host_(std::move(host)), port_(std::move(port)) {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    hostname_ = name[0] ? name : "-";
  }

  // Resolves host and port on every write and sends only to the first address returned; a failed
  // resolution drops the record.
  void Write(const EventRecord& r) override {
    const Result<std::vector<NetAddress>> addresses =
        ResolveHost(host_, port_, SocketKind::kDatagram);
    if (!addresses.ok()) return;
    const NetAddress& to = addresses->front();
    const int pri = 3 * 8 + SyslogPriority(r.type);  // facility daemon
    // The fields in order are PRI, version 1, timestamp, host, app name, process ID, event ID in
    // decimal as MSGID, "-" for no structured data, then the one-line message.
    const std::string msg = "<" + std::to_string(pri) + ">1 " + LocalTimestamp() + " " + hostname_ +
                            " OrvexSvc " + std::to_string(getpid()) + " " +
                            std::to_string(r.event_id) + " - " + OneLine(r.message);
    // Each record gets a fresh socket, closed when fd leaves scope. MSG_DONTWAIT makes sendto
    // return rather than block when the send buffer is full, and its result is ignored.
    const UniqueFd fd(socket(to.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.valid())
      sendto(fd.get(), msg.data(), msg.size(), MSG_DONTWAIT, to.sockaddr_ptr(), to.length);
  }

 private:
  const std::string host_;
  const std::string port_;
  std::string hostname_;
};

}  // namespace

EventLogFileSink::EventLogFileSink(std::string path) : path_(std::move(path)) {}

// Opens, appends and closes the file for each record, so a log removed between reports is created
// again by the next one.
void EventLogFileSink::Write(const EventRecord& r) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", r.event_id);
  const std::string line =
      LocalTimestamp() + " " + TypeName(r.type) + " " + id + " " + OneLine(r.message) + "\n";
  int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  // Only ENOENT leads to creating the parent folders and one more open; a failure to create them
  // is ignored and shows up as the second open failing.
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  }
  // Any open failure drops this copy of the record without a trace.
  if (fd < 0) return;
  // One write per line: O_APPEND keeps concurrent writers' lines whole.
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

// DefaultEventLogFile is read at this call, so the file path stays fixed for the life of the
// returned sinks.
std::vector<std::shared_ptr<EventSink>> MakeStandardEventSinks() {
  return {std::make_shared<SystemLogSink>(),
          std::make_shared<EventLogFileSink>(DefaultEventLogFile())};
}

std::shared_ptr<EventSink> MakeRemoteSyslogSink(const std::string& host) {
  // ParseHostPort supplies "514" when the destination names no port; the resulting host and port
  // are resolved afresh on each write.
  HostPort destination = ParseHostPort(host, "514");
  return std::make_shared<RemoteSyslogSink>(std::move(destination.host),
                                            std::move(destination.port));
}

}  // namespace orvex
