/*
 * Turns a report into an event record and writes it to every sink in one process-wide list guarded
 * by a mutex. ReportEvent formats first, then takes a snapshot of the sinks and writes outside the
 * lock. The remote sink is kept apart from the list and written last.
 */
#include "event_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "event_sinks.h"
#include "platform/mutex.h"
#include "state_dir.h"

namespace orvex {
namespace {

struct Sinks {
  Mutex lock;
  bool standard_added GUARDED_BY(lock) = false;
  std::vector<std::shared_ptr<EventSink>> all GUARDED_BY(lock);
  std::shared_ptr<EventSink> remote GUARDED_BY(lock);
};

Sinks& GlobalSinks() {
  static Sinks* sinks = new Sinks();  // never destroyed: reports may come during exit
  return *sinks;
}

std::vector<std::shared_ptr<EventSink>> CurrentSinks() {
  Sinks& s = GlobalSinks();
  MutexLock guard(s.lock);
  // The standard sinks are made on the first snapshot and put in front, so sinks added earlier by
  // AddEventSink still come after them.
  if (!s.standard_added) {
    s.standard_added = true;
    auto standard = MakeStandardEventSinks();
    s.all.insert(s.all.begin(), standard.begin(), standard.end());
  }
  // Writing to a copy lets Write run unlocked while sinks are added or removed.
  auto copy = s.all;
  if (s.remote) copy.push_back(s.remote);
  return copy;
}

}  // namespace

std::optional<EventRecord> FormatEventRecord(uint32_t level, std::string_view text,
                                             const char* source_file, int source_line,
                                             uint32_t error_code) {
  EventRecord r;
  const char* prefix;
  switch (level) {
    case kReportDebug:
      return std::nullopt;
    case kReportWarning:
      r.type = EventType::kWarning;
      r.event_id = 0x80000002;
      prefix = "OrvexSvc Warning: ";
      break;
    // Level 3 is not in ReportLevel yet reports as Error.
    case 3:
    case kReportError:
      r.type = EventType::kError;
      r.event_id = 0xC0000001;
      prefix = "OrvexSvc Error: ";
      break;
    case kReportSystemError:
      r.type = EventType::kError;
      r.event_id = 0xC0000005;
      prefix = "OrvexSvc Error: ";
      break;
    default:
      r.type = EventType::kInformation;
      r.event_id = 0x40000003;
      prefix = "OrvexSvc Info: ";
      break;
  }
  // For a system error, the text and source position are dropped.
  if (level == kReportSystemError) {
    r.insertion = std::strerror(static_cast<int>(error_code));
  } else {
    r.insertion = std::string(text);
    if (source_line != 0) {
      r.insertion += " : LINE " + std::to_string(source_line) + " in ";
      if (source_file != nullptr) r.insertion += source_file;
      r.source_file = source_file != nullptr ? source_file : "";
      r.source_line = source_line;
    }
  }
  r.message = prefix + r.insertion;
  return r;
}

void ReportEvent(uint32_t level, std::string_view text, const char* source_file, int source_line,
                 uint32_t error_code) {
  const auto record = FormatEventRecord(level, text, source_file, source_line, error_code);
  if (!record) return;
  for (const auto& sink : CurrentSinks()) sink->Write(*record);
}

std::string DefaultEventLogFile() {
  if (const char* f = std::getenv("ORVEX_EVENTLOG_FILE"); f && *f) return f;
  return DefaultStateDirectory() + "/events.log";
}

void SetEventLogDestination(const std::string& host) {
  // An empty host clears the remote sink; the new sink is built before the lock is taken.
  auto sink = host.empty() ? nullptr : MakeRemoteSyslogSink(host);
  Sinks& s = GlobalSinks();
  MutexLock guard(s.lock);
  s.remote = std::move(sink);
}

void AddEventSink(std::shared_ptr<EventSink> sink) {
  Sinks& s = GlobalSinks();
  MutexLock guard(s.lock);
  s.all.push_back(std::move(sink));
}

void RemoveEventSink(const std::shared_ptr<EventSink>& sink) {
  Sinks& s = GlobalSinks();
  MutexLock guard(s.lock);
  // Removes every entry holding the same pointer; an unknown sink changes nothing.
  s.all.erase(std::remove(s.all.begin(), s.all.end(), sink), s.all.end());
}

}  // namespace orvex
