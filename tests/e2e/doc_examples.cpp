/*
 * Extracts shell examples and example files from markdown and checks a command's printed output
 * against the documented output. CodeBlocks splits the text into fenced and indented blocks.
 * AddExamples turns a block whose first line is "# NAME.orvex:" into a DocFile; in any other
 * block, each "$ " line starts a DocExample whose output is the lines up to the next prompt.
 * OutputMatches compares lines: "..." matches any run of lines, and date-times compare equal. A
 * "^C" line marks where the runner should interrupt, which LinesBeforeInterrupt and
 * DueForInterrupt decide.
 */
#include "doc_examples.h"

#include <algorithm>
#include <regex>

namespace orvex::testing {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kIndent = "    ";
constexpr std::string_view kPrompt = "$ ";
constexpr std::string_view kInterrupt = "^C";

struct CodeBlock {
  // The markdown line of the block's first content line, so example line numbers point into the
  // document.
  int first_line = 0;  // counted from 1
  std::vector<std::string> lines;
};

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view Trimmed(std::string_view line) {
  const size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return line.substr(begin, line.find_last_not_of(" \t") - begin + 1);
}

// The fenced blocks and the indented blocks of `markdown`, their indentation removed. An
// indented block starts after a blank line (anything else is a paragraph's continuation) and
// takes blank lines inside it, but not after it.
std::vector<CodeBlock> CodeBlocks(std::string_view markdown) {
  const std::vector<std::string> lines = OutputLines(markdown);
  std::vector<CodeBlock> blocks;
  std::optional<CodeBlock> fenced;
  std::optional<CodeBlock> indented;
  auto end_indented = [&] {
    if (!indented) return;
    while (!indented->lines.empty() && IsBlank(indented->lines.back())) indented->lines.pop_back();
    blocks.push_back(std::move(*indented));
    indented.reset();
  };
  // Starts true so that an indented block on the document's first line counts.
  bool after_blank = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int number = static_cast<int>(i) + 1;
    if (fenced) {
      // Any line starting with the fence closes the block; fence lines are never part of its
      // lines.
      if (line.starts_with(kFence)) {
        blocks.push_back(std::move(*fenced));
        fenced.reset();
      } else {
        fenced->lines.push_back(line);
      }
    } else if (line.starts_with(kFence)) {
      end_indented();
      // The content starts on the line after the fence. A fence still open at the end of the text
      // is not returned.
      fenced = CodeBlock{number + 1, {}};
    } else if (line.starts_with(kIndent) && (indented || after_blank)) {
      if (!indented) indented = CodeBlock{number, {}};
      indented->lines.push_back(line.substr(kIndent.size()));
    } else if (IsBlank(line)) {
      // A blank line inside an indented block is kept as an empty line; end_indented trims
      // trailing ones.
      if (indented) indented->lines.push_back("");
    } else {
      end_indented();
    }
    after_blank = IsBlank(line);
  }
  // Closes an indented block that runs to the end of the text.
  end_indented();
  return blocks;
}

// The terminator of a here-document that `command` starts, if it starts one.
std::optional<std::string> HereDocTerminator(const std::string& command) {
  // Matches a trailing "<<EOF", "<<-EOF" or "<< 'EOF'", capturing the word; the redirection must
  // end the command.
  static const std::regex here_doc(R"(<<-?\s*['"]?(\w+)['"]?\s*$)");
  std::smatch match;
  if (!std::regex_search(command, match, here_doc)) return std::nullopt;
  return match[1].str();
}

void AddExamples(const CodeBlock& block, DocExamples& out) {
  static const std::regex file_header(R"(^# ([\w.-]+\.orvex):)");
  std::smatch match;
  // The whole block, header line included, becomes the file's text, each line ending in a newline.
  if (!block.lines.empty() && std::regex_search(block.lines[0], match, file_header)) {
    DocFile file{match[1].str(), ""};
    for (const std::string& line : block.lines) file.text += line + "\n";
    out.files.push_back(std::move(file));
    return;
  }
  DocExample* current = nullptr;
  for (size_t i = 0; i < block.lines.size(); ++i) {
    const std::string& line = block.lines[i];
    if (line.starts_with(kPrompt)) {
      // The example's number is the markdown line of its prompt.
      out.examples.push_back(
          {block.first_line + static_cast<int>(i), line.substr(kPrompt.size()), {}});
      current = &out.examples.back();
      if (const std::optional<std::string> end = HereDocTerminator(current->command)) {
        // Body lines up to and including the terminator join the command, so they are not read as
        // output. Without a terminator, the rest of the block is taken.
        while (++i < block.lines.size()) {
          current->command += "\n" + block.lines[i];
          if (block.lines[i] == *end) break;
        }
      }
    } else if (current != nullptr) {
      // Lines before the first prompt of a block are ignored.
      current->output.push_back(line);
    }
  }
}

// `line` with every date-time replaced by one placeholder, so that date-times match each other.
std::string WithoutDateTimes(const std::string& line) {
  static const std::regex date_time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?)");
  return std::regex_replace(line, date_time, "<date-time>");
}

bool IsEllipsis(const std::string& line) { return Trimmed(line) == "..."; }

bool Matches(const std::vector<std::string>& expected, size_t e,
             const std::vector<std::string>& actual, size_t a) {
  // Both lists must be used up together.
  if (e == expected.size()) return a == actual.size();
  if (IsEllipsis(expected[e])) {
    // Tries every split, from matching no lines to matching all the rest. Example: {"a","...","z"}
    // against {"a","b","c","z"} fails for skip 1 and 2 and succeeds at skip 3.
    for (size_t skip = a; skip <= actual.size(); ++skip) {
      if (Matches(expected, e + 1, actual, skip)) return true;
    }
    return false;
  }
  return a < actual.size() && WithoutDateTimes(expected[e]) == WithoutDateTimes(actual[a]) &&
         Matches(expected, e + 1, actual, a + 1);
}

}  // namespace

DocExamples ParseDocExamples(std::string_view markdown) {
  DocExamples out;
  for (const CodeBlock& block : CodeBlocks(markdown)) AddExamples(block, out);
  return out;
}

// A trailing newline adds no empty line: "a\n" gives {"a"}, "a\n\nb" gives {"a","","b"}, and empty
// text gives no lines.
std::vector<std::string> OutputLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::string>> LinesBeforeInterrupt(
    const std::vector<std::string>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == kInterrupt) {
      // Lines strictly before the first "^C"; nullopt means the example is not interrupted.
      return std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(i));
    }
  }
  return std::nullopt;
}

bool DueForInterrupt(const std::vector<std::string>& before, std::string_view printed) {
  const size_t last_newline = printed.rfind('\n');  // a line still being written is left out
  const std::vector<std::string> lines = OutputLines(
      last_newline == std::string_view::npos ? "" : printed.substr(0, last_newline + 1));
  // Interrupt once the complete lines already match.
  if (OutputMatches(before, lines)) return true;
  const bool open_count = std::any_of(before.begin(), before.end(), IsEllipsis);
  // Without "...", once as many lines as expected have been printed, more output cannot make them
  // match. Interrupting then lets the mismatch show. Example: before {"x","y"} and printed
  // "x\nz\n" gives true.
  return !open_count && lines.size() >= before.size();
}

bool OutputMatches(const std::vector<std::string>& expected,
                   const std::vector<std::string>& actual) {
  std::vector<std::string> shown;
  for (const std::string& line : expected) {
    // "^C" marks an interrupt, not a printed line.
    if (line != kInterrupt) shown.push_back(line);
  }
  return Matches(shown, 0, actual, 0);
}

}  // namespace orvex::testing
