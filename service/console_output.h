// What OrvexSvc tells the terminal when it runs in the foreground: started from a shell or by
// scripts/run.sh rather than by systemd, whose journal already receives every report. Its
// progress lines (where clients connect, when it is ready, when it has stopped) go to standard
// output, and every Error and Warning report also goes to standard error, so that a failed start
// explains itself where it was started.
#pragma once

#include <cstdio>
#include <string>

#include "platform/event_log.h"

namespace orvex {

// True unless systemd started the process (NOTIFY_SOCKET or INVOCATION_ID set).
bool RunsInForeground();

// Writes Error and Warning records, one line each, to `out`.
class ConsoleReports : public EventSink {
 public:
  explicit ConsoleReports(std::FILE* out) : out_(out) {}
  void Write(const EventRecord& record) override;

 private:
  std::FILE* const out_;
};

// Writes "OrvexSvc: " and `line` to standard output at once.
void PrintProgress(const std::string& line);

}  // namespace orvex
