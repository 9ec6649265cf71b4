#include "platform/logged_on_users.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utmp.h>

#include <climits>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace orvex {
namespace {

using testing::TempDir;
using testing::WriteFile;

// A pid that no process can have: beyond the kernel's largest pid.
constexpr pid_t kNoSuchPid = INT_MAX;

utmp Record(short type, pid_t pid) {
  utmp r;
  std::memset(&r, 0, sizeof r);
  r.ut_type = type;
  r.ut_pid = pid;
  std::strncpy(r.ut_user, "alice", sizeof r.ut_user);
  std::strncpy(r.ut_line, "pts/0", sizeof r.ut_line);
  return r;
}

std::string Bytes(const std::vector<utmp>& records) {
  return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(utmp));
}

TEST(LoggedOnUsersTest, CountsUserSessionsWhoseProcessStillExists) {
  const pid_t self = ::getpid();
  const struct {
    const char* what;
    std::string file;
    int count;
  } cases[] = {
      {"empty", "", 0},
      {"a live session", Bytes({Record(USER_PROCESS, self)}), 1},
      // pid 1 always exists; a caller that may not signal it (EPERM) still counts it.
      {"sessions of several processes",
       Bytes({Record(USER_PROCESS, self), Record(USER_PROCESS, 1), Record(USER_PROCESS, self)}), 3},
      {"a session whose process has ended", Bytes({Record(USER_PROCESS, kNoSuchPid)}), 0},
      // kill() would take 0 and -1 for process groups, which always "exist".
      {"no process named", Bytes({Record(USER_PROCESS, 0), Record(USER_PROCESS, -1)}), 0},
      {"other kinds of record",
       Bytes({Record(BOOT_TIME, self), Record(RUN_LVL, self), Record(INIT_PROCESS, self),
              Record(LOGIN_PROCESS, self), Record(DEAD_PROCESS, self)}),
       0},
      {"a torn last record",
       Bytes({Record(USER_PROCESS, self)}) +
           Bytes({Record(USER_PROCESS, self)}).substr(0, sizeof(utmp) / 2),
       1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(dir.File("utmp"), c.file));
    EXPECT_EQ(CountLoggedOnUsers(dir.File("utmp")), c.count);
  }
}

TEST(LoggedOnUsersTest, ReadsAFileOfManyRecordsToItsEnd) {
  // More records than one read takes, with live sessions in every read.
  std::vector<utmp> records;
  for (int i = 0; i < 200; ++i) {
    records.push_back(Record(USER_PROCESS, i % 3 == 0 ? ::getpid() : kNoSuchPid));
  }
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("utmp"), Bytes(records)));
  EXPECT_EQ(CountLoggedOnUsers(dir.File("utmp")), 67);
}

TEST(LoggedOnUsersTest, AMissingFileCountsNobody) {
  TempDir dir;
  EXPECT_EQ(CountLoggedOnUsers(dir.File("missing")), 0);
  EXPECT_EQ(CountLoggedOnUsers(dir.path()), 0);  // a folder reads as nothing
}

}  // namespace
}  // namespace orvex
