/*
 * Counts remote operations under way, per caller uid and in total, and admits a new one only while
 * both counts are below their limits. Admit raises both counts under lock_ and returns a
 * RemoteOperation. When that operation is destroyed or overwritten, it calls Release to lower the
 * counts again. A moved-from operation holds a null gate, so each admission is released once.
 */
#include "remote_operations.h"

#include <algorithm>
#include <string>
#include <utility>

namespace orvex {

RemoteOperation::RemoteOperation(RemoteOperationGate* gate, uid_t uid)
    : gate_(gate), uid_(uid), region_(std::make_unique<WorkerPool::BlockingRegion>()) {}

RemoteOperation::RemoteOperation(RemoteOperation&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      uid_(other.uid_),
      region_(std::move(other.region_)) {}

RemoteOperation& RemoteOperation::operator=(RemoteOperation&& other) noexcept {
  if (this != &other) {
    // The operation this one held is released before it takes over the other's.
    End();
    gate_ = std::exchange(other.gate_, nullptr);
    uid_ = other.uid_;
    region_ = std::move(other.region_);
  }
  return *this;
}

RemoteOperation::~RemoteOperation() { End(); }

void RemoteOperation::End() {
  region_.reset();
  if (gate_ != nullptr) gate_->Release(uid_);
  gate_ = nullptr;
}

RemoteOperationGate& RemoteOperationGate::Default() {
  static RemoteOperationGate gate;
  return gate;
}

Result<RemoteOperation> RemoteOperationGate::Admit(const CallContext* caller) {
  // A null caller gets a null gate, so nothing is counted and End has nothing to release.
  if (caller == nullptr) return RemoteOperation(nullptr, 0);
  MutexLock guard(lock_);
  // operator[] inserts a zero count for a new uid, and both refusal paths erase it again, so
  // failed admissions leave no empty entries.
  size_t& mine = per_user_[caller->uid];
  if (mine >= limits_.per_user) {
    if (mine == 0) per_user_.erase(caller->uid);
    return Status::Error("Too many operations on other computers are in progress for " +
                         caller->account + " (at most " + std::to_string(limits_.per_user) +
                         " at a time); try again when one of them has ended.");
  }
  const size_t open_to_caller =
      caller->administrator
          ? limits_.total
          : limits_.total - std::min(limits_.total, limits_.reserved_for_administrators);
  if (total_ >= open_to_caller) {
    if (mine == 0) per_user_.erase(caller->uid);
    return Status::Error(
        "Too many operations on other computers are in progress on this "
        "server (at most " +
        std::to_string(open_to_caller) + " at a time); try again when one of them has ended.");
  }
  ++mine;
  ++total_;
  guard.Unlock();  // the blocking region may start a thread of the pool
  return RemoteOperation(this, caller->uid);
}

void RemoteOperationGate::Release(uid_t uid) {
  MutexLock guard(lock_);
  --total_;
  const auto it = per_user_.find(uid);
  if (it != per_user_.end() && --it->second == 0) per_user_.erase(it);
}

}  // namespace orvex
