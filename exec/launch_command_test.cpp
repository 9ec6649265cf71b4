/*
 * Tests BuildLaunchCommand end to end in a real temporary folder. The fixture creates programs,
 * documents and a small desktop database, points the context's environment lookup at a map each
 * test may fill, and captures event-log reports so every test can check what was reported. Build
 * and Fail turn the variant result into a plain value and record the unexpected alternative as a
 * test failure without stopping the test. The ServiceLaunchContext tests set process environment
 * variables and check how PATH and the XDG folder lists are read.
 */
#include "exec/launch_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "event_capture.h"
#include "test_support.h"

namespace orvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EventCapture;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFile;

// Expected failure texts are built by appending each case's explanation to this prefix.
constexpr const char* kParseFailure =
    "Job Startup Failure.  OrvexSvc unable to parse command line.";

// A temporary folder with programs, documents and a desktop database of its own: programs in
// bin/ (the search path), the database in share/ and config/. Documents named *.orvexdoc open
// with the "viewer" application.
class LaunchCommandTest : public ::testing::Test {
 protected:
  LaunchCommandTest() {
    for (const char* sub :
         {"bin", "my tools", "work", "share", "share/mime", "share/applications", "config"}) {
      mkdir(dir_.File(sub).c_str(), 0755);
    }
    Make("bin/viewer-prog", "#!/bin/sh\n", 0755);
    // Three extensions map to three MIME types, and mimeapps.list maps each type to one entry: a
    // working viewer, one whose Exec has an unclosed quote, and one whose program path does not
    // exist, giving the lookup outcomes the failure test needs.
    Make("share/mime/globs2",
         "50:application/x-orvex-doc:*.orvexdoc\n"
         "50:application/x-orvex-broken:*.orvexbroken\n"
         "50:application/x-orvex-gone:*.orvexgone\n");
    Make("share/applications/viewer.desktop",
         "[Desktop Entry]\nType=Application\nExec=viewer-prog --open %f --title \"%c\"\n");
    Make("share/applications/broken.desktop", "[Desktop Entry]\nExec=viewer-prog \"--open\n");
    Make("share/applications/gone.desktop", "[Desktop Entry]\nExec=/nonexistent/gone-prog %f\n");
    Make("config/mimeapps.list",
         "[Default Applications]\napplication/x-orvex-doc=viewer.desktop;\n"
         "application/x-orvex-broken=broken.desktop;\napplication/x-orvex-gone=gone.desktop;\n");
    // The lookup reads variables_ through `this`, so a test can replace the map after construction
    // and the next Build sees it.
    context_.environment = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = variables_.find(name);
      if (it == variables_.end()) return std::nullopt;
      return it->second;
    };
    // A relative entry and an empty entry come before bin; the PATH test checks that only the
    // absolute folder is searched.
    context_.path = "relative/bin::" + dir_.File("bin");
    context_.data_dirs = {dir_.File("share")};
    context_.config_dirs = {dir_.File("config")};
  }

  void Make(const std::string& name, const std::string& text, mode_t mode = 0644) {
    ASSERT_TRUE(WriteFile(dir_.File(name), text)) << name;
    // chmod sets the exact mode after writing, so whether the x bit is present is whatever the
    // test chose.
    ASSERT_EQ(chmod(dir_.File(name).c_str(), mode), 0);
  }

  // ADD_FAILURE records the failure and returns an empty command, so the caller's checks fail on
  // their own instead of crashing.
  LaunchCommand Build(const JobCommandFields& fields) {
    auto built = BuildLaunchCommand(fields, context_);
    if (auto* failure = std::get_if<LaunchCommandFailure>(&built)) {
      ADD_FAILURE() << fields.application_name << ": " << failure->text;
      return {};
    }
    return std::get<LaunchCommand>(built);
  }
  LaunchCommandFailure Fail(const JobCommandFields& fields) {
    auto built = BuildLaunchCommand(fields, context_);
    if (!std::holds_alternative<LaunchCommandFailure>(built)) {
      ADD_FAILURE() << fields.application_name << " was built";
      return {};
    }
    return std::get<LaunchCommandFailure>(built);
  }

  TempDir dir_;
  std::map<std::string, std::string, std::less<>> variables_;
  LaunchContext context_;
  // Collects the reports made during the test; the cases loop clears it between cases.
  EventCapture events_;
};

