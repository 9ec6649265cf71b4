// MessageInbox: log messages on their way from the connection's event thread to a log list on
// the GUI thread. Messages are handed over in batches: while one hand-over is pending, later
// messages join it, so a server that floods messages costs the GUI one wake-up per batch
// rather than one per message. Beyond `capacity` waiting messages the oldest are dropped and
// counted, so a GUI that cannot keep up never makes the inbox grow without bound.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "console/log_record.h"
#include "platform/mutex.h"

namespace orvex::console {

class MessageInbox {
 public:
  explicit MessageInbox(size_t capacity = 200000) : capacity_(capacity) {}

  // From any thread. True when no hand-over was pending: the caller schedules one (Take on the
  // GUI thread).
  bool Add(LogRecord record);
  // The messages waiting, oldest first; ends the pending hand-over.
  std::vector<LogRecord> Take();
  // Messages dropped because the inbox was full, in all.
  int64_t dropped() const;

 private:
  const size_t capacity_;
  mutable Mutex lock_;
  std::deque<LogRecord> waiting_ GUARDED_BY(lock_);
  bool pending_ GUARDED_BY(lock_) = false;
  int64_t dropped_ GUARDED_BY(lock_) = 0;
};

}  // namespace orvex::console
