// The service's own diagnostics: start-up, configuration, file and thread failures.
//
// ReportEvent turns a report into an event record (type, event ID and message-table text, with
// the source position) and hands it to every configured sink: the system journal (or syslog),
// the local event-log file, and the remote syslog host named by EventLogDest. Reports of level
// 9 (Debug) are discarded. Callable from any thread; a failing sink loses only its own copy and
// never reports anything itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// The report levels of callers; any other value reports as Information.
enum ReportLevel : uint32_t {
  kReportInformation = 1,
  kReportWarning = 2,
  kReportError = 4,  // 3 reports as Error too
  kReportDebug = 9,  // discarded
  kReportSystemError = 23,  // text = the system's message for the error code
};

enum class EventType : uint16_t { kError = 1, kWarning = 2, kInformation = 4 };

struct EventRecord {
  EventType type;
  uint32_t event_id;       // 0x40000003, 0x40000004, 0x80000002, 0xC0000001, 0xC0000005
  std::string insertion;   // the insertion string: text and source position
  std::string message;     // the message-table text with the insertion, e.g. "OrvexSvc Info: x"
  std::string source_file; // for the journal's CODE_FILE; empty when none
  int source_line = 0;
};

// Builds the record of a report; nullopt for level 9.
std::optional<EventRecord> FormatEventRecord(uint32_t level, std::string_view text,
                                             const char* source_file, int source_line,
                                             uint32_t error_code);

// A destination of event records. Write must be thread-safe and must not report.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Write(const EventRecord& record) = 0;
};

void ReportEvent(uint32_t level, std::string_view text, const char* source_file = nullptr,
                 int source_line = 0, uint32_t error_code = 0);

// Reports with the source position of the calling line. Each reporting .cpp file defines
// `constexpr const char* kReportModule` with its module name (e.g. "OrvexSvc").
#define ORVEX_REPORT(level, text) ::orvex::ReportEvent((level), (text), kReportModule, __LINE__)

// The local event-log file: ORVEX_EVENTLOG_FILE when set, else "events.log" in the default
// state folder (STATE_DIRECTORY, else /var/lib/orvex for root, else $XDG_STATE_HOME/orvex).
std::string DefaultEventLogFile();

// Process-wide sink configuration. The system journal and the local file are active from the
// first report on; SetEventLogDestination adds (or, with an empty name, removes) the remote
// copy once the configuration has been read.
void SetEventLogDestination(const std::string& host);
// Adds a sink next to the standard ones (tests use it to capture records).
void AddEventSink(std::shared_ptr<EventSink> sink);
void RemoveEventSink(const std::shared_ptr<EventSink>& sink);

}  // namespace orvex