// "/bin/sh" has no "." in its path, so it runs as it is. The parameter text appears double-quoted
// in command_line but is split by shell quoting into two argv words.
TEST_F(LaunchCommandTest, ShellParametersReachTheProgramAsWords) {
  const LaunchCommand c = Build({"/bin/sh", "-c 'echo hi; exit 3'", ""});
  EXPECT_EQ(c.command_line, "/bin/sh \"-c 'echo hi; exit 3'\"");
  EXPECT_EQ(c.expanded_line, c.command_line);  // no "." in the path: used as it is
  EXPECT_EQ(c.program, "/bin/sh");
  EXPECT_THAT(c.argv, ElementsAre("/bin/sh", "-c", "echo hi; exit 3"));
  EXPECT_EQ(c.working_directory, "");
  EXPECT_TRUE(events_.records().empty());
}

// The name is tried as a file at each blank, and the prefix ending in "my" is not one, so the
// whole path is the program. expanded_line quotes the program for its blank and appends the rest
// of command_line as written.
TEST_F(LaunchCommandTest, AProgramWithBlanksInItsPathAndWordsAfterIt) {
  Make("my tools/run.sh", "#!/bin/sh\n", 0755);
  const std::string program = dir_.File("my tools/run.sh");
  LaunchCommand c = Build({program, "a 'b c'", dir_.File("work")});
  EXPECT_EQ(c.command_line, program + " \"a 'b c'\"");
  EXPECT_EQ(c.expanded_line, "'" + program + "' \"a 'b c'\"");
  EXPECT_EQ(c.program, program);
  EXPECT_THAT(c.argv, ElementsAre(program, "a", "b c"));
  EXPECT_EQ(c.working_directory, dir_.File("work"));

  // Words that follow the program in the name come before the parameters.
  c = Build({program + " --verbose 'x y'", "last", ""});
  // Here the prefix before " --verbose" names the file, so only the path counts as program text
  // and " --verbose 'x y' \"last\"" is copied unchanged after the quoted program.
  EXPECT_EQ(c.program, program);
  EXPECT_THAT(c.argv, ElementsAre(program, "--verbose", "x y", "last"));
  EXPECT_EQ(c.expanded_line, "'" + program + "' --verbose 'x y' \"last\"");
}

TEST_F(LaunchCommandTest, AScriptWithAnInterpreterLineRunsItselfWithoutAnExecuteBit) {
  // Mode 0644 leaves no x bit, and ".py" has no globs2 entry; only the "#!" line makes the file
  // run itself instead of being looked up as a document.
  Make("work/job.py", "#!/usr/bin/python3\nprint(1)\n", 0644);
  const LaunchCommand c = Build({dir_.File("work/job.py"), "", ""});
  EXPECT_EQ(c.program, dir_.File("work/job.py"));
  EXPECT_THAT(c.argv, ElementsAre(dir_.File("work/job.py")));
  EXPECT_EQ(c.expanded_line, dir_.File("work/job.py"));
}

// The relative name is probed from the working directory, and argv keeps it as written because the
// process starts in that folder.
TEST_F(LaunchCommandTest, ARelativeProgramIsLookedAtFromTheWorkingDirectory) {
  Make("work/report.orvexdoc", "data", 0644);
  const LaunchCommand c = Build({"./report.orvexdoc", "", dir_.File("work")});
  EXPECT_THAT(c.argv, ElementsAre(dir_.File("bin/viewer-prog"), "--open", "--title", "",
                                  "./report.orvexdoc"));
}

