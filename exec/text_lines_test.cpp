/*
 * Tests ReadTextLines on files written into a temporary folder: how lines are split and carriage
 * returns dropped, how the byte bound drops the line it cuts, and what a folder, a missing file
 * and a FIFO give.
 */
#include "exec/text_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace orvex {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;
using testing::WriteFile;

TEST(TextLinesTest, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeOne) {
  TempDir dir;
  // Only a carriage return directly before a line feed is dropped, so the lone one stays inside
  // "b\rc". The last line has no line feed but lies wholly within the bound, so it is kept.
  ASSERT_TRUE(WriteFile(dir.File("f"), "a\r\n\nb\rc\nlast"));
  Result<std::vector<std::string>> lines = ReadTextLines(dir.File("f"), 100);
  ASSERT_TRUE(lines.ok());
  EXPECT_THAT(*lines, ElementsAre("a", "", "b\rc", "last"));
}

TEST(TextLinesTest, TheBoundDropsTheLineItCuts) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("f"), "one\ntwo\nthree\n"));
  // The file is 14 bytes. Limit 8 ends just after the second line feed, giving two lines. Limit 7
  // cuts "two" before its line feed, leaving "one", and limit 3 cuts "one" itself.
  const struct {
    size_t limit;
    std::vector<std::string> lines;
  } cases[] = {
      {14, {"one", "two", "three"}},  // exactly the file
      {13, {"one", "two"}},           // "three" without its line feed may be cut: dropped
      {8, {"one", "two"}},           {7, {"one"}}, {3, {}}, {0, {}},
  };
  for (const auto& c : cases) {
    Result<std::vector<std::string>> lines = ReadTextLines(dir.File("f"), c.limit);
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(*lines, c.lines) << c.limit;
  }
}

TEST(TextLinesTest, FoldersFailAndFifosReadAsEmptyWithoutWaiting) {
  TempDir dir;
  EXPECT_EQ(ReadTextLines(dir.path(), 100).status().sys_errno(), EISDIR);
  EXPECT_EQ(ReadTextLines(dir.File("missing"), 100).status().sys_errno(), ENOENT);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  Result<std::vector<std::string>> lines = ReadTextLines(dir.File("fifo"), 100);
  // Either outcome passes; what the test checks is that the call returns instead of blocking on a
  // FIFO that has no writer.
  EXPECT_TRUE(!lines.ok() || lines->empty());
}

}  // namespace
}  // namespace orvex
