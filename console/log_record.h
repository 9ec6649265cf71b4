// One message of a log as the console's log lists hold it: a record of the server log (with
// the object's name and kind) or of one object's log (whose replay leaves those empty).
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace orvex::console {

// The two logs a console window lists: the whole server log, or one object's log.
enum class LogView { kServerLog, kObjectLog };

struct LogRecord {
  QString object_name;
  int kind = 0;  // the object's ObjectKind code; 0 for none
  QDateTime log_time;
  QDateTime run_time;
  QString message;
  int32_t log_flags = 0;  // categories: log/log_flags.h
};

}  // namespace orvex::console
