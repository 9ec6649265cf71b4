/*
 * Tests Exec= splitting, the reading of a desktop entry's Exec= and Path=, its failures, the 64
 * KiB read bound and key-file string unescaping. The case tables run one call per row and attach
 * the row's input to each failed expectation.
 */
#include "exec/desktop_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/key_file.h"
#include "test_support.h"

namespace orvex {
namespace {

using ::testing::ElementsAreArray;
using testing::TempDir;
using testing::WriteFile;

TEST(DesktopEntryTest, ExecWordsDropFieldCodesAndHonourQuotes) {
  const struct {
    const char* exec;
    std::vector<std::string> words;
  } cases[] = {
      {"/usr/bin/viewer %f", {"/usr/bin/viewer"}},
      {"viewer --new %U %i %c %k", {"viewer", "--new"}},
      {"viewer %d %D %n %N %v %m %F %u", {"viewer"}},
      {"viewer --file=%f", {"viewer", "--file="}},
      {"viewer 100%% %%f", {"viewer", "100%", "%f"}},
      {"\"/opt/My App/run\" -x", {"/opt/My App/run", "-x"}},
      {"run \"a \\\"b\\\" \\$c \\`d\\` \\\\e\"", {"run", "a \"b\" $c `d` \\e"}},
      {"run \"\\x\"", {"run", "\\x"}},  // a backslash escaping nothing stays
      {"run \"\" x", {"run", "", "x"}},
      {"  run\t  x  ", {"run", "x"}},
      {"run 50% %", {"run", "50%", "%"}},
      {"%f", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    Result<std::vector<std::string>> words = SplitExecValue(c.exec);
    ASSERT_TRUE(words.ok()) << c.exec;
    EXPECT_THAT(*words, ElementsAreArray(c.words)) << c.exec;
  }
  // The first call leaves a quote open. In the second, the backslash escapes the closing quote, so
  // the quote opened before "a" is never closed.
  EXPECT_FALSE(SplitExecValue("run \"a b").ok());
  EXPECT_FALSE(SplitExecValue("run \"a\\\"").ok());
}

TEST(DesktopEntryTest, ReadsExecAndPathOfTheDesktopEntryGroupOnly) {
  TempDir dir;
  const std::string file = dir.File("app.desktop");
  // The file mixes \r\n and \n endings, blanks around the key and "=", a localised Exec[de] key
  // and a repeated Exec=, with groups before and after [Desktop Entry]. The expectations below
  // show that the first plain Exec= of that group is the one taken.
  ASSERT_TRUE(WriteFile(file,
                        "# comment\n"
                        "[Other]\n"
                        "Exec=/bin/other\n"
                        "[Desktop Entry]\r\n"
                        "Name=App\n"
                        "Exec[de]=/bin/localised\n"
                        "  Exec  =  /bin/app\\s-x\\\\y %f\n"
                        "Exec=/bin/second\n"
                        "Path=/srv/my\\sfolder\n"
                        "[Desktop Action new]\n"
                        "Path=/elsewhere\n"));
  Result<DesktopEntry> entry = ReadDesktopEntry(file);
  ASSERT_TRUE(entry.ok()) << entry.status().message();
  // "\s" became a blank and "\\" one backslash, while %f stays because ReadDesktopEntry does not
  // split the value.
  EXPECT_EQ(entry->exec, "/bin/app -x\\y %f");
  EXPECT_EQ(entry->path, "/srv/my folder");

  // A group with neither key still counts as an entry, and both fields are then nullopt.
  ASSERT_TRUE(WriteFile(file, "[Desktop Entry]\nName=No command\n"));
  entry = ReadDesktopEntry(file);
  ASSERT_TRUE(entry.ok());
  EXPECT_FALSE(entry->exec.has_value());
  EXPECT_FALSE(entry->path.has_value());
}

TEST(DesktopEntryTest, AFileWithoutTheGroupOrUnreadableIsNoEntry) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("plain.desktop"), "Exec=/bin/true\n"));
  Result<DesktopEntry> entry = ReadDesktopEntry(dir.File("plain.desktop"));
  ASSERT_FALSE(entry.ok());
  // errno 0 marks a file that was read but holds no [Desktop Entry] group. This sets it apart from
  // open and read failures such as ENOENT and EISDIR below.
  EXPECT_EQ(entry.status().sys_errno(), 0);
  EXPECT_EQ(ReadDesktopEntry(dir.File("missing.desktop")).status().sys_errno(), ENOENT);
  EXPECT_EQ(ReadDesktopEntry(dir.path()).status().sys_errno(), EISDIR);
}

TEST(DesktopEntryTest, KeysAfterTheFirstSixtyFourKibibytesAreNotSeen) {
  TempDir dir;
  const std::string file = dir.File("long.desktop");
  const std::string head = "[Desktop Entry]\nPath=/srv\n";
  // The head is 26 bytes and the filler is 2 + 65506 + 1 = 65509 bytes, so the Exec= line starts
  // at byte 65535, one before the 65536-byte bound.
  std::string filler = "# " + std::string(kMaxDesktopEntryBytes - head.size() - 4, 'x') + "\n";
  // The Exec= line starts one byte before the bound, so it is cut and must not be half-read.
  ASSERT_TRUE(WriteFile(file, head + filler + "Exec=/bin/cut-short\n"));
  Result<DesktopEntry> entry = ReadDesktopEntry(file);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->path, "/srv");
  // Only the "E" of the cut line falls inside the bound, and no Exec= value is produced from it.
  EXPECT_FALSE(entry->exec.has_value());
}

TEST(KeyFileTest, UnescapesStringValues) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"a\\sb", "a b"},   {"\\n\\t\\r", "\n\t\r"}, {"a\\\\b", "a\\b"},
      {"a\\qb", "a\\qb"}, {"end\\", "end\\"},      {"\\\\s", "\\s"},
  };
  // "\q" keeps its backslash, as does a lone backslash at the end. "\\\\s" gives "\s" rather than
  // a blank because the escaped backslash is taken first.
  for (const auto& c : cases) EXPECT_EQ(UnescapeKeyFileString(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace orvex
