/*
 * Splits a job's parameter text into words by shell quoting rules without any expansion, and
 * writes words back so that splitting them gives the same list again. SplitShellWords walks the
 * text once and keeps the current word as an optional string: blanks close it, and any quote or
 * escaped character opens it. QuoteShellWord leaves plain words alone and wraps all others in
 * single quotes. JoinShellWords puts the quoted words between single blanks, so splitting its
 * result returns the original words.
 */
#include "exec/shell_words.h"

#include <optional>

namespace orvex {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The message counts characters from 1, so a quote opened at index 3 is reported as character 4.
Status UnclosedQuote(const char* kind, size_t opened_at) {
  return Status::Error(std::string("the ") + kind + " quote at character " +
                       std::to_string(opened_at + 1) + " is never closed");
}

bool IsPlainWordByte(unsigned char c) {
  // Bytes from 0x80 up count as plain, so multibyte UTF-8 text passes through unquoted.
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> SplitShellWords(std::string_view text) {
  std::vector<std::string> words;
  // The word being read; nullopt between words, so that '' can start an empty word.
  std::optional<std::string> word;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c)) {
      if (word) words.push_back(std::move(*word));
      word.reset();
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) {  // a trailing backslash escapes nothing and stays
        if (!word) word.emplace();
        word->push_back('\\');
        ++i;
        continue;
      }
      // A backslash followed by a new line is dropped without opening a word, which joins the
      // lines. Any other escaped character is kept as it is and opens a word.
      if (text[i + 1] != '\n') {
        if (!word) word.emplace();
        word->push_back(text[i + 1]);
      }
      i += 2;
      continue;
    }
    // The word is opened before the quote is read, so quotes that enclose nothing still give an
    // empty word.
    if (!word) word.emplace();
    if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return UnclosedQuote("single", i);
      word->append(text.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    if (c == '"') {
      const size_t opened = i++;
      for (;;) {
        if (i >= text.size()) return UnclosedQuote("double", opened);
        const char q = text[i];
        if (q == '"') break;
        // A backslash before any other character stays in the word, and the next turn of the loop
        // reads the character after it.
        if (q == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
          if (text[i + 1] != '\n') word->push_back(text[i + 1]);
          i += 2;
          continue;
        }
        word->push_back(q);
        ++i;
      }
      ++i;
      continue;
    }
    word->push_back(c);
    ++i;
  }
  if (word) words.push_back(std::move(*word));
  return words;
}

std::string QuoteShellWord(std::string_view word) {
  // An empty word is never plain, so it comes out as two single quotes.
  bool plain = !word.empty();
  for (const char c : word) plain = plain && IsPlainWordByte(static_cast<unsigned char>(c));
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    // A quote inside closes the quoted part, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string JoinShellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    // Only blanks between words are added, so an empty vector gives an empty line, while an empty
    // word still appears as ''.
    if (!line.empty()) line.push_back(' ');
    line += QuoteShellWord(w);
  }
  return line;
}

}  // namespace orvex
