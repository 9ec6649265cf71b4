// What other objects read of a job: its state, its output interface and its last exit code. The job class
// implements it; job queues (the refusals of a predecessor-queue attach, the outcome collection)
// and the service manager (deletion of a busy job) read it without the job's lock.
#pragma once

#include <cstdint>

namespace orvex {

enum JobState : int32_t {
  kJobUnknown = 0,
  kJobPendingStart = 1,
  kJobRunning = 2,
  kJobPendingResource = 3,
  kJobSuccessful = 4,
  kJobFailed = 5,
  kJobPendingRetry = 6,
  kJobPendingTermination = 7,
  kJobTerminated = 8,
  kJobStartupFailure = 9,
  kJobRunningScript = 10,
};

// Output interface bits of a job (and the flags a predecessor job is attached with).
inline constexpr int32_t kOutputUnknown = 0x1;
inline constexpr int32_t kOutputSuccess = 0x2;
inline constexpr int32_t kOutputFailure = 0x4;
inline constexpr int32_t kOutputTerminated = 0x8;

class JobView {
 public:
  virtual ~JobView() = default;
  virtual int32_t state() const = 0;
  virtual int32_t active_output_interface() const = 0;
  virtual uint32_t exit_code() const = 0;
};

}  // namespace orvex
