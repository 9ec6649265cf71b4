// Replays the store fuzz corpus (inputs the fuzzer found interesting, plus hand-made seeds)
// through the same checks as the fuzz target, so that the regular build keeps them passing.
#include <gtest/gtest.h>

#include <string>

#include "store/store_fuzz_check.h"
#include "test_support.h"

namespace orvex {
namespace {

TEST(StoreFuzzCorpusTest, EveryCorpusInputKeepsTheReaderProperties) {
  orvex::testing::ExpectCorpusHolds(std::string(ORVEX_SOURCE_DIR) + "/store/fuzz_corpus",
                                    CheckStoreInput);
}

}  // namespace
}  // namespace orvex
