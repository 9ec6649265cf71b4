// libFuzzer target of the object store reader: every input is decoded as a store file and what
// decodes is encoded again (store_fuzz_check.h lists the properties). Built by the `fuzz_store`
// target with clang; run it from the build folder, e.g.
//   ./fuzz/store_fuzz -max_total_time=240 -rss_limit_mb=512 corpus-dir ../store/fuzz_corpus
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/store_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure =
      orvex::CheckStoreInput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "store reader property violated: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
