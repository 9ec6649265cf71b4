// The passes of a queue update: every job of the queue updated in parallel on the engine's
// bounded worker pool, or every alert activated likewise, and the queue's wait until all of
// them are done.
//
// DESIGN. A thread per job and pass is replaced by a fixed pool, with the ordering kept: the
// queue thread posts one piece of work per job, then waits until the pass's done-counter
// (JobsDoneCount, AlertsDoneCount) reaches the number posted. The pool cannot deadlock: work of
// a pass never waits for other work of the pool, and only one queue update runs at a time. A
// pass whose work cannot be posted (the pool is stopping) runs it on the queue thread instead,
// so the count is always reached.
#pragma once

#include <memory>
#include <span>

#include "automation/server/worker_pool.h"
#include "engine/engine_signals.h"
#include "engine/job_control.h"
#include "platform/ole_date.h"
#include "store/catalogue.h"

namespace orvex {

// What a queue update works with.
struct DispatchContext {
  EngineSignals& signals;
  WorkerPool& pool;
};

// An alert as the queue's alert pass sees it: activated once per processed cycle with the
// queue's `now`.
class ScheduledAlert {
 public:
  virtual ~ScheduledAlert() = default;
  virtual void ActivateAlert(OleDate now) = 0;
};

// Updates every job of `jobs` for `now`, all in parallel, and returns when each has counted
// itself done.
void RunJobPass(std::span<const std::shared_ptr<JobControl>> jobs, OleDate now,
                DispatchContext& context);

// Activates every alert of `alerts` (those that are ScheduledAlerts), in parallel, and returns
// when each has been counted.
void RunAlertPass(std::span<const Catalogue::ObjectPtr> alerts, OleDate now,
                  DispatchContext& context);

}  // namespace orvex
