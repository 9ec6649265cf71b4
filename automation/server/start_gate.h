// StartGate: holds back object creation until the service is ready to serve.
//
// A service opens its socket early, so that clients started together with it connect at once,
// but it must not create objects for them before its start-up is complete (the object store
// loaded, the engine running): an object published during the load would take an ID that a
// stored object has. The server answers Hello, Release, Advise and Unadvise at any time (none
// reaches an object before a creation has), and passes each creation through the gate: it runs
// at once when the gate is open, else it waits — without holding a worker — until the gate
// opens, or is answered with the gate's failure when the start-up fails.
//
// The gate changes state once: closed -> open or closed -> failed. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace orvex {

class StartGate {
 public:
  // A closed gate.
  StartGate() = default;
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Runs `work` now when the gate has opened or failed; otherwise when it does, on the thread
  // that opens or fails it. `work` asks failure() to know which.
  void WhenDecided(std::function<void()> work);
  // Opens the gate and runs the waiting work in arrival order. Ignored once decided.
  void Open();
  // Fails the gate with `text` (what callers are told) and runs the waiting work. Ignored once
  // decided.
  void Fail(std::string text);

  // The failure text once the gate has failed; nothing while closed or open.
  std::optional<std::string> failure() const;
  // Work waiting for the gate.
  size_t waiting() const;

 private:
  void Decide(bool open, std::string text);

  mutable Mutex lock_;
  bool decided_ GUARDED_BY(lock_) = false;
  std::optional<std::string> failure_ GUARDED_BY(lock_);
  std::vector<std::function<void()>> waiting_ GUARDED_BY(lock_);
};

}  // namespace orvex
