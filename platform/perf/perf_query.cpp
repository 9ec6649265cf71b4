/*
 * Keeps the query's counters in a map from handle to the counter's table entry, instance and last
 * two samples, all under one lock. AddCounter checks a parsed path against this computer and the
 * counter table before it hands out a handle. Collect copies the wanted counters out, samples them
 * from one ProcSnapshot with the lock released, then shifts each new sample into place.
 * FormattedLong and ExplainText read those entries back, while ObjectNames and ObjectItems answer
 * straight from the counter table and a fresh snapshot.
 */
#include "platform/perf/perf_query.h"

#include <utility>

#include "platform/mutex.h"
#include "platform/text.h"

namespace orvex {

PerfQuery::PerfQuery(std::shared_ptr<const PerfSource> source, std::string machine)
    : source_(std::move(source)), machine_(std::move(machine)) {}

Result<PerfCounterHandle> PerfQuery::AddCounter(std::string_view path) {
  auto parsed = ParseCounterPath(path);
  if (!parsed.ok()) return parsed.status();
  const CounterPath& parts = parsed.value();
  // An empty machine part means this computer; any other machine part must equal machine_,
  // ignoring case.
  if (!parts.machine.empty() && !EqualsIgnoreCase(parts.machine, machine_)) {
    return Status::Error("The computer '" + parts.machine + "' is not this computer");
  }
  const PerfObjectInfo* object = FindPerfObject(parts.object);
  if (object == nullptr) return Status::Error("There is no object '" + parts.object + "'");
  const PerfCounterInfo* info = FindPerfCounter(parts.object, parts.counter);
  if (info == nullptr) {
    return Status::Error("The object '" + parts.object + "' has no counter '" + parts.counter +
                         "'");
  }
  // The two sides are equal exactly when the instance part is wrong for the object: empty where
  // has_instances is true, or given where it is false.
  if (object->has_instances == parts.instance.empty()) {
    return Status::Error(object->has_instances
                             ? "The object '" + parts.object + "' needs an instance"
                             : "The object '" + parts.object + "' has no instances");
  }
  MutexLock guard(lock_);
  // Pre-increment from 0 makes the first handle 1, so 0 never names a counter.
  const PerfCounterHandle handle = ++last_handle_;
  // Both samples start empty, so a new counter has no value until its own collections fill them.
  counters_.emplace(handle, Counter{info, parts.instance, std::nullopt, std::nullopt});
  return handle;
}

bool PerfQuery::RemoveCounter(PerfCounterHandle handle) {
  MutexLock guard(lock_);
  return counters_.erase(handle) == 1;
}

size_t PerfQuery::counter_count() const {
  MutexLock guard(lock_);
  return counters_.size();
}

void PerfQuery::Collect() {
  struct Wanted {
    PerfCounterHandle handle;
    const PerfCounterInfo* info;
    std::string instance;
    std::optional<RawSample> sample;
  };
  std::vector<Wanted> wanted;
  {
    MutexLock guard(lock_);
    wanted.reserve(counters_.size());
    for (const auto& [handle, counter] : counters_) {
      wanted.push_back({handle, counter.info, counter.instance, std::nullopt});
    }
  }
  // The lock is released here, and one snapshot serves every counter of this collection.
  ProcSnapshot snapshot(*source_);
  for (Wanted& w : wanted) w.sample = SampleCounter(*w.info, w.instance, snapshot);
  MutexLock guard(lock_);
  for (Wanted& w : wanted) {
    auto found = counters_.find(w.handle);
    if (found == counters_.end()) continue;
    // The old current becomes previous and the new sample becomes current. An empty sample, such
    // as one for a missing instance, clears current, so the next collection has no pair either.
    found->second.previous = std::exchange(found->second.current, w.sample);
  }
}

Result<int32_t> PerfQuery::FormattedLong(PerfCounterHandle handle) const {
  MutexLock guard(lock_);
  auto found = counters_.find(handle);
  if (found == counters_.end()) return Status::Error("No such counter in the query");
  const Counter& counter = found->second;
  return FormatLong(counter.info->type, counter.previous, counter.current);
}

Result<std::string> PerfQuery::ExplainText(PerfCounterHandle handle) const {
  MutexLock guard(lock_);
  auto found = counters_.find(handle);
  if (found == counters_.end()) return Status::Error("No such counter in the query");
  return std::string(found->second.info->explain);
}

std::vector<std::string> PerfQuery::ObjectNames() {
  std::vector<std::string> names;
  for (const PerfObjectInfo& object : PerfObjects()) names.emplace_back(object.name);
  return names;
}

Result<PerfObjectItems> PerfQuery::ObjectItems(std::string_view object) const {
  const PerfObjectInfo* info = FindPerfObject(object);
  if (info == nullptr) return Status::Error("There is no object '" + std::string(object) + "'");
  PerfObjectItems items;
  for (const PerfCounterInfo& counter : PerfCounters()) {
    // Compared with the found object's own name, not the caller's spelling, so an object name
    // given in another case still matches its counters.
    if (counter.object == info->name) items.counters.emplace_back(counter.name);
  }
  ProcSnapshot snapshot(*source_);
  items.instances = PerfInstances(*info, snapshot);
  return items;
}

}  // namespace orvex
