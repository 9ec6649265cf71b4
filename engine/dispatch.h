// The passes of a queue update: every job of the queue updated in parallel on the engine's
// bounded worker pool, or every alert activated likewise, and the queue's wait until all of
// them are done.
//
// DESIGN. A thread per job and pass is replaced by a parallel loop: the queue's own thread and
// up to 8 helpers from the engine's bounded pool take the jobs of the pass one by one (one helper
// per 16 jobs beyond the first), and the queue waits until every job has counted itself done.
// Job updates are short, so a small queue's pass costs no thread hand-off at all, while a large
// one is spread over the pool. The ordering is kept: queues one after another, the jobs of one
// pass in parallel, each pass waited for. The pool cannot deadlock: the queue's thread takes
// every job that no helper has taken, so a pass never waits for a helper that has not started,
// and work of a pass never waits for other work. Each pass counts its own completions.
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
