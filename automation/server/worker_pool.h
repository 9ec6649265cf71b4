// WorkerPool: a fixed number of threads that run posted work in posting order, several pieces
// at a time. The server runs client calls and object creation on it.
//
// Post never blocks and never runs the work on the caller's thread. The queue itself is
// unbounded: the server bounds it by limiting the calls in flight of each connection. Stop
// lets the pieces already running finish, drops those still queued and joins the threads; it
// must not be called from a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace orvex {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (and `work` dropped) once Stop has begun.
  bool Post(std::function<void()> work);
  void Stop();

 private:
  void Run();

  Mutex lock_;
  CondVar changed_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::vector<std::thread> threads_;  // constant after construction until Stop
};

}  // namespace orvex
