/*
 * Deletes output capture files older than a cutoff from one folder and reports file errors as
 * warnings without failing. Directory entries are read one at a time. Only regular files whose
 * names end in the capture suffix are considered, and their modification time is mapped through
 * the given clock before it is compared. The first unexpected file error is reported once and ends
 * the loop, but the directory is still closed and true is returned.
 */
#include "stdout_purge.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "platform/event_log.h"
#include "platform/file_error.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexSvc";
constexpr std::string_view kCaptureSuffix = ".orvxlog";

void ReportPurgeError(int sys_errno) {
  ORVEX_REPORT(kReportWarning,
               std::string("PurgeStdoutLogs : Error Cleaning stdout Logfiles: ") +
                   FileErrorText(sys_errno));
}

bool IsCaptureFile(std::string_view name) {
  // The name must be longer than the suffix, so a file called just the suffix is not a capture.
  return name.size() > kCaptureSuffix.size() &&
         name.substr(name.size() - kCaptureSuffix.size()) == kCaptureSuffix;
}

}  // namespace

bool PurgeStdoutLogs(const std::string& folder, OleDate cutoff, const Clock& clock) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    ReportPurgeError(errno);
    return true;
  }
  // A slash is added only when the folder does not already end in one, so entry names join to it
  // correctly either way.
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (;;) {
    // readdir signals both the end and an error with null. Clearing errno first is what tells them
    // apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ReportPurgeError(errno);
      break;
    }
    if (!IsCaptureFile(entry->d_name)) continue;
    const std::string path = prefix + entry->d_name;
    struct stat st {};
    // lstat does not follow links, so a link named like a capture is not a regular file and is
    // skipped.
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      ReportPurgeError(errno);
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const TimePoint modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // The real modification time is turned into the clock's own time before the comparison, so a
    // scaled clock ages files at its pace.
    const OleDate when = OleDate::FromTimePoint(clock.FromRealTime(modified));
    if (when.valid() && when.value() < cutoff.value()) {
      // A file that another process removed in the meantime is not an error.
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        ReportPurgeError(errno);
        break;
      }
    }
    // Control is handed to other threads after each entry, so a large folder is purged without
    // holding a core.
    std::this_thread::yield();
  }
  closedir(dir);
  return true;
}

}  // namespace orvex
