/*
 * Table-driven tests set STATE_DIRECTORY, XDG_STATE_HOME and TMPDIR through ScopedEnv for each
 * case and compare the folder returned with the expected one.
 */
#include "state_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "test_support.h"

namespace orvex {
namespace {

using testing::ScopedEnv;

struct StateDirCase {
  std::optional<std::string> state_directory;
  std::optional<std::string> xdg_state_home;
  std::string expected;  // "~" stands for HOME
};

TEST(StateDirTest, DefaultStateDirectoryFollowsTheEnvironment) {
  // Root always gets /var/lib/orvex, so the expected user default depends on who runs the test.
  const bool root = geteuid() == 0;
  const std::string user_default = root ? "/var/lib/orvex" : "/home/tester/.local/state/orvex";
  // ":/var/lib/orvex-b" has an empty first entry and falls back to the user default.
  // "/srv/state//" loses both trailing slashes and wins over XDG_STATE_HOME.
  const StateDirCase cases[] = {
      {"/var/lib/orvex-a", std::nullopt, "/var/lib/orvex-a"},
      {"/var/lib/orvex-a:/var/lib/orvex-b", std::nullopt, "/var/lib/orvex-a"},
      {"/srv/state//", "/x/state", "/srv/state"},
      {"", std::nullopt, user_default},
      {":/var/lib/orvex-b", std::nullopt, user_default},
      {std::nullopt, std::nullopt, user_default},
      {std::nullopt, "/x/state/", root ? "/var/lib/orvex" : "/x/state/orvex"},
      {std::nullopt, "relative/state", user_default},  // not absolute: ignored
  };
  // A fixed HOME makes the non-root default predictable.
  ScopedEnv home("HOME", "/home/tester");
  for (const StateDirCase& c : cases) {
    // Labels a failing case with its two variables.
    SCOPED_TRACE(c.state_directory.value_or("(unset)") + " " +
                 c.xdg_state_home.value_or("(unset)"));
    ScopedEnv state("STATE_DIRECTORY", c.state_directory);
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg_state_home);
    EXPECT_EQ(DefaultStateDirectory(), c.expected);
  }
}

// An empty TMPDIR gives /tmp, the same as an unset one. A trailing slash is dropped.
TEST(StateDirTest, TemporaryDirectoryFollowsTmpdir) {
  const struct {
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"/var/tmp/", "/var/tmp"},
      {"/scratch", "/scratch"},
  };
  for (const auto& c : cases) {
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(TemporaryDirectory(), c.expected);
  }
}

}  // namespace
}  // namespace orvex
