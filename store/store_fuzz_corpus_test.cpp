// Replays the store fuzz corpus (inputs the fuzzer found interesting, plus hand-made seeds)
// through the same checks as the fuzz target, so that the regular build keeps them passing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "store/store_fuzz_check.h"
#include "test_support.h"

namespace orvex {
namespace {

TEST(StoreFuzzCorpusTest, EveryCorpusInputKeepsTheReaderProperties) {
  const std::filesystem::path folder =
      std::filesystem::path(ORVEX_SOURCE_DIR) / "store/fuzz_corpus";
  std::error_code error;
  std::filesystem::directory_iterator files(folder, error);
  ASSERT_FALSE(error) << folder << ": " << error.message();
  size_t inputs = 0;
  for (const auto& entry : files) {
    if (!entry.is_regular_file()) continue;
    ++inputs;
    const std::string bytes = testing::ReadFile(entry.path().string());
    EXPECT_EQ(CheckStoreInput(bytes), "") << entry.path().filename();
  }
  EXPECT_GT(inputs, 0u) << "no corpus in " << folder;
}

}  // namespace
}  // namespace orvex
