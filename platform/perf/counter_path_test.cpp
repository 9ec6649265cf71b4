#include "platform/perf/counter_path.h"

#include <gtest/gtest.h>

#include <random>

namespace orvex {
namespace {

TEST(CounterPathTest, MakeAndParseAgree) {
  const struct {
    CounterPath parts;
    const char* text;
  } cases[] = {
      {{"HOST", "Processor", "_Total", "% Processor Time"},
       "\\\\HOST\\Processor(_Total)\\% Processor Time"},
      {{"HOST", "Memory", "", "Pages/sec"}, "\\\\HOST\\Memory\\Pages/sec"},
      {{"", "System", "", "Processes"}, "\\System\\Processes"},
      {{"HOST", "LogicalDisk", "/", "% Free Space"}, "\\\\HOST\\LogicalDisk(/)\\% Free Space"},
      // Instance names may hold the characters that delimit the other parts.
      {{"H", "LogicalDisk", "/mnt/a (1)\\b", "Free Megabytes"},
       "\\\\H\\LogicalDisk(/mnt/a (1)\\b)\\Free Megabytes"},
  };
  for (const auto& c : cases) {
    auto made = MakeCounterPath(c.parts);
    ASSERT_TRUE(made.ok()) << c.text << ": " << made.status().message();
    EXPECT_EQ(made.value(), c.text);
    auto parsed = ParseCounterPath(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.status().message();
    EXPECT_EQ(parsed.value(), c.parts) << c.text;
  }
}

TEST(CounterPathTest, MakeRefusesPartsThatCannotBeParsedBack) {
  const CounterPath cases[] = {
      {"H", "", "", "C"},                       // no object
      {"H", "O", "", ""},                       // no counter
      {"H\\X", "O", "", "C"},                   // backslash in the machine
      {"H", "O(1)", "", "C"},                   // parenthesis in the object
      {"H", "O\\P", "", "C"},                   // backslash in the object
      {"H", "O", "", "C\\D"},                   // backslash in the counter
      {"H", "O", "i\nj", "C"},                  // control character
      {"H", "O", std::string(3000, 'i'), "C"},  // too long
  };
  for (const CounterPath& c : cases) {
    EXPECT_FALSE(MakeCounterPath(c).ok()) << c.object << "|" << c.instance << "|" << c.counter;
  }
}

TEST(CounterPathTest, ParseRefusesMalformedPaths) {
  const std::string_view cases[] = {
      "",
      "Processor\\% Processor Time",  // no leading backslash
      "\\",
      "\\\\",
      "\\\\HOST",
      "\\\\HOST\\",
      "\\\\\\Processor\\C",  // empty machine
      "\\Processor",         // no counter
      "\\Processor\\",       // empty counter
      "\\\\H\\(x)\\C",       // empty object
      "\\\\H\\O()\\C",       // empty instance
      "\\\\H\\O(x\\C",       // instance not closed
      "\\\\H\\O(x)y\\C",     // text after the instance
      "\\\\H\\O)x\\C",       // stray parenthesis
      "\\\\H\\(\\C",
      "\\\\H\\)\\C",
      "\\\\H\\\\C",                            // empty object before the counter
      std::string_view("\\\\H\\O\\C\0D", 10),  // NUL inside
      "\\\\H\\O\\C\x7f",
  };
  for (std::string_view c : cases) {
    EXPECT_FALSE(ParseCounterPath(c).ok()) << "'" << c << "'";
  }
  const std::string long_path = "\\\\H\\O(" + std::string(kMaxCounterPathLength, 'x') + ")\\C";
  EXPECT_FALSE(ParseCounterPath(long_path).ok());
}

// Any text made of the delimiters and a few letters either fails or parses into parts that
// make exactly that text again.
TEST(CounterPathTest, RandomTextsNeverCrashAndRoundTripWhenAccepted) {
  std::mt19937 random(20240607);
  const std::string alphabet = "\\\\()ab /";
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 14, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    auto parsed = ParseCounterPath(text);
    if (!parsed.ok()) continue;
    ++accepted;
    auto made = MakeCounterPath(parsed.value());
    ASSERT_TRUE(made.ok()) << text;
    EXPECT_EQ(made.value(), text);
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace orvex
