// WorkerPool: a fixed number of threads that run posted work in posting order, several pieces
// at a time. The server runs client calls and object creation on it.
//
// Post never blocks and never runs the work on the caller's thread. The queue itself is
// unbounded: the server bounds it by limiting the calls in flight of each connection. Stop
// lets the pieces already running finish, drops those still queued and joins the threads; it
// must not be called from a worker.
//
// Waiting on another computer: a piece of work that waits on something outside this process
// for long (a call to the server of another computer) does so inside a BlockingRegion. While it
// is inside, the pool runs one more piece of ordinary work in its place, starting a spare thread
// when every thread is taken, so that the width at which the pool runs ordinary work stays
// `threads` whatever waits on the network. Spare threads are bounded (`spare_threads`; the
// server bounds the remote operations that may be under way at once by the same number), and
// once started they stay until Stop, idle when not needed. A piece that leaves its region runs
// to its end at once: the pool may briefly run more than `threads` pieces, and takes no new one
// until it is below that again. This keeps the remote part on the thread that serves its call
// (no hand-over of replies between threads) at the price of a thread per remote operation.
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
  // `threads` (at least 1) run posted work; up to `spare_threads` more stand in for workers
  // inside a BlockingRegion.
  explicit WorkerPool(size_t threads, size_t spare_threads = 0);
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (and `work` dropped) once Stop has begun.
  bool Post(std::function<void()> work);
  void Stop();

  // Marks the calling thread, from construction to destruction, as waiting on something
  // outside this process (see above). Does nothing on a thread that is no worker of a pool,
  // and inside another region of the same thread.
  class BlockingRegion {
   public:
    BlockingRegion();
    ~BlockingRegion();
    BlockingRegion(const BlockingRegion&) = delete;
    BlockingRegion& operator=(const BlockingRegion&) = delete;

   private:
    WorkerPool* pool_ = nullptr;  // set when this region counts
  };

 private:
  void Run();
  void EnterBlocking();
  void LeaveBlocking();
  // Starts one more thread (lock_ held; the thread waits for it before it looks at the queue).
  void StartThreadLocked() REQUIRES(lock_);

  const size_t width_;        // pieces of ordinary work run at once
  const size_t max_threads_;  // width_ and the spares
  Mutex lock_;
  CondVar changed_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  size_t running_ GUARDED_BY(lock_) = 0;  // pieces being run, those in a region included
  size_t blocked_ GUARDED_BY(lock_) = 0;  // pieces inside a BlockingRegion
  std::vector<std::thread> threads_ GUARDED_BY(lock_);
};

}  // namespace orvex
