#include "engine.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/event_log.h"
#include "platform/mutex.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexThreadProcs";

}  // namespace

Engine::Engine(Catalogue& catalogue, const Clock& clock, PurgeTask purge, SampleTask sample)
    : catalogue_(catalogue), clock_(clock), purge_(std::move(purge)), sample_(std::move(sample)) {}

Engine::~Engine() {
  RequestStop();
  Join();
}

Status Engine::Start(ThreadName* failed) {
  try {
    sleep_thread_ = std::thread([this] {
      sleep_running_.Set();
      SleepThread();
    });
  } catch (const std::system_error& e) {
    *failed = ThreadName::kSleep;
    return Status::Error(e.what(), e.code().value());
  }
  WaitAny({&signals_.stop, &sleep_running_});
  try {
    update_thread_ = std::thread([this] {
      update_running_.Set();
      UpdateStateThread();
    });
  } catch (const std::system_error& e) {
    *failed = ThreadName::kUpdateState;
    return Status::Error(e.what(), e.code().value());
  }
  WaitAny({&signals_.stop, &update_running_});
  return Status::Ok();
}

void Engine::RequestStop() { signals_.stop.Set(); }

void Engine::Join() {
  if (sleep_thread_.joinable()) sleep_thread_.join();
  if (update_thread_.joinable()) update_thread_.join();
  // Only now: a cycle that finished after the stop still posted its passes to the pool.
  dispatch_pool_.Stop();
  MutexLock guard(purge_lock_);
  if (purge_thread_.joinable()) purge_thread_.join();
}

int Engine::purge_counter() const {
  MutexLock guard(purge_lock_);
  return purge_counter_;
}

void Engine::SleepThread() {
  using std::chrono::seconds;
  for (;;) {
    const TimePoint now = clock_.Now();
    const auto second_of_minute =
        std::chrono::duration_cast<seconds>(now.time_since_epoch()).count() % 60;
    // Milliseconds are ignored, so the deadline lies within the first second of the next minute.
    const TimePoint deadline = now + seconds(60 - second_of_minute);
    if (clock_.SleepUntil(deadline, signals_.stop)) return;
    signals_.minute_tick.Set();
    std::this_thread::yield();
  }
}

void Engine::UpdateStateThread() {
  for (;;) {
    const int which = WaitAny({&signals_.stop, &signals_.minute_tick});
    if (which == 0) return;
    RunCycle(clock_.NowOle());
  }
}

void Engine::RunCycle(OleDate now) {
  if (sample_) sample_();

  // Purge scheduling: the counter starts at 59, so the first purge runs on the second tick.
  {
    MutexLock guard(purge_lock_);
    if (purge_counter_ >= 60) {
      StartPurge();
      purge_counter_ = 0;
    } else {
      ++purge_counter_;
    }
  }

  for (const auto& object : catalogue_.Objects(ObjectKind::kEvent)) {
    if (auto* event = dynamic_cast<ScheduledEvent*>(object.get())) event->EvaluateEvent(now);
  }

  // Queues in the order of their IDs, as the catalogue's table was once ordered: a successor
  // queue created after its predecessor sees the predecessor's outcome of the same minute.
  std::vector<Catalogue::ObjectPtr> objects = catalogue_.Objects(ObjectKind::kJobQueue);
  std::sort(objects.begin(), objects.end(),
            [](const auto& a, const auto& b) { return a->id() < b->id(); });
  std::vector<std::shared_ptr<ScheduledJobQueue>> queues;
  for (const auto& object : objects) {
    if (auto queue = std::dynamic_pointer_cast<ScheduledJobQueue>(object)) {
      queues.push_back(std::move(queue));
    }
  }
  const auto n = static_cast<int32_t>(queues.size());
  signals_.queues_done.Exchange(0);
  for (const auto& queue : queues) StartQueueUpdate(queue, now);
  signals_.queues_done.WaitAtLeast(n);
}

void Engine::StartQueueUpdate(const std::shared_ptr<ScheduledJobQueue>& queue, OleDate now) {
  const auto update = [this, queue, now] {
    DispatchContext context{signals_, dispatch_pool_};
    queue->UpdateQueue(now, context);
    signals_.queues_done.Increment();
    signals_.queue_handoff.Set();
  };
  // A pool that no longer takes work (never during a cycle) leaves the update to this thread.
  if (!dispatch_pool_.Post(update)) update();
  if (WaitAny({&signals_.queue_handoff, &signals_.stop}) == 0) signals_.queue_handoff.Reset();
}

void Engine::StartPurge() {
  if (!purge_) return;
  // At most one purge at a time: a purge still running after 61 minutes is waited for.
  if (purge_thread_.joinable()) purge_thread_.join();
  try {
    purge_thread_ = std::thread(purge_);
  } catch (const std::system_error&) {
    ORVEX_REPORT(kReportError, "Unable to create ServerLog Purge thread");
  }
}

}  // namespace orvex
