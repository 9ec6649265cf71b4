// What the queue update asks of a job: its update for the minute (the job update), whether that
// update found it ready to start, and its start. The job class implements it; a job queue finds
// its jobs in the catalogue and drives them through this view only.
#pragma once

#include <functional>

#include "engine/job_view.h"
#include "platform/ole_date.h"

namespace orvex {

class JobControl : public JobView {
 public:
  // The job's update for the engine minute `now`: notices the end of its process and has it
  // classified (and retried), enforces its run-time limit and its events' windows, or tests
  // its start conditions and marks it ready. Calls `done` exactly once, on every path. It may run
  // on the queue's own thread, so it must be short: slow work that the queue need not wait for
  // (an after-script) is handed to a thread of its own once `done` has been called.
  virtual void UpdateJob(OleDate now, const std::function<void()>& done) = 0;
  // Set by an update that found every start condition met; cleared by the next update.
  virtual bool ready_to_run() const = 0;
  // The queue's start of a ready job: Run without a client's call context (no queue check).
  // Refusals and failures are the job's own to report.
  virtual void RunFromEngine() = 0;
};

}  // namespace orvex
