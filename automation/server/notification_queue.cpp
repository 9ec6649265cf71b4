/*
 * Runs posted work on a fixed set of worker threads, one per lane, and each lane drains its own
 * FIFO under its own lock. Post hashes the key to pick a lane and appends unless the lane is
 * stopping or full. Refused work is counted in dropped_, which decides when a warning is due.
 * Drain pushes a marker into each lane in turn and waits for it to run. The destructor marks every
 * lane stopping, and each worker empties its queue before returning.
 */
#include "notification_queue.h"

#include <functional>
#include <string>

#include "platform/event_log.h"
#include "platform/mutex.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexSvc";

}  // namespace

NotificationQueue::NotificationQueue(size_t lanes, size_t max_pending) : max_pending_(max_pending) {
  // A lane count of zero is raised to one, so the modulo in Post never divides by zero.
  lanes_.reserve(lanes == 0 ? 1 : lanes);
  for (size_t i = 0; i < (lanes == 0 ? 1 : lanes); ++i) {
    lanes_.push_back(std::make_unique<Lane>());
  }
  for (auto& lane : lanes_) {
    // Threads start only after lanes_ is fully built, so no worker sees the vector grow. Each
    // worker captures its own heap-allocated Lane, whose address stays fixed.
    lane->thread = std::thread([this, l = lane.get()] { RunLane(*l); });
  }
}

NotificationQueue::~NotificationQueue() {
  for (auto& lane : lanes_) {
    {
      MutexLock guard(lane->lock);
      lane->stopping = true;
    }
    lane->changed.NotifyOne();
  }
  for (auto& lane : lanes_) lane->thread.join();
}

NotificationQueue& NotificationQueue::Default() {
  // Allocated and never deleted, so its destructor never runs and its threads are not joined at
  // exit.
  static NotificationQueue* const queue = new NotificationQueue(4, 65536);
  return *queue;
}

bool NotificationQueue::Post(const void* key, std::function<void()> work) {
  Lane& lane = *lanes_[std::hash<const void*>{}(key) % lanes_.size()];
  bool full = false;
  {
    MutexLock guard(lane.lock);
    if (lane.stopping || lane.work.size() >= max_pending_) full = true;
    if (!full) lane.work.push_back(std::move(work));
  }
  if (full) {
    // Add returns nonzero only when a report is due, giving the number of drops since the last
    // report.
    if (const uint64_t due = dropped_.Add(); due != 0) {
      ORVEX_REPORT(kReportWarning, "Events were lost: a notification thread had " +
                                       std::to_string(max_pending_) + " events waiting; " +
                                       std::to_string(due) + " lost since the last report (" +
                                       std::to_string(dropped_.total()) + " in all).");
    }
    return false;
  }
  lane.changed.NotifyOne();
  return true;
}

void NotificationQueue::Drain() {
  for (auto& lane : lanes_) {
    Mutex done_lock;
    CondVar done_changed;
    bool done = false;  // under done_lock
    auto marker = [&] {
      MutexLock guard(done_lock);
      done = true;
      done_changed.NotifyOne();
    };
    {
      // The marker bypasses the bound: a drain must not be lost.
      MutexLock guard(lane->lock);
      // A stopping lane may already have exited its worker, so a marker pushed there might never
      // run.
      if (lane->stopping) continue;
      lane->work.push_back(marker);
    }
    lane->changed.NotifyOne();
    MutexLock wait(done_lock);
    while (!done) done_changed.Wait(done_lock);
  }
}

uint64_t NotificationQueue::dropped() const { return dropped_.total(); }

void NotificationQueue::RunLane(Lane& lane) {
  MutexLock guard(lane.lock);
  while (true) {
    while (!lane.stopping && lane.work.empty()) lane.changed.Wait(lane.lock);
    if (lane.work.empty()) return;  // stopping and nothing left
    std::function<void()> work = std::move(lane.work.front());
    lane.work.pop_front();
    // The work runs without the lane lock, so it may Post to this same lane without deadlock.
    guard.Unlock();
    work();
    work = nullptr;  // whatever the work captured is released off the lock, too
    guard.Lock();
  }
}

}  // namespace orvex
