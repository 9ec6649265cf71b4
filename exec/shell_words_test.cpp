/*
 * Checks SplitShellWords against tables of texts with their expected words or error messages, and
 * checks that JoinShellWords output splits back into its input. Each table is walked with ASSERT,
 * so the first case that fails to parse (or parses when it should fail) stops its test.
 */
#include "exec/shell_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvex {
namespace {

using ::testing::ElementsAreArray;

TEST(ShellWordsTest, SplitsLikeAShellWithoutExpanding) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"a  b\tc\nd", {"a", "b", "c", "d"}},
      {"-c 'echo hi; exit 3'", {"-c", "echo hi; exit 3"}},
      {"'a'\"b\"c", {"abc"}},  // quoted parts join the word around them
      {"'' \"\" x''", {"", "", "x"}},
      {"'a \\ \"b\"'", {"a \\ \"b\""}},  // nothing is special in single quotes
      {"\"a \\\" \\\\ \\$ \\` \\x\"", {"a \" \\ $ ` \\x"}},
      {"\"a\\\nb\"", {"ab"}},  // an escaped line feed in double quotes joins the lines
      {"a\\ b \\'c", {"a b", "'c"}},
      {"a\\\nb", {"ab"}},
      {"a\\", {"a\\"}},  // a trailing backslash stays
      {"\\", {"\\"}},
      {"$HOME ~ *.txt a;b c|d >out #x `id`",
       {"$HOME", "~", "*.txt", "a;b", "c|d", ">out", "#x", "`id`"}},
      {"\xC3\xA9t\xC3\xA9 'd\xC3\xA9j\xC3\xA0 vu'", {"\xC3\xA9t\xC3\xA9", "d\xC3\xA9j\xC3\xA0 vu"}},
  };
  for (const auto& c : cases) {
    Result<std::vector<std::string>> words = SplitShellWords(c.text);
    // The error message goes into the failure output, so a case that is wrongly refused shows
    // which quote the splitter took as unclosed.
    ASSERT_TRUE(words.ok()) << c.text << ": " << words.status().message();
    EXPECT_THAT(*words, ElementsAreArray(c.words)) << c.text;
  }
}

// In these cases a single quote inside double quotes does not count, and neither does an escaped
// one: in it\'s 'x only the quote at index 6, character 7, is open.
TEST(ShellWordsTest, AnUnclosedQuoteIsRefusedWithItsPlace) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"'abc", "the single quote at character 1 is never closed"},
      {"-c \"echo hi", "the double quote at character 4 is never closed"},
      {"a \"b'c\" 'd", "the single quote at character 9 is never closed"},
      {"\"a\\\"", "the double quote at character 1 is never closed"},  // \" is no closing quote
      {"it\\'s 'x", "the single quote at character 7 is never closed"},
  };
  for (const auto& c : cases) {
    Result<std::vector<std::string>> words = SplitShellWords(c.text);
    // A case that parses when it should fail stops the loop before its message is compared.
    ASSERT_FALSE(words.ok()) << c.text;
    EXPECT_EQ(words.status().message(), c.message) << c.text;
  }
}

TEST(ShellWordsTest, QuotedWordsSplitBackIntoTheSameWords) {
  // These words cover blanks, a tab and a new line, a quote, a backslash, $ and *, an empty word
  // and a byte above 0x7F, so each path of QuoteShellWord is exercised.
  const std::vector<std::string> words = {
      "plain", "/usr/bin/x.sh", "a b",       "",          "it's",          "$HOME",   "*",
      "a\\b",  "\"q\"",         "tab\there", "new\nline", "k=v,w:1@2%3+4", "\xC3\xA9"};
  EXPECT_EQ(QuoteShellWord("plain"), "plain");
  EXPECT_EQ(QuoteShellWord("a b"), "'a b'");
  EXPECT_EQ(QuoteShellWord(""), "''");
  EXPECT_EQ(QuoteShellWord("it's"), "'it'\\''s'");
  // The round trip shows that blanks inside single quotes do not split the word, and that an
  // escaped quote rejoins the quoted parts around it.
  Result<std::vector<std::string>> back = SplitShellWords(JoinShellWords(words));
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_THAT(*back, ElementsAreArray(words));
}

}  // namespace
}  // namespace orvex
