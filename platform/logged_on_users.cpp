#include "platform/logged_on_users.h"

#include <fcntl.h>
#include <signal.h>
#include <utmp.h>

#include <cerrno>
#include <vector>

#include "platform/file.h"

namespace orvex {
namespace {

// Records read per call.
constexpr size_t kRecordsPerRead = 64;

// A login whose session process has ended without its record being cleared does not count.
bool ProcessExists(pid_t pid) {
  // kill() addresses a process group for 0 and negative values, never one process.
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

// The file is read directly, in whole records, rather than through getutent(): that keeps the
// C library's one global utmp state (not thread-safe) out of the service.
int CountLoggedOnUsers(const std::string& path) {
  Result<UniqueFd> fd = OpenFile(path, O_RDONLY);
  if (!fd.ok()) return 0;
  std::vector<utmp> records(kRecordsPerRead);
  const size_t want = records.size() * sizeof(utmp);
  int count = 0;
  for (uint64_t offset = 0;; offset += want) {
    Result<size_t> got = ReadAt(fd->get(), reinterpret_cast<char*>(records.data()), want, offset);
    if (!got.ok()) break;
    // A torn record at the end (a writer caught mid-record) is left out.
    const size_t whole = *got / sizeof(utmp);
    for (size_t i = 0; i < whole; ++i) {
      if (records[i].ut_type == USER_PROCESS && ProcessExists(records[i].ut_pid)) ++count;
    }
    if (*got < want) break;  // end of file
  }
  return count;
}

}  // namespace orvex
