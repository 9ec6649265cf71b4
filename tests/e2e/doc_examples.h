// The command examples of the operator docs, read as a reader sees them, and the rules by which a
// program's output is compared with what an example shows.
//
// An example is a line that starts with "$ " inside a code block (indented by four blanks, or
// fenced with ```): the command, as typed at a shell prompt. A command whose line ends in a
// here-document (<<'EOF', <<EOF) takes the lines up to its terminator too. The lines after the
// command, up to the next "$ " line or the end of the block, are its output: standard output and
// standard error together, as a terminal shows them.
//
// Comparison, line by line:
// - a date-time such as 2026-12-13T11:42:39.913 (fraction optional) matches any date-time;
// - a line "..." (blanks around it allowed) matches any run of lines, none included;
// - a line "^C" marks where the reader pressed Ctrl-C: the runner interrupts the command once
//   the lines before it are there; it matches no output line itself;
// - everything else must be equal.
//
// A code block whose first line is "# NAME.orvex: ..." is a script file that the doc's examples
// run: it is written to NAME before them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::testing {

struct DocExample {
  int line = 0;                     // of the "$ " line, counted from 1
  std::string command;              // the text after "$ ", here-document lines joined by "\n"
  std::vector<std::string> output;  // as shown, "..." and "^C" lines included
};

struct DocFile {
  std::string name;
  std::string text;  // every line of the block, each ended by "\n"
};

struct DocExamples {
  std::vector<DocExample> examples;  // in the order of the doc
  std::vector<DocFile> files;
};

DocExamples ParseDocExamples(std::string_view markdown);

// The lines of a program's output; a last line without its "\n" counts as a line.
std::vector<std::string> OutputLines(std::string_view text);

// The lines `expected` shows before its "^C" line; nullopt when it has none.
std::optional<std::vector<std::string>> LinesBeforeInterrupt(
    const std::vector<std::string>& expected);

// True once a command that has printed `printed` so far is due its Ctrl-C: its output matches
// `before`, the lines shown before the "^C", or has as many whole lines as they show and so can
// no longer come to match them (a "..." among them leaves the count open).
bool DueForInterrupt(const std::vector<std::string>& before, std::string_view printed);

// True when `actual` is what `expected` shows, by the rules above.
bool OutputMatches(const std::vector<std::string>& expected,
                   const std::vector<std::string>& actual);

}  // namespace orvex::testing
