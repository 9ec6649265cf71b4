// Replays the fuzz corpus (inputs the fuzzer found interesting, plus hand-made seeds) through
// the same checks as the fuzz target, so that the regular build keeps them passing.
#include <gtest/gtest.h>

#include <string>

#include "automation/wire/fuzz_check.h"
#include "test_support.h"

namespace orvex::wire {
namespace {

TEST(WireFuzzCorpusTest, EveryCorpusInputKeepsTheCodecProperties) {
  orvex::testing::ExpectCorpusHolds(std::string(ORVEX_SOURCE_DIR) + "/automation/wire/fuzz_corpus",
                                    CheckWireInput);
}

}  // namespace
}  // namespace orvex::wire
