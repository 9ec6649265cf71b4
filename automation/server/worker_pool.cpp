#include "worker_pool.h"

#include "platform/mutex.h"

namespace orvex {
namespace {

// The pool whose worker this thread is; null on every other thread.
thread_local WorkerPool* t_pool = nullptr;
// Whether this thread is inside a BlockingRegion that counts.
thread_local bool t_in_region = false;

}  // namespace

WorkerPool::WorkerPool(size_t threads, size_t spare_threads)
    : width_(threads == 0 ? 1 : threads), max_threads_(width_ + spare_threads) {
  MutexLock guard(lock_);
  threads_.reserve(width_);
  for (size_t i = 0; i < width_; ++i) StartThreadLocked();
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::StartThreadLocked() {
  threads_.emplace_back([this] {
    t_pool = this;
    Run();
  });
}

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
  std::vector<std::thread> threads;
  {
    MutexLock guard(lock_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);  // no thread is started once stopping_ is set
  }
  changed_.NotifyAll();
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::Run() {
  MutexLock guard(lock_);
  while (true) {
    while (!stopping_ && (queue_.empty() || running_ - blocked_ >= width_)) changed_.Wait(lock_);
    if (stopping_) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    guard.Unlock();
    work();
    work = nullptr;
    guard.Lock();
    --running_;
    // Another thread may have been held back while this one ran past the width.
    if (!queue_.empty()) changed_.NotifyOne();
  }
}

void WorkerPool::EnterBlocking() {
  {
    MutexLock guard(lock_);
    ++blocked_;
    // Every blocked piece keeps its thread, so the width needs that many more threads.
    if (!stopping_ && threads_.size() < width_ + blocked_ && threads_.size() < max_threads_) {
      StartThreadLocked();
    }
  }
  changed_.NotifyOne();
}

void WorkerPool::LeaveBlocking() {
  MutexLock guard(lock_);
  --blocked_;
}

WorkerPool::BlockingRegion::BlockingRegion() {
  if (t_pool == nullptr || t_in_region) return;
  t_in_region = true;
  pool_ = t_pool;
  pool_->EnterBlocking();
}

WorkerPool::BlockingRegion::~BlockingRegion() {
  if (pool_ == nullptr) return;
  pool_->LeaveBlocking();
  t_in_region = false;
}

}  // namespace orvex
