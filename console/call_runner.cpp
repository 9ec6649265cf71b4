#include "console/call_runner.h"

namespace orvex::console {

CallRunner::CallRunner() : thread_([this] { Loop(); }) {}

CallRunner::~CallRunner() {
  {
    MutexLock hold(lock_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.NotifyAll();
  thread_.join();
}

void CallRunner::Submit(std::function<void()> task) {
  {
    MutexLock hold(lock_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.NotifyOne();
}

void CallRunner::Deliver(const QPointer<QObject>& owner, std::function<void()> fn) {
  // Posting under the lock: once the destructor has set stopping_, nothing more is posted to
  // the relay, which dies with the runner.
  MutexLock hold(lock_);
  if (stopping_) return;
  QMetaObject::invokeMethod(
      &relay_,
      [owner, fn = std::move(fn)] {
        if (owner) fn();
      },
      Qt::QueuedConnection);
}

void CallRunner::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock hold(lock_);
      while (!stopping_ && tasks_.empty()) wake_.Wait(lock_);
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace orvex::console
