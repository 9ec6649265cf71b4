/*
 * Tests LocalFileProbe on a temporary folder that SetUp fills with regular files, a hidden file, a
 * bracketed name, a subfolder and a dangling symbolic link, so each pattern has a known set of
 * names. MatchNames gathers the visited names, the time test compares reported OleDate values with
 * times set by SetModified, and the error test drops root in a child process, since only then does
 * a folder without search permission refuse fstatat.
 */
#include "engine/file_probe.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace orvex {
namespace {

using std::chrono::hours;
using testing::TempDir;
using ::testing::UnorderedElementsAreArray;

// Sets both times of `path` itself, a link rather than its target: the nanoseconds since the epoch
// are split into seconds and remainder, so 1500000000 ns gives tv_sec 1 and tv_nsec 500000000.
void SetModified(const std::string& path, TimePoint when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns.count() / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns.count() % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Each name is copied at once because its string_view is valid only during the visit; any error
// fails the test with the pattern as context.
std::vector<std::string> MatchNames(const FileProbe& probe, const std::string& pattern) {
  std::vector<std::string> names;
  const auto error =
      probe.ForEachMatch(pattern, [&](const FileMatch& m) { names.emplace_back(m.name); });
  EXPECT_FALSE(error.has_value()) << pattern;
  return names;
}

class LocalFileProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ".hidden.txt" checks that `*` takes a leading dot, "[x].txt" that brackets are literal, and
    // "x.txt" that "[x].txt" is not read as a class matching it.
    for (const char* name : {"a.txt", "b.txt", ".hidden.txt", "c.log", "[x].txt", "x.txt"}) {
      ASSERT_TRUE(testing::WriteFile(dir_.File(name), "x"));
    }
    // A folder and a link to a missing target, both ending in ".txt", so wildcard results must
    // include entries that are not regular files.
    ASSERT_EQ(mkdir(dir_.File("sub.txt").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", dir_.File("dangling.txt").c_str()), 0);
  }

  TempDir dir_;
  RealClock clock_;
  LocalFileProbe probe_{clock_};
};

TEST_F(LocalFileProbeTest, MatchesOnlyStarAndQuestionMarkAsWildcards) {
  const std::vector<std::string> all_txt = {"a.txt", "b.txt",   ".hidden.txt", "[x].txt",
                                            "x.txt", "sub.txt", "dangling.txt"};
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"*.txt", all_txt},
      {"?.txt", {"a.txt", "b.txt", "x.txt"}},
      {"[x].txt", {"[x].txt"}},  // brackets are plain characters, looked up directly
      {"[x]*", {"[x].txt"}},     // and in a listing
      {".*", {".hidden.txt"}},   // never "." or ".."
      {"c.log", {"c.log"}},
      {"sub.txt", {"sub.txt"}},
      {"dangling.txt", {"dangling.txt"}},  // the link itself, not its missing target
      {"missing.txt", {}},
      {"*.none", {}},
      {".", {}},
      {"..", {}},
      {"", {}},  // the pattern names a folder, not an entry
  };
  for (const Case& c : cases) {
    EXPECT_THAT(MatchNames(probe_, dir_.File(c.pattern)), UnorderedElementsAreArray(c.names))
        << c.pattern;
  }
  std::vector<std::string> everything = all_txt;
  // `*` yields every entry but "." and "..": the seven .txt names and c.log.
  everything.push_back("c.log");
  EXPECT_THAT(MatchNames(probe_, dir_.File("*")), UnorderedElementsAreArray(everything));
  // The folder part is literal, and a missing folder is simply no match.
  EXPECT_THAT(MatchNames(probe_, dir_.File("*/a.txt")), ::testing::IsEmpty());
  EXPECT_THAT(MatchNames(probe_, dir_.File("gone/*")), ::testing::IsEmpty());
  // The pattern keeps a NUL byte after "a.txt"; it must match nothing, although the C string up to
  // the NUL names a real file.
  EXPECT_THAT(MatchNames(probe_, dir_.File(std::string("a.txt\0", 6))), ::testing::IsEmpty());
}

