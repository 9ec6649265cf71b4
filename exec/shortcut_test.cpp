/*
 * Runs ResolveShortcut against desktop entries and symbolic links built in a temporary folder. A
 * bin folder with an executable tool serves as the search path. A work folder serves as a Path=
 * target. Each failure case checks both the startup text and the error code.
 */
#include "exec/shortcut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace orvex {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;
using testing::WriteFile;

class ShortcutTest : public ::testing::Test {
 protected:
  // Every test starts with bin/tool executable and work empty. Resolve passes bin as the search
  // path, so an Exec= of just tool is found there.
  ShortcutTest() {
    mkdir(dir_.File("bin").c_str(), 0755);
    mkdir(dir_.File("work").c_str(), 0755);
    Make("bin/tool", "#!/bin/sh\n", 0755);
  }
  void Make(const std::string& name, const std::string& text, mode_t mode = 0644) {
    ASSERT_TRUE(WriteFile(dir_.File(name), text)) << name;
    // ASSERT inside these helpers only ends the helper, not the test that called it.
    ASSERT_EQ(chmod(dir_.File(name).c_str(), mode), 0);
  }
  // The target is stored as given, so a relative target is resolved from the link's own folder.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), dir_.File(name).c_str()), 0) << name;
  }
  std::variant<ShortcutTarget, LaunchCommandFailure> Resolve(const std::string& name) {
    return ResolveShortcut(dir_.File(name), dir_.File("bin"));
  }

  TempDir dir_;
};

TEST_F(ShortcutTest, ADesktopEntryGivesItsProgramArgumentsAndFolder) {
  Make("job.desktop",
       "[Desktop Entry]\nType=Application\n"
       "Exec=tool --mode \"two words\" %U\nPath=" +
           dir_.File("work") + "\n");
  auto resolved = Resolve("job.desktop");
  ASSERT_TRUE(std::holds_alternative<ShortcutTarget>(resolved))
      << std::get<LaunchCommandFailure>(resolved).text;
  const ShortcutTarget& target = std::get<ShortcutTarget>(resolved);
  EXPECT_EQ(target.program, dir_.File("bin/tool"));  // found in the search path
  // The %U field code is dropped, and the double-quoted text stays one argument.
  EXPECT_THAT(target.arguments, ElementsAre("--mode", "two words"));
  EXPECT_EQ(target.working_directory, dir_.File("work"));
}

TEST_F(ShortcutTest, ARelativeExecProgramIsTakenFromPath) {
  Make("work/local.sh", "#!/bin/sh\n", 0755);
  Make("job.desktop", "[Desktop Entry]\nExec=./local.sh\nPath=" + dir_.File("work") + "\n");
  auto resolved = Resolve("job.desktop");
  ASSERT_TRUE(std::holds_alternative<ShortcutTarget>(resolved));
  // The program is expected exactly as written in Exec=, not joined with the Path= folder.
  EXPECT_EQ(std::get<ShortcutTarget>(resolved).program, "./local.sh");
}

TEST_F(ShortcutTest, ASymbolicLinkGivesItsResolvedTargetOnly) {
  Link(dir_.File("bin/tool"), "tool.lnk");
  // chain.LNK leads to tool.lnk and then to bin/tool. Its upper-case extension must still be
  // recognised after resolution.
  Link("tool.lnk", "chain.LNK");  // a link to a link, relative
  for (const char* name : {"tool.lnk", "chain.LNK"}) {
    auto resolved = Resolve(name);
    ASSERT_TRUE(std::holds_alternative<ShortcutTarget>(resolved)) << name;
    const ShortcutTarget& target = std::get<ShortcutTarget>(resolved);
    // The expected program is the real path of the tool, since the temporary folder itself may lie
    // behind links.
    char* real = realpath(dir_.File("bin/tool").c_str(), nullptr);
    EXPECT_EQ(target.program, real) << name;
    free(real);
    EXPECT_TRUE(target.arguments.empty());
    EXPECT_EQ(target.working_directory, "");
  }
}

TEST_F(ShortcutTest, ASymbolicLinkToADesktopEntryReadsTheEntry) {
  Make("app.desktop", "[Desktop Entry]\nExec=/bin/echo linked %f\n");
  Link(dir_.File("app.desktop"), "start.lnk");
  auto resolved = Resolve("start.lnk");
  ASSERT_TRUE(std::holds_alternative<ShortcutTarget>(resolved));
  EXPECT_EQ(std::get<ShortcutTarget>(resolved).program, "/bin/echo");
  // Reaching the entry through a link still drops the %f field code and keeps the remaining
  // argument.
  EXPECT_THAT(std::get<ShortcutTarget>(resolved).arguments, ElementsAre("linked"));
}

