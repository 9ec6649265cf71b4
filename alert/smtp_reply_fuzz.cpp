// libFuzzer target of the mail reply decoder: every input is fed to SmtpReplyDecoder in receives
// of a size its first byte chooses (smtp_reply_fuzz_check.h lists the properties). Built by the
// `fuzz_smtp_reply` target with clang; run it from the build folder, e.g.
//   ./fuzz/smtp_reply_fuzz -max_total_time=60 -rss_limit_mb=512 corpus-dir ../alert/fuzz_corpus
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "alert/smtp_reply_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure =
      orvex::CheckSmtpReplyInput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "reply decoder property violated: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
