#include "service/command_line.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(CommandLineTest, Keywords) {
  struct Case {
    const char* line;
    CommandKeyword expected;
  } cases[] = {
      {"", CommandKeyword::kNone},
      {"-Service", CommandKeyword::kService},
      {"/service", CommandKeyword::kService},
      {"-PROXY", CommandKeyword::kProxy},
      {"/UnReg", CommandKeyword::kUnreg},
      {"-Service extra", CommandKeyword::kNone},   // compared as a whole
      {"-Servic", CommandKeyword::kNone},
      {"Service", CommandKeyword::kNone},          // no dash or slash
      {"-x -Proxy", CommandKeyword::kProxy},       // search goes on at the next "-"
      {"-x/Unreg", CommandKeyword::kUnreg},
      {"--Service", CommandKeyword::kService},     // "-Service" after the first "-" fails, then matches
      {"-Service ", CommandKeyword::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCommandLine(c.line), c.expected) << "'" << c.line << "'";
  }
}

TEST(CommandLineTest, JoinsArgumentsWithoutTheProgram) {
  const char* argv[] = {"/usr/sbin/OrvexSvc", "-x", "/Proxy"};
  EXPECT_EQ(JoinArguments(3, argv), "-x /Proxy");
  EXPECT_EQ(ParseCommandLine(JoinArguments(1, argv)), CommandKeyword::kNone);
}

}  // namespace
}  // namespace orvex
