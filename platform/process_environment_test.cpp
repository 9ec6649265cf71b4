/*
 * Checks that a variable set for a scope is listed, with its value unsplit, and is gone once that
 * scope ends.
 */
#include "process_environment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

namespace orvex {
namespace {

TEST(ProcessEnvironmentTest, ListsTheCurrentEntries) {
  // Reads the environment afresh on each call, so every check sees the current state.
  const auto has = [](const std::string& entry) {
    const auto entries = ProcessEnvironment();
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  };
  {
    testing::ScopedEnv set("ORVEX_ENV_PROBE", "a=b c");
    EXPECT_TRUE(has("ORVEX_ENV_PROBE=a=b c"));
  }
  EXPECT_FALSE(has("ORVEX_ENV_PROBE=a=b c"));
}

}  // namespace
}  // namespace orvex
