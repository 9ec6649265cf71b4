// libFuzzer target of the wire codec: every input goes through FrameReader and DecodePayload,
// and what decodes is encoded again (fuzz_check.h lists the properties). Built by the
// `fuzz_wire` target with clang; run it from the build folder, e.g.
//   ./fuzz/messages_fuzz -max_total_time=240 corpus-dir ../automation/wire/fuzz_corpus
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "automation/wire/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure =
      orvex::wire::CheckWireInput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "wire codec property violated: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
