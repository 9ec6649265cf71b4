// The standard event sinks (internal to the event log).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "event_log.h"

namespace orvex {

// The sinks active from the first report: the system journal (syslog(3) without libsystemd)
// and the local event-log file.
std::vector<std::shared_ptr<EventSink>> MakeStandardEventSinks();

// Appends one line per record to a file: local time, type, event ID, message (line breaks in
// the message written as "\n" so that a record stays one line). The folder is created on the
// first write when missing.
class EventLogFileSink : public EventSink {
 public:
  explicit EventLogFileSink(std::string path);
  void Write(const EventRecord& record) override;

 private:
  const std::string path_;
};

// Sends each record as an RFC 5424 syslog message over UDP to host (port 514, or the port
// given as "host:port").
std::shared_ptr<EventSink> MakeRemoteSyslogSink(const std::string& host);

}  // namespace orvex