// The blank splits the document's name, but the prefix ".../work/report" is no file, so the whole
// name is the program. expanded_line joins the application's words with shell quoting ('' for the
// empty title), quotes the document and keeps the parameters as written.
TEST_F(LaunchCommandTest, ADocumentRunsThroughItsAssociatedApplication) {
  Make("work/report 1.orvexdoc", "data", 0644);
  const std::string document = dir_.File("work/report 1.orvexdoc");
  const LaunchCommand c = Build({document, "-v", ""});
  const std::string viewer = dir_.File("bin/viewer-prog");
  EXPECT_EQ(c.command_line, document + " \"-v\"");
  EXPECT_EQ(c.program, viewer);
  EXPECT_THAT(c.argv, ElementsAre(viewer, "--open", "--title", "", document, "-v"));
  EXPECT_EQ(c.expanded_line, viewer + " --open --title '' '" + document + "' \"-v\"");
  EXPECT_TRUE(events_.records().empty());
}

// "work/file" is a regular file, so probing a path below it fails with ENOTDIR, reported as "Path
// not found". The gone case reports nothing but carries ENOENT and names the missing program. Each
// report is a Warning from the module "OrvexJob".
TEST_F(LaunchCommandTest, DocumentLookupFailuresAreReportedAndRefused) {
  Make("work/a.orvexnone", "", 0644);
  Make("work/b.orvexbroken", "", 0644);
  Make("work/c.orvexgone", "", 0644);
  Make("work/file", "", 0644);
  const struct {
    std::string name;
    const char* report;  // nullptr: none
    int error;
    const char* explanation;
  } cases[] = {
      {dir_.File("work/a.orvexnone"), "GetExpandedCmdLine: No association found.", 0, ""},
      {dir_.File("work/b.orvexbroken"), "GetExpandedCmdLine: Error Bad format.", 0, ""},
      {dir_.File("work/file/x.sh"), "GetExpandedCmdLine: Path not found.", ENOTDIR, ""},
      {dir_.File("work/c.orvexgone"), nullptr, ENOENT,
       "  The program /nonexistent/gone-prog of the application associated with it is not "
       "found."},
  };
  for (const auto& c : cases) {
    events_.Clear();
    const LaunchCommandFailure failure = Fail({c.name, "", ""});
    EXPECT_EQ(failure.text, std::string(kParseFailure) + c.explanation) << c.name;
    EXPECT_EQ(failure.error_code, c.error) << c.name;
    const std::vector<EventRecord> records = events_.records();
    if (c.report == nullptr) {
      EXPECT_TRUE(records.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].type, EventType::kWarning);
    EXPECT_EQ(events_.texts()[0], c.report);
    EXPECT_EQ(records[0].source_file, "OrvexJob");
  }
}

// The names ending in ".sh" and having no "." are both used unprobed or unfound, and the bare name
// not found in PATH falls back to itself; none produces a report.
TEST_F(LaunchCommandTest, AProgramThatDoesNotExistIsUsedAsItIs) {
  for (const char* name : {"/nonexistent/job.sh", "/nonexistent/job", "orvex-no-such-tool"}) {
    const LaunchCommand c = Build({name, "x", ""});
    EXPECT_EQ(c.program, name);
    EXPECT_THAT(c.argv, ElementsAre(name, "x"));
    EXPECT_EQ(c.expanded_line, c.command_line);
  }
  EXPECT_TRUE(events_.records().empty());
}

