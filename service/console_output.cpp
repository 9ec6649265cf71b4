#include "service/console_output.h"

#include <cstdlib>

namespace orvex {

bool RunsInForeground() {
  for (const char* name : {"NOTIFY_SOCKET", "INVOCATION_ID"}) {
    if (const char* v = std::getenv(name); v && *v) return false;
  }
  return true;
}

void ConsoleReports::Write(const EventRecord& record) {
  if (record.type == EventType::kInformation) return;
  // One call per line, so that lines of concurrent reports do not interleave.
  const std::string line = record.message + "\n";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

void PrintProgress(const std::string& line) {
  const std::string text = "OrvexSvc: " + line + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace orvex
