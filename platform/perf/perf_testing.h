// PerfFixture: a fake system for performance-counter tests, with /proc files written into a
// temporary folder and file-system space set per mount point, so that counters read exact values.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/perf/perf_query.h"
#include "platform/perf/perf_source.h"
#include "test_support.h"

namespace orvex {

class FixtureSource : public RootedPerfSource {
 public:
  explicit FixtureSource(std::string root) : RootedPerfSource(std::move(root)) {}

  Result<FileSystemSpace> Space(std::string_view mount_point) const override {
    std::lock_guard guard(lock_);
    auto found = spaces_.find(std::string(mount_point));
    if (found == spaces_.end()) return Status::Error("no such file system");
    return found->second;
  }
  void SetSpace(const std::string& mount_point, FileSystemSpace space) {
    std::lock_guard guard(lock_);
    spaces_[mount_point] = space;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, FileSystemSpace> spaces_;
};

class PerfFixture {
 public:
  PerfFixture() { std::filesystem::create_directories(dir_.path() + "/proc/net"); }

  // Writes `text` as the fixture's file `path` ("/proc/stat").
  void Write(const std::string& path, const std::string& text) {
    testing::WriteFile(dir_.path() + path, text);
  }
  // Adds an entry to the fixture's /proc folder (a process when its name is a number).
  void AddProcEntry(const std::string& name) {
    std::filesystem::create_directories(dir_.path() + "/proc/" + name);
  }
  const std::string& root() const { return dir_.path(); }
  const std::shared_ptr<FixtureSource>& source() const { return source_; }
  // A new query over this fixture for the computer `machine`.
  std::shared_ptr<PerfQuery> NewQuery(const std::string& machine) const {
    return std::make_shared<PerfQuery>(source_, machine);
  }

 private:
  testing::TempDir dir_;
  std::shared_ptr<FixtureSource> source_ = std::make_shared<FixtureSource>(dir_.path());
};

}  // namespace orvex