// The program is found at the first blank of "nightly-backup --full". notexec lacks the x bit, so
// the PATH lookup passes it over and the name stays as written.
TEST_F(LaunchCommandTest, ANameWithoutSlashIsFoundInTheAbsoluteFoldersOfPath) {
  Make("bin/nightly-backup", "#!/bin/sh\n", 0755);
  Make("bin/notexec", "#!/bin/sh\n", 0644);
  LaunchCommand c = Build({"nightly-backup --full", "", ""});
  EXPECT_EQ(c.command_line, "nightly-backup --full");
  EXPECT_EQ(c.program, dir_.File("bin/nightly-backup"));
  EXPECT_THAT(c.argv, ElementsAre(dir_.File("bin/nightly-backup"), "--full"));
  // Only executable files are found.
  c = Build({"notexec", "", ""});
  EXPECT_EQ(c.program, "notexec");
  // The relative and empty entries of the search path mean nothing: not the service's folder.
  const std::filesystem::path before = std::filesystem::current_path();
  // With bin as the process's folder, "." or the empty entry would find nightly-backup if they
  // were searched; the unchanged name shows they are not. The folder is restored so later tests
  // run where they started.
  std::filesystem::current_path(dir_.File("bin"));
  context_.path = "bin:.:";
  c = Build({"nightly-backup", "", ""});
  std::filesystem::current_path(before);
  EXPECT_EQ(c.program, "nightly-backup");
}

// TOOLS expands to a path holding a blank, and the prefix walk still finds run.sh; %UNSET% is
// undefined and stays as written in both the line and argv.
TEST_F(LaunchCommandTest, ReferencesAreExpandedInTheNameParametersAndFolder) {
  Make("my tools/run.sh", "#!/bin/sh\n", 0755);
  variables_ = {{"TOOLS", dir_.File("my tools")}, {"WORK", dir_.File("work")}, {"WHO", "ann"}};
  const LaunchCommand c = Build({"%TOOLS%/run.sh", "--user %WHO% %UNSET%", "%WORK%"});
  EXPECT_EQ(c.command_line, dir_.File("my tools/run.sh") + " \"--user ann %UNSET%\"");
  EXPECT_THAT(c.argv, ElementsAre(dir_.File("my tools/run.sh"), "--user", "ann", "%UNSET%"));
  EXPECT_EQ(c.working_directory, dir_.File("work"));
}

// Quote positions count from 1 within the piece that fails: the parameters alone, and in the name
// only the text after the program. In "/bin/sh -c \"x" the program ends at the first blank,
// leaving "-c \"x", where the quote is character 4. No event is recorded because these failures
// come before the only step that reports.
TEST_F(LaunchCommandTest, UnbalancedQuotesAreRefusedWithTheirPlace) {
  LaunchCommandFailure failure = Fail({"/bin/sh", "-c 'echo hi", ""});
  EXPECT_EQ(failure.text, std::string(kParseFailure) +
                              "  In the parameters, the single quote at character 4 is never "
                              "closed.");
  failure = Fail({"/bin/sh -c \"x", "", ""});
  EXPECT_EQ(failure.text, std::string(kParseFailure) +
                              "  In the application name, the double quote at character 4 is "
                              "never closed.");
  failure = Fail({"  ", "", ""});
  EXPECT_THAT(failure.text, StartsWith(kParseFailure));
  EXPECT_TRUE(events_.records().empty());
}

// %U expands to nothing, the job's parameters and folder give way to the entry's, and command_line
// is rebuilt by JoinShellWords, so Exec's double quotes come back as single quotes.
TEST_F(LaunchCommandTest, ADesktopShortcutBringsItsCommandAndFolder) {
  Make("job.desktop",
       "[Desktop Entry]\nExec=/bin/sh -c \"echo hi; exit 3\" %U\nPath=" + dir_.File("work") + "\n");
  // The job's own parameters and folder are not used.
  const LaunchCommand c = Build({dir_.File("job.desktop"), "ignored", "/ignored"});
  EXPECT_EQ(c.command_line, "/bin/sh -c 'echo hi; exit 3'");
  EXPECT_EQ(c.expanded_line, c.command_line);
  EXPECT_THAT(c.argv, ElementsAre("/bin/sh", "-c", "echo hi; exit 3"));
  EXPECT_EQ(c.working_directory, dir_.File("work"));
}