TEST_F(ShortcutTest, APathThatDoesNotExistYetIsKept) {
  // The entry is valid apart from a Path= folder that does not exist; the folder is still returned
  // as written.
  Make("job.desktop", "[Desktop Entry]\nExec=/bin/true\nPath=/nonexistent/orvex\n");
  auto resolved = Resolve("job.desktop");
  ASSERT_TRUE(std::holds_alternative<ShortcutTarget>(resolved));
  EXPECT_EQ(std::get<ShortcutTarget>(resolved).working_directory, "/nonexistent/orvex");
}

TEST_F(ShortcutTest, EachFailureHasItsTextAndError) {
  const std::string load = "Job Startup Failure.  Unable to load LNK file.";
  const std::string resolve = "Job Startup Failure.  Unable to resolve LNK target.";
  const std::string path = "Job Startup Failure.  Unable to get link path from LNK file.";
  const std::string arguments = "Job Startup Failure.  Unable to get Arguments from LNK file.";
  const std::string folder = "Job Startup Failure.  Unable to get WorkingDir from LNK file.";
  // A folder named like an entry fails to load with EISDIR.
  mkdir(dir_.File("folder.desktop").c_str(), 0755);
  Make("plain.desktop", "just some text\nExec=/bin/true\n");
  // The length 19 is passed explicitly so the embedded null byte stays in the text. The header
  // then follows other bytes instead of starting a line.
  Make("binary.lnk", std::string("\x7f\0\x01\xfe[Desktop Entry]", 19));  // not at a line start
  Link(dir_.File("nowhere"), "dangling.lnk");
  // Two links pointing at each other make resolution fail with ELOOP.
  Link(dir_.File("loop2.lnk"), "loop1.lnk");
  Link(dir_.File("loop1.lnk"), "loop2.lnk");
  Make("noprog.desktop", "[Desktop Entry]\nExec=/nonexistent/program -x\n");
  Make("notinpath.desktop", "[Desktop Entry]\nExec=orvex-no-such-tool\n");
  // An Exec= naming a folder is expected to fail like a missing program, with ENOENT.
  Make("folderprog.desktop", "[Desktop Entry]\nExec=" + dir_.File("bin") + "\n");
  Make("noexec.desktop", "[Desktop Entry]\nName=x\n");
  // Exec= holds only field codes, which leave no word, so this case fails as a missing link path.
  Make("codesonly.desktop", "[Desktop Entry]\nExec=%F %u\n");
  // The double quote opened in Exec= is never closed, which gives the arguments failure.
  Make("quote.desktop", "[Desktop Entry]\nExec=/bin/sh -c \"echo hi\n");
  Make("filepath.desktop", "[Desktop Entry]\nExec=/bin/true\nPath=" + dir_.File("bin/tool") + "\n");
  Make("longpath.desktop",
       "[Desktop Entry]\nExec=/bin/true\nPath=/" + std::string(5000, 'p') + "\n");
  const struct {
    const char* name;
    // Each case holds a reference to one of the text strings above, which outlive the table.
    const std::string& text;
    int error;
  } cases[] = {
      {"missing.desktop", load, ENOENT},
      {"folder.desktop", load, EISDIR},
      {"plain.desktop", load, 0},
      {"binary.lnk", load, 0},
      {"dangling.lnk", resolve, ENOENT},
      {"loop1.lnk", resolve, ELOOP},
      {"noprog.desktop", resolve, ENOENT},
      {"notinpath.desktop", resolve, ENOENT},
      {"folderprog.desktop", resolve, ENOENT},
      {"noexec.desktop", path, 0},
      {"codesonly.desktop", path, 0},
      {"quote.desktop", arguments, 0},
      {"filepath.desktop", folder, ENOTDIR},
      {"longpath.desktop", folder, ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    auto resolved = Resolve(c.name);
    ASSERT_TRUE(std::holds_alternative<LaunchCommandFailure>(resolved)) << c.name;
    EXPECT_EQ(std::get<LaunchCommandFailure>(resolved).text, c.text) << c.name;
    EXPECT_EQ(std::get<LaunchCommandFailure>(resolved).error_code, c.error) << c.name;
  }
}

}  // namespace
}  // namespace orvex
