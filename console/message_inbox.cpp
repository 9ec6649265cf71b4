/*
 * Hands batches of log records across threads under one lock: Add queues a record and reports
 * whether a hand-over must be scheduled, and Take drains everything and reopens scheduling.
 */
#include "console/message_inbox.h"

namespace orvex::console {

bool MessageInbox::Add(LogRecord record) {
  MutexLock hold(lock_);
  if (waiting_.size() >= capacity_) {
    waiting_.pop_front();
    ++dropped_;
  }
  waiting_.push_back(std::move(record));
  // Only the first Add after a Take returns true.
  const bool schedule = !pending_;
  pending_ = true;
  return schedule;
}

std::vector<LogRecord> MessageInbox::Take() {
  MutexLock hold(lock_);
  std::vector<LogRecord> taken(std::make_move_iterator(waiting_.begin()),
                               std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  pending_ = false;
  return taken;
}

int64_t MessageInbox::dropped() const {
  MutexLock hold(lock_);
  return dropped_;
}

}  // namespace orvex::console