TEST_F(LaunchCommandTest, ALinkShortcutRunsItsTarget) {
  Make("work/job.sh", "#!/bin/sh\n", 0755);
  // "Job.LNK" checks that the extension matches in any case; the link to a document shows that the
  // target is then opened through its application.
  ASSERT_EQ(symlink(dir_.File("work/job.sh").c_str(), dir_.File("Job.LNK").c_str()), 0);
  Make("work/report.orvexdoc", "data", 0644);
  ASSERT_EQ(symlink(dir_.File("work/report.orvexdoc").c_str(), dir_.File("doc.lnk").c_str()), 0);
  // The target comes back with the symbolic links of the folder path resolved, so expectations use
  // the real path of work; realpath allocates it, and free releases it.
  char* real = realpath(dir_.File("work").c_str(), nullptr);
  const std::string work = real;
  free(real);

  LaunchCommand c = Build({dir_.File("Job.LNK"), "ignored", dir_.File("work")});
  EXPECT_EQ(c.command_line, work + "/job.sh");
  EXPECT_THAT(c.argv, ElementsAre(work + "/job.sh"));
  EXPECT_EQ(c.working_directory, "");

  c = Build({dir_.File("doc.lnk"), "", ""});  // a link to a document opens the document
  EXPECT_THAT(c.argv, ElementsAre(dir_.File("bin/viewer-prog"), "--open", "--title", "",
                                  work + "/report.orvexdoc"));
}

TEST_F(LaunchCommandTest, AFailedShortcutIsReportedAsAnError) {
  // A missing .lnk fails with the shortcut's own text and ENOENT, and the same text is reported
  // once as an Error from "OrvexJob".
  const LaunchCommandFailure failure = Fail({dir_.File("missing.lnk"), "", ""});
  EXPECT_EQ(failure.text, "Job Startup Failure.  Unable to load LNK file.");
  EXPECT_EQ(failure.error_code, ENOENT);
  const std::vector<EventRecord> records = events_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, EventType::kError);
  EXPECT_EQ(events_.texts()[0], "Job Startup Failure.  Unable to load LNK file.");
  EXPECT_EQ(records[0].source_file, "OrvexJob");
}

TEST(ServiceLaunchContextTest, ReadsTheServiceEnvironment) {
  testing::ScopedEnv path("PATH", "/opt/orvex/bin:/usr/bin");
  testing::ScopedEnv marker("ORVEX_LAUNCH_MARKER", "a=b");
  testing::ScopedEnv data("XDG_DATA_DIRS", "relative:/srv/share::/usr/share");
  testing::ScopedEnv config("XDG_CONFIG_DIRS", std::nullopt);
  const LaunchContext context = ServiceLaunchContext();
  EXPECT_EQ(context.path, "/opt/orvex/bin:/usr/bin");
  // A value containing "=" is kept whole, since only the first "=" of an entry splits name from
  // value.
  EXPECT_EQ(context.environment("ORVEX_LAUNCH_MARKER"), "a=b");
  EXPECT_EQ(context.environment("ORVEX_LAUNCH_UNSET"), std::nullopt);
  // The relative and empty entries of XDG_DATA_DIRS are dropped, and an unset XDG_CONFIG_DIRS
  // keeps the default.
  EXPECT_THAT(context.data_dirs, ElementsAre("/srv/share", "/usr/share"));
  EXPECT_THAT(context.config_dirs, ElementsAre("/etc/xdg"));
}

TEST(ServiceLaunchContextTest, WithoutPathOrFoldersTheDefaultsHold) {
  testing::ScopedEnv path("PATH", std::nullopt);
  testing::ScopedEnv data("XDG_DATA_DIRS", "");
  testing::ScopedEnv config("XDG_CONFIG_DIRS", "relative");
  const LaunchContext context = ServiceLaunchContext();
  // Without PATH the search path is "/bin:/usr/bin"; an empty list and a list of only relative
  // entries give no folders, so both defaults stay.
  EXPECT_EQ(context.path, "/bin:/usr/bin");
  EXPECT_THAT(context.data_dirs, ElementsAre("/usr/local/share", "/usr/share"));
  EXPECT_THAT(context.config_dirs, ElementsAre("/etc/xdg"));
}

}  // namespace
}  // namespace orvex