// A clock one hour ahead of real time.
class AheadClock : public RealClock {
 public:
  TimePoint FromRealTime(TimePoint real) const override { return real + hours(1); }
};

TEST_F(LocalFileProbeTest, ReportsLastWriteTimesAsInstantsOfTheClock) {
  // Whole seconds, so SetModified writes tv_nsec 0; thirty hours back keeps the time well away
  // from now.
  const TimePoint written =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - hours(30));
  SetModified(dir_.File("a.txt"), written);
  SetModified(dir_.File("sub.txt"), written - hours(2));

  const auto times = [&](const FileProbe& probe, const std::string& pattern) {
    std::vector<double> seen;
    probe.ForEachMatch(dir_.File(pattern),
                       [&](const FileMatch& m) { seen.push_back(m.last_write.value()); });
    return seen;
  };
  const double a = OleDate::FromTimePoint(written).value();
  const double sub = OleDate::FromTimePoint(written - hours(2)).value();
  EXPECT_THAT(times(probe_, "a.txt"), ::testing::ElementsAre(a));
  // "?.txt" also visits b.txt and x.txt, whose times were not set, so only a.txt's value is
  // checked.
  EXPECT_THAT(times(probe_, "?.txt"), ::testing::Contains(a));
  EXPECT_THAT(times(probe_, "sub.*"), ::testing::ElementsAre(sub));

  const AheadClock ahead;
  const LocalFileProbe ahead_probe(ahead);
  EXPECT_THAT(times(ahead_probe, "a.txt"),
              ::testing::ElementsAre(OleDate::FromTimePoint(written + hours(1)).value()));
}

// Runs `check` with the permissions of an ordinary user: as root, in a child process that has
// given up root, since root is never refused access. Returns the check's verdict.
bool AsOrdinaryUser(const std::string& owned_path, bool (*check)(const std::string&)) {
  if (geteuid() != 0) return check(owned_path);
  constexpr uid_t kNobody = 65534;
  // The folder goes to kNobody so that, after the switch, the child is its owner and reads it
  // through the owner bits.
  if (chown(owned_path.c_str(), kNobody, kNobody) != 0) return false;
  Result<ChildProcess> child = ForkFunction(
      [&] { return setgid(kNobody) == 0 && setuid(kNobody) == 0 && check(owned_path) ? 0 : 1; });
  return child.ok() && child->Wait(std::chrono::milliseconds(-1))->exit_code == 0;
}

TEST(LocalFileProbeErrorTest, AnEntryThatCannotBeExaminedIsAnError) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // A folder that may be listed but not searched: its entries' times cannot be read.
  const std::string folder = dir.File("closed");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(testing::WriteFile(folder + "/ready.flag", "x"));
  // Mode 0444 allows reading the listing but not search, so readdir names ready.flag while fstatat
  // on it is refused.
  ASSERT_EQ(chmod(folder.c_str(), 0444), 0);

  EXPECT_TRUE(AsOrdinaryUser(folder, [](const std::string& folder) {
    const RealClock clock;
    const LocalFileProbe probe(clock);
    int visits = 0;
    const auto count = [&](const FileMatch&) { ++visits; };
    // A listing and a direct look-up must both fail without a visit, while a pattern matching
    // nothing needs no examination and gives no error.
    return probe.ForEachMatch(folder + "/*.flag", count) == FileErrorCause::kAccessDenied &&
           probe.ForEachMatch(folder + "/ready.flag", count) == FileErrorCause::kAccessDenied &&
           probe.ForEachMatch(folder + "/*.other", count) == std::nullopt && visits == 0;
  }));
  chmod(folder.c_str(), 0755);  // so that the folder can be removed
}

}  // namespace
}  // namespace orvex
