#include "worker_pool.h"

#include "platform/mutex.h"

namespace orvex {

WorkerPool::WorkerPool(size_t threads) {
  threads_.reserve(threads == 0 ? 1 : threads);
  for (size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) {
    threads_.emplace_back([this] { Run(); });
  }
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Post(std::function<void()> work) {
  {
    MutexLock guard(lock_);
    if (stopping_) return false;
    queue_.push_back(std::move(work));
  }
  changed_.NotifyOne();
  return true;
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;  // destroyed after the lock
  {
    MutexLock guard(lock_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  changed_.NotifyAll();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::Run() {
  MutexLock guard(lock_);
  while (true) {
    while (!stopping_ && queue_.empty()) changed_.Wait(lock_);
    if (stopping_) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    guard.Unlock();
    work();
    work = nullptr;
    guard.Lock();
  }
}

}  // namespace orvex
