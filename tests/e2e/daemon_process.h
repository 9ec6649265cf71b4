// Runs a program of the build as a child process with an environment of the test's choosing,
// for scenario tests that drive the real daemon.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex::testing {

// The folder of the built programs (ORVEX_TEST_BIN_DIR, set by the build for every test).
std::string BuildDir();

class ChildProcess {
 public:
  // Starts `program` with `args`; the environment is this process's, minus the variables that
  // would make the child think the service manager started it, plus `env`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signo) const;
  // The exit status once the child has ended within `timeout`; nullopt if it still runs (or
  // ended by a signal).
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Runs a program to its end and returns its exit status (-1 when it could not run or was
// killed); standard error is collected into *errors when given.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* errors = nullptr);

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout);

}  // namespace orvex::testing

#include <thread>

namespace orvex::testing {

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orvex::testing
