// Throughput of a resource pool under contention: 8 threads, each standing for one job, call
// TryAcquire(job, 1) and then Release(job) on one user-defined resource for a fixed time, as the
// job updates of one queue pass do. The pool holds 4 units, so about half of the attempts find it
// empty. Prints TryAcquire/Release pairs per second in all and the share that acquired.
// Usage: orvex_resource_bench [seconds]
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "objects/objects_testing.h"
#include "objects/resource.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
    return 2;
  }
  constexpr int kThreads = 8;
  constexpr int32_t kUnits = 4;

  orvex::TestObjectRuntime runtime;
  auto pool = std::make_shared<orvex::Resource>(runtime);
  pool->set_record({orvex::kResourceUserDefined, kUnits, kUnits, "", "", "", 0, 0});

  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> pairs{0};
  std::atomic<uint64_t> acquired{0};
  std::vector<std::thread> threads;
  for (int job = 1; job <= kThreads; ++job) {
    threads.emplace_back([&, job] {
      while (!go) std::this_thread::yield();
      uint64_t own_pairs = 0;
      uint64_t own_acquired = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (pool->TryAcquire(job, 1)) ++own_acquired;
        pool->Release(job);
        ++own_pairs;
      }
      pairs += own_pairs;
      acquired += own_acquired;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (pool->record().current_qty != kUnits) {
    std::fprintf(stderr, "the pool ended with %d units instead of %d\n", pool->record().current_qty,
                 kUnits);
    return 1;
  }
  std::printf("%d threads, one pool of %d units, %.1f s\n", kThreads, kUnits, elapsed);
  std::printf("TryAcquire/Release pairs: %12.0f per second (%.0f%% acquired)\n",
              static_cast<double>(pairs.load()) / elapsed,
              pairs == 0 ? 0.0 : 100.0 * static_cast<double>(acquired) / pairs);
  return 0;
}
