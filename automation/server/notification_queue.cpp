#include "notification_queue.h"

#include <functional>

namespace orvex {

NotificationQueue::NotificationQueue(size_t lanes, size_t max_pending) : max_pending_(max_pending) {
  lanes_.reserve(lanes == 0 ? 1 : lanes);
  for (size_t i = 0; i < (lanes == 0 ? 1 : lanes); ++i) {
    lanes_.push_back(std::make_unique<Lane>());
  }
  for (auto& lane : lanes_) {
    lane->thread = std::thread([this, l = lane.get()] { RunLane(*l); });
  }
}

NotificationQueue::~NotificationQueue() {
  for (auto& lane : lanes_) {
    {
      std::lock_guard guard(lane->lock);
      lane->stopping = true;
    }
    lane->changed.notify_one();
  }
  for (auto& lane : lanes_) lane->thread.join();
}

NotificationQueue& NotificationQueue::Default() {
  static NotificationQueue* const queue = new NotificationQueue(4, 65536);
  return *queue;
}

bool NotificationQueue::Post(const void* key, std::function<void()> work) {
  Lane& lane = *lanes_[std::hash<const void*>{}(key) % lanes_.size()];
  {
    std::lock_guard guard(lane.lock);
    if (lane.stopping || lane.work.size() >= max_pending_) {
      dropped_.fetch_add(1);
      return false;
    }
    lane.work.push_back(std::move(work));
  }
  lane.changed.notify_one();
  return true;
}

void NotificationQueue::Drain() {
  for (auto& lane : lanes_) {
    std::mutex done_lock;
    std::condition_variable done_changed;
    bool done = false;
    auto marker = [&] {
      std::lock_guard guard(done_lock);
      done = true;
      done_changed.notify_one();
    };
    {
      // The marker bypasses the bound: a drain must not be lost.
      std::lock_guard guard(lane->lock);
      if (lane->stopping) continue;
      lane->work.push_back(marker);
    }
    lane->changed.notify_one();
    std::unique_lock wait(done_lock);
    done_changed.wait(wait, [&] { return done; });
  }
}

uint64_t NotificationQueue::dropped() const { return dropped_.load(); }

void NotificationQueue::RunLane(Lane& lane) {
  std::unique_lock guard(lane.lock);
  while (true) {
    lane.changed.wait(guard, [&] { return lane.stopping || !lane.work.empty(); });
    if (lane.work.empty()) return;  // stopping and nothing left
    std::function<void()> work = std::move(lane.work.front());
    lane.work.pop_front();
    guard.unlock();
    work();
    work = nullptr;  // whatever the work captured is released off the lock, too
    guard.lock();
  }
}

}  // namespace orvex
