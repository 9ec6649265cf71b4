// How the docs' examples are read and compared: a comparison that lets a changed output through,
// or a reader that misses an example, would let the docs drift unnoticed.
#include "doc_examples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using ::testing::ElementsAre;

// Three blocks are read: an indented one, a fenced one holding a here-document, and a script file;
// the indented "$ " line after "Paragraph" continues that paragraph, and "orvexctl help" has no "$
// ", so neither gives an example.
TEST(DocExamplesTest, ReadsCommandsOutputsHereDocumentsAndScriptFiles) {
  const DocExamples doc = ParseDocExamples(
      "Text\n"
      "\n"
      "    $ orvexctl list\n"
      "    job 1 \"A\" enabled\n"
      "\n"
      "    queue 1 \"Q\" disabled\n"
      "Paragraph\n"
      "    $ not a block: a paragraph goes on\n"
      "\n"
      "```\n"
      "$ orvexctl script - <<'EOF'\n"
      "$m = new OrvexSvc.OrvexMsg\n"
      "EOF\n"
      "pVersion = 1.04 (VT_R8)\n"
      "$ orvex-reg query HKLM\n"
      "```\n"
      "\n"
      "    # run.orvex: a script\n"
      "    $m = new X\n"
      "\n"
      "Then\n"
      "\n"
      "    orvexctl help\n");
  ASSERT_EQ(doc.examples.size(), 3u);
  // Counted from the first line of the text: "Text" is 1, the blank is 2, the "$ " line is 3.
  EXPECT_EQ(doc.examples[0].line, 3);
  EXPECT_EQ(doc.examples[0].command, "orvexctl list");
  // The blank line inside the indented block stays part of the output, because the block goes on
  // to the "queue" line.
  EXPECT_THAT(doc.examples[0].output,
              ElementsAre("job 1 \"A\" enabled", "", "queue 1 \"Q\" disabled"));
  EXPECT_EQ(doc.examples[1].line, 11);
  // The terminator line "EOF" belongs to the command, and the output starts after it.
  EXPECT_EQ(doc.examples[1].command, "orvexctl script - <<'EOF'\n$m = new OrvexSvc.OrvexMsg\nEOF");
  EXPECT_THAT(doc.examples[1].output, ElementsAre("pVersion = 1.04 (VT_R8)"));
  EXPECT_EQ(doc.examples[2].command, "orvex-reg query HKLM");
  // The closing fence ends the block, so this last command shows no output.
  EXPECT_TRUE(doc.examples[2].output.empty());
  ASSERT_EQ(doc.files.size(), 1u);
  EXPECT_EQ(doc.files[0].name, "run.orvex");
  // The file's text keeps its "# NAME" header line and drops the four-blank indent.
  EXPECT_EQ(doc.files[0].text, "# run.orvex: a script\n$m = new X\n");
}

TEST(DocExamplesTest, ComparesLinesWithDateTimesAndElisions) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    Lines expected;
    Lines actual;
    bool matches;
  };
  // "blanks count" means no whitespace is folded; an elision line may still carry blanks around
  // "...".
  const Case cases[] = {
      {"equal lines", {"a", "b"}, {"a", "b"}, true},
      {"a changed line", {"a", "b"}, {"a", "c"}, false},
      {"a line more", {"a"}, {"a", "b"}, false},
      {"a line less", {"a", "b"}, {"a"}, false},
      {"blanks count", {"a  b"}, {"a b"}, false},
      {"any date-time",
       {"t = 2026-12-13T11:42:39.913 (VT_DATE)"},
       {"t = 1899-12-30T00:00:00 (VT_DATE)"},
       true},
      {"a date-time is no other text", {"t = 2026-12-13T11:42:39.913"}, {"t = now"}, false},
      {"an elision of lines", {"a", "  ...", "z"}, {"a", "b", "c", "z"}, true},
      {"an elision of nothing", {"a", "...", "z"}, {"a", "z"}, true},
      {"an elision keeps the lines around it", {"a", "...", "z"}, {"a", "b"}, false},
      {"Ctrl-C shows no line", {"a", "^C", "b"}, {"a", "b"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputMatches(c.expected, c.actual), c.matches) << c.what;
  }
}

TEST(DocExamplesTest, AnInterruptedCommandIsAwaitedUpToItsCtrlC) {
  EXPECT_EQ(LinesBeforeInterrupt({"a", "b", "^C", "c"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(LinesBeforeInterrupt({"a"}), std::nullopt);
  struct Case {
    std::vector<std::string> before;
    const char* printed;
    bool due;
  };
  // "a\nb" is not yet due because b may go on; "x\ny\n" already has two whole lines, so it can
  // never match; "a\nb\nc\n" is not due because "..." leaves the count of lines open.
  const Case cases[] = {
      {{"a", "b"}, "", false},
      {{"a", "b"}, "a\n", false},
      {{"a", "b"}, "a\nb", false},  // b may go on
      {{"a", "b"}, "a\nb\n", true},
      {{"a", "b"}, "x\ny\n", true},  // can no longer match
      {{"a", "...", "z"}, "a\nb\nc\n", false},
      {{"a", "...", "z"}, "a\nb\nz\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DueForInterrupt(c.before, c.printed), c.due) << c.printed;
  }
  // A last line without "\n" still counts, and empty text gives no lines at all.
  EXPECT_THAT(OutputLines("a\n\nb"), ElementsAre("a", "", "b"));
  EXPECT_TRUE(OutputLines("").empty());
}

}  // namespace
}  // namespace orvex::testing
