#include "engine/dispatch.h"

#include <functional>

namespace orvex {
namespace {

// Posts `work` to the pool, or runs it here when the pool no longer takes work.
void PostOrRun(WorkerPool& pool, std::function<void()> work) {
  if (!pool.Post(work)) work();
}

}  // namespace

void RunJobPass(std::span<const std::shared_ptr<JobControl>> jobs, OleDate now,
                DispatchContext& context) {
  DoneCounter& done = context.signals.jobs_done;
  done.Exchange(0);
  for (const std::shared_ptr<JobControl>& job : jobs) {
    PostOrRun(context.pool,
              [job, now, &done] { job->UpdateJob(now, [&done] { done.Increment(); }); });
  }
  done.WaitAtLeast(static_cast<int32_t>(jobs.size()));
}

void RunAlertPass(std::span<const Catalogue::ObjectPtr> alerts, OleDate now,
                  DispatchContext& context) {
  DoneCounter& done = context.signals.alerts_done;
  done.Exchange(0);
  for (const Catalogue::ObjectPtr& object : alerts) {
    PostOrRun(context.pool, [object, now, &done] {
      if (auto* alert = dynamic_cast<ScheduledAlert*>(object.get())) alert->ActivateAlert(now);
      done.Increment();
    });
  }
  done.WaitAtLeast(static_cast<int32_t>(alerts.size()));
}

}  // namespace orvex
