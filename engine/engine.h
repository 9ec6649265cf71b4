// The engine: the Sleep thread that ticks at every whole minute of the clock, and the
// UpdateState thread that runs one engine cycle per tick.
//
// DESIGN. The Sleep thread computes the time to the next whole minute from the clock's seconds
// (milliseconds ignored, so the tick falls within the first second of the minute) and sets the
// auto-reset MinuteTickEvent. The UpdateState thread waits on StopEvent and the tick; per tick
// it runs RunCycle: fresh performance-counter samples (through the sample task, so the engine
// knows nothing of the counters), purge scheduling (the purge task runs on a thread of its own on
// the second tick after start-up and then every 61 ticks), every event evaluated on the engine
// thread, then every job queue, in the order of their IDs, handed to a thread of the engine's
// dispatch pool, one queue after the other, and finally the wait until all queue updates of the
// cycle are done. The queues' job and alert passes run on the same pool (dispatch.h), which
// outlives every queue update. A cycle in progress always finishes before the thread sees the
// stop. The counts of a cycle come from one snapshot of the catalogue, so publishing or deleting
// queues during a cycle can never make it wait forever.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "automation/server/worker_pool.h"
#include "engine/engine_signals.h"
#include "engine/scheduled.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "store/catalogue.h"

namespace orvex {

class Engine {
 public:
  // The purge thread's body; it takes the clock's time itself.
  using PurgeTask = std::function<void()>;
  // Takes fresh performance-counter samples for the resource conditions of the cycle; runs on
  // the engine thread before any event or queue work.
  using SampleTask = std::function<void()>;

  enum class ThreadName { kSleep, kUpdateState };

  // The threads of the dispatch pool: job updates and alert activations of one pass run this
  // many at a time.
  static constexpr size_t kDispatchThreads = 32;

  Engine(Catalogue& catalogue, const Clock& clock, PurgeTask purge, SampleTask sample = {});
  ~Engine();  // requests the stop and joins every thread
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  EngineSignals& signals() { return signals_; }

  // Starts the Sleep thread and waits until it runs, then the UpdateState thread likewise (the
  // waits end early on a stop request). A tick that comes before the UpdateState thread waits
  // for it stays set (the tick event resets only when taken), so none is lost. On failure
  // returns which thread could not be created; threads already started keep running until the
  // stop.
  Status Start(ThreadName* failed);

  // Sets StopEvent; the engine threads end after the cycle in progress.
  void RequestStop();
  // Waits for the engine threads and a running purge to end.
  void Join();

  // One engine cycle for the minute `now` (the UpdateState thread's work per tick; tests call
  // it directly with a chosen `now`).
  void RunCycle(OleDate now);

  int purge_counter() const;

 private:
  void SleepThread();
  void UpdateStateThread();
  void StartPurge() REQUIRES(purge_lock_);
  // Runs one queue's update on a thread of the dispatch pool and waits until it has finished
  // (or the stop is requested).
  void StartQueueUpdate(const std::shared_ptr<ScheduledJobQueue>& queue, OleDate now);

  Catalogue& catalogue_;
  const Clock& clock_;
  const PurgeTask purge_;
  const SampleTask sample_;
  EngineSignals signals_;
  WorkerPool dispatch_pool_{kDispatchThreads};

  std::thread sleep_thread_;
  std::thread update_thread_;
  // Set by each engine thread as it begins, for Start to wait on.
  ManualResetEvent sleep_running_;
  ManualResetEvent update_running_;
  mutable Mutex purge_lock_;
  int purge_counter_ GUARDED_BY(purge_lock_) = 59;
  std::thread purge_thread_ GUARDED_BY(purge_lock_);
};

}  // namespace orvex
