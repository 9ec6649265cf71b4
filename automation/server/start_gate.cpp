/*
 * WhenDecided queues work while the gate is undecided. Decide lets only its first call, from Open
 * or Fail, record any failure text, and it swaps the queue out under the lock.
 */
#include "automation/server/start_gate.h"

#include <utility>

namespace orvex {

void StartGate::WhenDecided(std::function<void()> work) {
  {
    MutexLock guard(lock_);
    if (!decided_) {
      waiting_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void StartGate::Open() { Decide(true, ""); }

void StartGate::Fail(std::string text) { Decide(false, std::move(text)); }

void StartGate::Decide(bool open, std::string text) {
  std::vector<std::function<void()>> waiting;
  {
    MutexLock guard(lock_);
    if (decided_) return;
    decided_ = true;
    if (!open) failure_ = std::move(text);
    waiting.swap(waiting_);
  }
  // The lock is released first, so work may call failure() or WhenDecided while it runs.
  for (auto& work : waiting) work();
}

std::optional<std::string> StartGate::failure() const {
  MutexLock guard(lock_);
  return failure_;
}

size_t StartGate::waiting() const {
  MutexLock guard(lock_);
  return waiting_.size();
}

}  // namespace orvex
