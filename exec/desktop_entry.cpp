/*
 * Reads the Exec= and Path= values of a desktop entry's [Desktop Entry] group, and splits an Exec=
 * value into words. ReadDesktopEntry reads the file's lines up to kMaxDesktopEntryBytes. It takes
 * that group's keys from KeyFileGroup and undoes the string escapes of each value it finds.
 * SplitExecValue makes one pass over a string whose key-file escapes are already undone, so it
 * sees only quoting and field codes.
 */
#include "exec/desktop_entry.h"

#include "exec/key_file.h"
#include "exec/text_lines.h"

namespace orvex {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A missing key gives nullopt, which stays distinct from a key that is present with an empty
// value.
std::optional<std::string> StringValue(const KeyFileKeys& keys, std::string_view key) {
  const auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  return UnescapeKeyFileString(it->second);
}

}  // namespace

Result<DesktopEntry> ReadDesktopEntry(const std::string& file) {
  Result<std::vector<std::string>> lines = ReadTextLines(file, kMaxDesktopEntryBytes);
  if (!lines.ok()) return lines.status();
  const std::optional<KeyFileKeys> keys = KeyFileGroup(*lines, "Desktop Entry");
  if (!keys) return Status::Error(file + ": not a desktop entry");
  return DesktopEntry{StringValue(*keys, "Exec"), StringValue(*keys, "Path")};
}

Result<std::vector<std::string>> SplitExecValue(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  // Whether the word holds more than field codes (a pair of quotes counts: "" is an empty word).
  bool has_content = false;
  size_t i = 0;
  // end_word pushes the word only when has_content is set. Runs of blanks and words made only of
  // field codes therefore add nothing, while a pair of quotes still adds an empty word.
  const auto end_word = [&] {
    if (has_content) words.push_back(word);
    word.clear();
    has_content = false;
  };
  bool quoted = false;
  size_t quote_start = 0;
  while (i < exec.size()) {
    const char c = exec[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      end_word();
      ++i;
      continue;
    }
    // A quote toggles quoting wherever it stands, even mid-word, so a"b c" is the one word ab c.
    // quote_start keeps the last quote seen, which is the opening one when quoting is never
    // closed.
    if (c == '"') {
      quoted = !quoted;
      quote_start = i;
      has_content = true;
      ++i;
      continue;
    }
    // A "%" followed by "%" or a letter is a field code. "%%" keeps one "%", and a letter code is
    // dropped without setting has_content. A trailing "%" or one before anything else is copied as
    // a plain byte, so "50% %" keeps both.
    if (c == '%' && i + 1 < exec.size() && (exec[i + 1] == '%' || IsAsciiLetter(exec[i + 1]))) {
      if (exec[i + 1] == '%') {
        word.push_back('%');
        has_content = true;
      }
      i += 2;
      continue;
    }
    // A backslash escapes only inside quotes. Any other backslash, and every backslash outside
    // quotes, is copied as a plain byte.
    if (quoted && c == '\\' && i + 1 < exec.size() &&
        std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
      word.push_back(exec[i + 1]);
      has_content = true;
      i += 2;
      continue;
    }
    word.push_back(c);
    has_content = true;
    ++i;
  }
  // The position in the message is 1-based.
  if (quoted) {
    return Status::Error("the double quote at character " + std::to_string(quote_start + 1) +
                         " is never closed");
  }
  end_word();
  return words;
}

}  // namespace orvex
