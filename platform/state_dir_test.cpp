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
  const bool root = geteuid() == 0;
  const std::string user_default = root ? "/var/lib/orvex" : "/home/tester/.local/state/orvex";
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
  ScopedEnv home("HOME", "/home/tester");
  for (const StateDirCase& c : cases) {
    SCOPED_TRACE(c.state_directory.value_or("(unset)") + " " +
                 c.xdg_state_home.value_or("(unset)"));
    ScopedEnv state("STATE_DIRECTORY", c.state_directory);
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg_state_home);
    EXPECT_EQ(DefaultStateDirectory(), c.expected);
  }
}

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

TEST(StateDirTest, ServerSocketPathFollowsTheEnvironment) {
  const bool root = geteuid() == 0;
  const std::string uid = std::to_string(geteuid());
  const struct {
    std::optional<std::string> orvex_socket;
    std::optional<std::string> xdg_runtime_dir;
    std::string expected;
  } cases[] = {
      {"/tmp/x.sock", "/run/user/1000", "/tmp/x.sock"},
      {"", "/run/user/1000/",
       root ? "/run/orvex/OrvexSvc.sock" : "/run/user/1000/orvex/OrvexSvc.sock"},
      {std::nullopt, std::nullopt,
       root ? "/run/orvex/OrvexSvc.sock" : "/scratch/orvex-" + uid + "/OrvexSvc.sock"},
      {std::nullopt, "relative",
       root ? "/run/orvex/OrvexSvc.sock" : "/scratch/orvex-" + uid + "/OrvexSvc.sock"},
  };
  ScopedEnv tmpdir("TMPDIR", "/scratch");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orvex_socket.value_or("(unset)") + " " + c.xdg_runtime_dir.value_or("(unset)"));
    ScopedEnv socket("ORVEX_SOCKET", c.orvex_socket);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.xdg_runtime_dir);
    EXPECT_EQ(ServerSocketPath(), c.expected);
  }
}

}  // namespace
}  // namespace orvex
