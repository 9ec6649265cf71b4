#include "exec/glob_match.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

TEST(GlobMatchTest, PatternsOfTheMimeDatabase) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.pdf", "report.pdf", true},
      {"*.pdf", "report.pdf.txt", false},
      {"*.pdf", ".pdf", true},
      {"makefile", "makefile", true},
      {"makefile", "makefile2", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"*.so.[0-9]*", "libz.so.1.2", true},
      {"*.so.[0-9]*", "libz.so.x", false},
      {"*.anim[1-9j]", "a.animj", true},
      {"*.anim[1-9j]", "a.anim0", false},
      {"[!a]x", "bx", true},
      {"[!a]x", "ax", false},
      {"[^a]x", "ax", false},
      {"[]]", "]", true},   // "]" first is a member
      {"[a-]", "-", true},  // "-" last is a member
      {"*[", "a[", true},   // "[" without "]" is a plain character
      {"[abc", "[abc", true},
      {"*,v", "file.c,v", true},
      {"*~", "notes~", true},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

// A pattern full of stars against a long name that almost matches: a matcher that retries every
// split of the name for every star would not finish; this one does quickly.
TEST(GlobMatchTest, ManyStarsStayCheap) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(GlobMatches(pattern, std::string(255, 'a')));
  EXPECT_TRUE(GlobMatches(pattern, std::string(254, 'a') + "b"));
}

}  // namespace
}  // namespace orvex
