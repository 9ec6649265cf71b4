// Where the performance counters get their raw data: the files of /proc, a count of the process
// folders in /proc, and the space of a mounted file system.
//
// RootedPerfSource reads the real system when its root is empty; tests give it a folder holding
// fixture files (`<root>/proc/stat`, ...) and override Space for exact disk figures. Every read is
// bounded: a file larger than kMaxPerfFileSize is an error rather than a large allocation, only
// regular files are read (a FIFO put in their place cannot block a read), and a folder count stops
// at kMaxPerfFolderEntries. Thread-safe; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace orvex {

inline constexpr size_t kMaxPerfFileSize = 4 * 1024 * 1024;
inline constexpr uint64_t kMaxPerfFolderEntries = 4 * 1024 * 1024;

// A file system's size and the part of it that unprivileged users may still fill.
struct FileSystemSpace {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

class PerfSource {
 public:
  virtual ~PerfSource() = default;
  // The whole text of a file given by its absolute system path ("/proc/stat").
  virtual Result<std::string> ReadFile(std::string_view path) const = 0;
  // How many entries of a folder have names made only of digits (the processes of /proc).
  virtual Result<uint64_t> CountNumericEntries(std::string_view folder) const = 0;
  // The space of the file system mounted at `mount_point`.
  virtual Result<FileSystemSpace> Space(std::string_view mount_point) const = 0;
};

class RootedPerfSource : public PerfSource {
 public:
  // `root` is put before every path; empty for the running system.
  explicit RootedPerfSource(std::string root = "") : root_(std::move(root)) {}

  Result<std::string> ReadFile(std::string_view path) const override;
  Result<uint64_t> CountNumericEntries(std::string_view folder) const override;
  Result<FileSystemSpace> Space(std::string_view mount_point) const override;

 private:
  const std::string root_;
};

}  // namespace orvex
