// NotificationQueue: the threads that deliver events, away from the thread that made a change.
//
// DESIGN. A fixed set of lanes, each one worker thread with its own FIFO. Work is posted under
// a key (normally the object the notification belongs to) and the key picks the lane, so the
// notifications of one object run one at a time in the order they were posted, while those of
// different objects run in parallel on other lanes. Posting never blocks and never runs the
// work on the caller's thread, so a property setter, a job dispatch or the engine cycle is
// never held up by a sink. Sinks are expected to return promptly (a remote client's sink only
// queues a frame); an in-process sink that blocks delays only the objects that share its lane.
//
// Each lane holds at most `max_pending` items; work posted to a full lane is dropped, counted and
// reported as a Warning (the first loss at once, then at most once a minute with the count: the
// notification is lost, as when a notification thread cannot be started). A client that does
// not read cannot fill a lane: its sinks are passed over at next to no cost (connection_point.h).
// The process-wide queue, Default(), has four lanes and is never destroyed, so that
// notifications posted during exit find it alive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "automation/server/drop_counter.h"
#include "platform/mutex.h"

namespace orvex {

class NotificationQueue {
 public:
  NotificationQueue(size_t lanes, size_t max_pending);
  // Runs what is already queued, then ends the threads.
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  static NotificationQueue& Default();

  // Queues `work` on the lane of `key`. False when the lane is full and the work was dropped.
  bool Post(const void* key, std::function<void()> work);

  // Waits until everything posted before this call has run. Not from a lane's own thread.
  void Drain();

  // Work dropped because a lane was full, since construction.
  uint64_t dropped() const;

 private:
  struct Lane {
    Mutex lock;
    CondVar changed;
    std::deque<std::function<void()>> work GUARDED_BY(lock);
    bool stopping GUARDED_BY(lock) = false;
    std::thread thread;
  };
  void RunLane(Lane& lane);

  const size_t max_pending_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // constant after construction
  DropCounter dropped_{std::chrono::minutes(1)};
};

}  // namespace orvex
