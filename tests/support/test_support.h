// Small fixtures shared by the unit and scenario tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace orvex::testing {

// The longest a test waits for something that should happen: a safety net, so that a broken
// program fails the test instead of hanging it. A passing test never comes near it.
inline constexpr std::chrono::milliseconds kSafetyLimit = std::chrono::seconds(60);

// Polls `condition` every millisecond until it holds; false once `limit` has passed. The limit
// only bounds a failure: never pass one that a slow machine could reach while the code works.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kSafetyLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A fresh folder under the system's temporary folder, removed with everything in it on
// destruction. path() ends without a slash.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Sets (or, with std::nullopt, unsets) one environment variable and restores the previous state
// on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The folder of the built programs: ORVEX_TEST_BIN_DIR (set by CTest for every test), else the
// folder of the running test program (the build folder when it is run by hand).
std::string TestBinDir();

// Whole contents of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces a file's contents; returns false on failure.
bool WriteFile(const std::string& path, const std::string& contents);

// The bytes that a doc's format example writes in hex: the code block (fenced, or indented by
// four blanks) after the first line of the markdown file `path` that contains `marker`. Each of
// its lines gives two-digit hex numbers, after a dump's four-digit offset if it has one, up to
// its first other word, where its comment starts. Empty when there is no such block.
std::string DocHexBytes(const std::string& path, const std::string& marker);

// Replays a fuzz corpus: runs `check` (the fuzz target's checks; empty text when they hold) on
// every regular file of `folder` and records a test failure for each input that breaks them,
// and one when the folder holds no input.
void ExpectCorpusHolds(const std::string& folder,
                       const std::function<std::string(const std::string& bytes)>& check);

}  // namespace orvex::testing
