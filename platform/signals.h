// Control requests by signal: SIGTERM and SIGINT ask the service to stop; SIGHUP, SIGUSR1 and
// SIGUSR2 are delivered too, so that the service's control handler decides what they mean.
//
// BlockControlSignals must run on the main thread before any other thread starts, so that every
// thread inherits the mask and the signals reach only the watcher thread (sigwait), never an
// arbitrary thread in the middle of its work. SIGPIPE is ignored process-wide.
#pragma once

#include <functional>
#include <thread>

#include "status.h"

namespace orvex {

Status BlockControlSignals();

class SignalWatcher {
 public:
  SignalWatcher() = default;
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Starts the watcher thread; `on_signal` runs on it for every control signal received.
  Status Start(std::function<void(int signo)> on_signal);
  // Ends the watcher thread (idempotent).
  void Stop();

 private:
  std::thread thread_;
  int wake_fd_ = -1;  // eventfd that tells the watcher to end
};

}  // namespace orvex
