/*
 * Keeps the books for the reader role. Join either gives the role to a caller or queues the
 * caller. Leave and ReleaseFromBackground pass the role through PassOn to the caller at the front
 * of the queue. PassOn sets holds_role before returning that caller, so the owner only has to wake
 * it.
 */
#include "client/read_role.h"

#include <utility>

namespace orvex::client {

void ReadRole::Join(std::shared_ptr<Caller> caller) {
  if (free()) {
    holder_ = Holder::kCaller;
    caller->holds_role = true;
    return;
  }
  queue_.push_back(std::move(caller));
}

void ReadRole::Withdraw(const Caller& caller) {
  std::erase_if(queue_, [&](const std::shared_ptr<Caller>& c) { return c.get() == &caller; });
}

std::shared_ptr<ReadRole::Caller> ReadRole::Leave(Caller& caller) {
  // A caller that never got the role only leaves the queue, and there is nobody to wake.
  if (!caller.holds_role) {
    Withdraw(caller);
    return nullptr;
  }
  caller.holds_role = false;
  return PassOn();
}

bool ReadRole::TakeForBackground() {
  if (!free()) return false;
  holder_ = Holder::kBackground;
  return true;
}

std::shared_ptr<ReadRole::Caller> ReadRole::ReleaseFromBackground() {
  if (!held_by_background()) return nullptr;
  return PassOn();
}

std::shared_ptr<ReadRole::Caller> ReadRole::PassOn() {
  if (queue_.empty()) {
    holder_ = Holder::kNobody;
    return nullptr;
  }
  std::shared_ptr<Caller> next = std::move(queue_.front());
  queue_.pop_front();
  holder_ = Holder::kCaller;
  next->holds_role = true;
  return next;
}

}  // namespace orvex::client
