#include "engine/dispatch.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace orvex {
namespace {

// One helper of the pool per this many items of a pass beyond the first, at most kMaxHelpers.
constexpr size_t kItemsPerHelper = 16;
constexpr size_t kMaxHelpers = 8;

// A parallel loop over `count` items: the calling thread and its helpers take the items one by
// one until none is left. The state is shared with helpers that may start only after the loop
// has ended, so it lives as long as the last of them.
class PassLoop {
 public:
  PassLoop(size_t count, std::function<void(size_t)> body)
      : count_(count), body_(std::move(body)) {}
  void TakeItems() {
    for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) body_(i);
  }

 private:
  const size_t count_;
  const std::function<void(size_t)> body_;
  std::atomic<size_t> next_{0};
};

// Runs `body` for each of `count` items, in parallel on this thread and some of `pool`'s, and
// returns when `done` has reached `count` (each item counts itself done).
void RunPass(size_t count, std::function<void(size_t)> body,
             const std::shared_ptr<DoneCounter>& done, WorkerPool& pool) {
  auto loop = std::make_shared<PassLoop>(count, std::move(body));
  const size_t helpers = std::min(kMaxHelpers, count == 0 ? 0 : (count - 1) / kItemsPerHelper);
  for (size_t h = 0; h < helpers; ++h) {
    // A pool that no longer takes work leaves the items to this thread.
    if (!pool.Post([loop] { loop->TakeItems(); })) break;
  }
  loop->TakeItems();
  done->WaitAtLeast(static_cast<int32_t>(count));
}

}  // namespace

void RunJobPass(std::span<const std::shared_ptr<JobControl>> jobs, OleDate now,
                DispatchContext& context) {
  // An update may count itself done and go on (its slow rest elsewhere), so the counter lives
  // as long as the last update that holds it.
  auto done = std::make_shared<DoneCounter>();
  std::vector<std::shared_ptr<JobControl>> items(jobs.begin(), jobs.end());
  RunPass(
      items.size(),
      [items, now, done](size_t i) { items[i]->UpdateJob(now, [done] { done->Increment(); }); },
      done, context.pool);
}

void RunAlertPass(std::span<const Catalogue::ObjectPtr> alerts, OleDate now,
                  DispatchContext& context) {
  auto done = std::make_shared<DoneCounter>();
  std::vector<Catalogue::ObjectPtr> items(alerts.begin(), alerts.end());
  RunPass(
      items.size(),
      [items, now, done](size_t i) {
        if (auto* alert = dynamic_cast<ScheduledAlert*>(items[i].get())) alert->ActivateAlert(now);
        done->Increment();
      },
      done, context.pool);
}

}  // namespace orvex
