// Replays the reply decoder's fuzz corpus (inputs the fuzzer found interesting, plus hand-made
// seeds) through the same checks as the fuzz target, so that the regular build keeps them
// passing.
#include <gtest/gtest.h>

#include <string>

#include "alert/smtp_reply_fuzz_check.h"
#include "test_support.h"

namespace orvex {
namespace {

TEST(SmtpReplyFuzzCorpusTest, EveryCorpusInputKeepsTheDecoderProperties) {
  orvex::testing::ExpectCorpusHolds(
      std::string(ORVEX_SOURCE_DIR) + "/alert/fuzz_corpus",
      [](const std::string& bytes) { return CheckSmtpReplyInput(bytes); });
}

}  // namespace
}  // namespace orvex
