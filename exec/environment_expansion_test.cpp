/*
 * Tests %NAME% expansion and the building of a job environment block through an in-memory lookup.
 * The cases cover undefined and empty references, case sensitivity, unpaired "%", the 1 MiB
 * expansion bound, line endings, and unnamed lines in the block. They also cover a value that
 * holds a line feed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "exec/launch_command.h"

namespace orvex {
namespace {

using ::testing::ElementsAreArray;

// Wraps a name-to-value map as an EnvironmentLookup that returns nullopt for absent names. The
// std::less<> comparator lets find take the string_view name directly.
EnvironmentLookup Lookup(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvironmentExpansionTest, ReplacesDefinedNamesAndKeepsEverythingElse) {
  // EMPTY is defined but empty, so it expands to nothing, unlike an undefined name, which keeps
  // both "%". PCT holds a reference itself, to show that values are not expanded again.
  const EnvironmentLookup environment =
      Lookup({{"HOME", "/home/ann"}, {"EMPTY", ""}, {"PCT", "%HOME%"}, {"A B", "spaced"}});
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"", ""},
      {"no references", "no references"},
      {"%HOME%/bin", "/home/ann/bin"},
      {"%HOME%%HOME%", "/home/ann/home/ann"},
      {"[%EMPTY%]", "[]"},
      {"%UNSET%", "%UNSET%"},
      {"%home%", "%home%"},              // names are case-sensitive here
      {"%UNSET%HOME%", "%UNSET%HOME%"},  // scanning goes on after the undefined reference
      {"100%", "100%"},
      {"50% of %HOME%", "50% of %HOME%"},  // the name "of " between two "%" is undefined
      {"%%", "%%"},
      {"100%% done", "100%% done"},
      {"%%HOME%", "%%HOME%"},
      {"%PCT%", "%HOME%"},  // a value is not expanded again
      {"%A B%", "spaced"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandEnvironmentReferences(c.text, environment), c.expanded) << c.text;
}

TEST(EnvironmentExpansionTest, AnExpansionOverOneMebibyteLeavesTheTextUnexpanded) {
  // Each BIG value is 64 KiB. Fifteen references give 983040 bytes, under the 1048576 bound.
  // Sixteen would reach the bound exactly, which still passes because only a longer result fails.
  // Seventeen give 1114112, so that text comes back unexpanded.
  const EnvironmentLookup environment = Lookup({{"BIG", std::string(64 * 1024, 'x')}});
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "%BIG%";
  EXPECT_EQ(ExpandEnvironmentReferences(fifteen, environment).size(), 15u * 64 * 1024);
  const std::string seventeen = fifteen + "%BIG%%BIG%";
  EXPECT_EQ(ExpandEnvironmentReferences(seventeen, environment), seventeen);
}

TEST(EnvironmentExpansionTest, JobEnvironmentHoldsOneEntryPerNamedLine) {
  const EnvironmentLookup environment = Lookup({{"HOME", "/home/ann"}, {"NAME", "TMP"}});
  const struct {
    const char* block;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"A=1\nB=2", {"A=1", "B=2"}},
      {"A=1\r\nB=2\r\n", {"A=1", "B=2"}},
      {"\n\r\nA=1\n\n", {"A=1"}},
      {"no equals sign\nA=1", {"A=1"}},
      {"=C:=C:\\\nA=1", {"A=1"}},  // an empty name
      {"A=\nB==", {"A=", "B=="}},
      {"DIR=%HOME%/work\nX=%UNSET%", {"DIR=/home/ann/work", "X=%UNSET%"}},
      {"%NAME%=/tmp", {"TMP=/tmp"}},  // the name may come from a reference too
      {"A=x\ry", {"A=x\ry"}},         // a carriage return inside a line stays
  };
  // Lines with no "=" or starting with "=" are dropped, and blank lines and a final line feed add
  // no entries.
  for (const auto& c : cases) {
    EXPECT_THAT(JobEnvironment(c.block, environment), ElementsAreArray(c.entries)) << c.block;
  }
}

TEST(EnvironmentExpansionTest, AValueWithALineFeedStaysInsideItsEntry) {
  // If the block were expanded before it is split into lines, this value would add a second entry,
  // B=injected.
  const EnvironmentLookup environment = Lookup({{"TWO", "a\nB=injected"}});
  EXPECT_THAT(JobEnvironment("X=%TWO%", environment),
              ElementsAreArray(std::vector<std::string>{"X=a\nB=injected"}));
}

}  // namespace
}  // namespace orvex
