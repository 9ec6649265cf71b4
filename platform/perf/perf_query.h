// PerfQuery: a set of performance counters sampled together.
//
// A counter is added by its path (counter_path.h) on this computer, and is refused when the path
// is malformed, names another computer, an unknown object or counter, or gives an instance to an
// object without instances or none to an object with instances. Whether the instance exists is
// seen at each collection: a counter of a missing instance simply has no value. Collect samples
// every counter once; FormattedLong then answers from the last two collections (counter_sample.h),
// so rates and percentages of elapsed time have a value only after the second collection that saw
// them. Each counter keeps the samples of its own collections: a counter added between two
// collections needs two more.
//
// Threading: every member may be called from any thread. Collect reads the system without holding
// the query's lock, so adding, removing and reading counters never wait for a slow file system;
// a counter removed during a collection is not brought back by it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "platform/perf/counter_path.h"
#include "platform/perf/counter_sample.h"
#include "platform/perf/perf_source.h"
#include "platform/status.h"

namespace orvex {

// A counter of one query; 0 is no counter.
using PerfCounterHandle = uint64_t;

// What the counter browser lists of an object.
struct PerfObjectItems {
  std::vector<std::string> counters;
  std::vector<std::string> instances;
};

class PerfQuery {
 public:
  // `machine` is this computer's name, the only one that paths may name (ignoring case).
  PerfQuery(std::shared_ptr<const PerfSource> source, std::string machine);
  PerfQuery(const PerfQuery&) = delete;
  PerfQuery& operator=(const PerfQuery&) = delete;

  const std::shared_ptr<const PerfSource>& source() const { return source_; }
  const std::string& machine() const { return machine_; }

  Result<PerfCounterHandle> AddCounter(std::string_view path);
  // False when the handle is not a counter of this query.
  bool RemoveCounter(PerfCounterHandle handle);
  size_t counter_count() const;

  // Takes a sample of every counter.
  void Collect();

  Result<int32_t> FormattedLong(PerfCounterHandle handle) const;
  // The counter's explain text.
  Result<std::string> ExplainText(PerfCounterHandle handle) const;

  // The names of every object; the counters and current instances of one.
  static std::vector<std::string> ObjectNames();
  Result<PerfObjectItems> ObjectItems(std::string_view object) const;

 private:
  struct Counter {
    const PerfCounterInfo* info;
    std::string instance;
    std::optional<RawSample> previous;
    std::optional<RawSample> current;
  };

  const std::shared_ptr<const PerfSource> source_;
  const std::string machine_;

  mutable Mutex lock_;
  PerfCounterHandle last_handle_ GUARDED_BY(lock_) = 0;
  std::map<PerfCounterHandle, Counter> counters_ GUARDED_BY(lock_);
};

}  // namespace orvex
