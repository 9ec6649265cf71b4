// The parameter text of a job as words, split the way a POSIX shell splits a command: blanks
// (space, tab, new line) separate words; single quotes keep everything up to the next single
// quote; double quotes keep everything up to the next unescaped double quote, a backslash in
// them escaping only $ ` " \ and a new line; a backslash outside quotes keeps the next character
// as it is; a backslash before a new line joins the lines. Quotes that delimit nothing ('' or "")
// make an empty word. Nothing else is special: no expansion of $, `, ~ or wildcards, no
// redirections, pipes, command separators or comments, so "a;b" and "#x" are plain words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace orvex {

// The words of `text`. Fails when a quote is never closed; the message says which quote and
// where it opened ("the double quote at character 4 is never closed", characters counted from 1).
Result<std::vector<std::string>> SplitShellWords(std::string_view text);

// `word` written so that SplitShellWords gives it back as one word: as it is when it holds only
// letters, digits, bytes above 0x7F and _@%+=:,./- ; else in single quotes ('' for an empty
// word, a single quote inside as '\'').
std::string QuoteShellWord(std::string_view word);

// The words quoted with QuoteShellWord and joined by one blank.
std::string JoinShellWords(const std::vector<std::string>& words);

}  // namespace orvex
