// The queue update of the engine cycle (JobQueue::UpdateQueue): the gate of events and
// predecessor queues, the job passes, the outcome collection, the alert pass and the start of
// the jobs found ready. The whole update runs under the queue's lock, so client changes of the
// queue wait for it; the other objects it reads (events, jobs, predecessor queues) are read
// without their locks.
#include <memory>
#include <vector>

#include "engine/dispatch.h"
#include "engine/job_control.h"
#include "objects/event.h"
#include "objects/job_queue.h"

namespace orvex {
namespace {

constexpr int32_t kQueueEnabled = 0x1;

}  // namespace

std::vector<std::shared_ptr<JobControl>> JobQueue::LiveJobs() {
  std::vector<std::shared_ptr<JobControl>> jobs;
  MutexLock guard(jobs_lock_);
  for (auto& [object, values] : jobs_.Live(runtime().catalogue(), ObjectKind::kJob, *this)) {
    if (auto job = std::dynamic_pointer_cast<JobControl>(object)) jobs.push_back(std::move(job));
  }
  return jobs;
}

bool JobQueue::PassGate() {
  Catalogue& catalogue = runtime().catalogue();
  for (const auto& [object, values] : events_.Live(catalogue, ObjectKind::kEvent, *this)) {
    const auto* event = dynamic_cast<const Event*>(object.get());
    if (event != nullptr && !event->is_active()) return false;
  }
  if (queue_state_ != kQueueReleased && !predecessor_queues_.empty()) {
    const auto live = predecessor_queues_.Live(catalogue, ObjectKind::kJobQueue, *this);
    std::erase_if(satisfied_predecessor_queues_, [this](int32_t id) REQUIRES(lock()) {
      return !predecessor_queues_.Contains(id);
    });
    for (const auto& [object, flags] : live) {
      const auto* predecessor = dynamic_cast<const JobQueue*>(object.get());
      if (predecessor != nullptr && (predecessor->active_output_interface() & flags) != 0) {
        satisfied_predecessor_queues_.insert(object->id());
      }
    }
    if (satisfied_predecessor_queues_.size() != predecessor_queues_.size()) {
      active_output_interface_.store(0);
      queue_state_ = kQueueWaiting;
      return false;
    }
    satisfied_predecessor_queues_.clear();
  }
  active_output_interface_.store(0);
  queue_state_ = kQueueReleased;
  return true;
}

void JobQueue::CollectOutcomes(const std::vector<std::shared_ptr<JobControl>>& jobs) {
  for (const auto& job : jobs) {
    const int32_t output = job->active_output_interface();
    if (output == 0) continue;
    if ((output & kOutputSuccess) != 0) {
      finished_jobs_.insert(dynamic_cast<CatalogObject&>(*job).id());
    } else {
      active_output_interface_.store(kQueueOutputFailure);
      queue_state_ = kQueueFailed;
    }
  }
  // Last, so that it wins over a failure seen in the same collection.
  if (finished_jobs_.size() == jobs.size()) {
    finished_jobs_.clear();
    active_output_interface_.store(kQueueOutputSuccess);
    queue_state_ = kQueueSucceeded;
  }
}

QueueState JobQueue::queue_state() const {
  MutexLock guard(lock());
  return queue_state_;
}

void JobQueue::UpdateQueue(OleDate now, DispatchContext& context) {
  if (!runtime().catalogue().Find(ObjectKind::kJobQueue, id())) return;
  MutexLock guard(lock());
  const bool enabled = (flags() & kQueueEnabled) != 0;
  if (enabled && !PassGate()) return;

  std::vector<std::shared_ptr<JobControl>> jobs = LiveJobs();
  RunJobPass(jobs, now, context);
  CollectOutcomes(LiveJobs());

  const auto alerts = alerts_.Live(runtime().catalogue(), ObjectKind::kAlert, *this);
  std::vector<Catalogue::ObjectPtr> alert_objects;
  for (const auto& [object, values] : alerts) alert_objects.push_back(object);
  RunAlertPass(alert_objects, now, context);

  // Without predecessor queues, a job that ended in the first pass can be found ready again by
  // a second one and restarted in this same cycle.
  if (predecessor_queues_.empty()) {
    RunJobPass(LiveJobs(), now, context);
    if (active_output_interface_.load() != kQueueOutputSuccess) CollectOutcomes(LiveJobs());
  }

  if (!enabled) return;
  for (const auto& job : LiveJobs()) {
    if (job->ready_to_run()) job->RunFromEngine();
  }
}

}  // namespace orvex
