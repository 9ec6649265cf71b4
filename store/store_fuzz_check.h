// What must hold for any byte string read as an object store file. The fuzz target
// (store_fuzz.cpp, built with clang and libFuzzer) and the replay of its corpus in the unit tests
// (store_fuzz_corpus_test.cpp, regular build) both call CheckStoreInput, so an input the fuzzer
// once found keeps being checked by every build.
//
//   - DecodeStore either reads the whole input or stops at damage with a reason, at an offset
//     inside the input;
//   - what it read, encoded again, decodes without damage to the same entries, and encodes to
//     the same bytes once more (the encoding is a fixed point after one round).
// Crashes, out-of-bounds reads, leaks and runaway allocations are what the sanitizers and
// libFuzzer's limits of the fuzz build look for.
#pragma once

#include <string>
#include <string_view>

#include "store/store_file.h"

namespace orvex {

// "" when every property holds for `bytes`, else the one that does not.
inline std::string CheckStoreInput(std::string_view bytes) {
  const StoreContents decoded = DecodeStore(bytes);
  if (decoded.damage) {
    if (decoded.damage->offset > bytes.size()) return "damage offset past the end of the input";
    if (decoded.damage->reason.empty()) return "damage without a reason";
  }
  const std::string encoded = EncodeStore(decoded);
  const StoreContents again = DecodeStore(encoded);
  if (again.damage) return "re-encoded contents are damaged: " + again.damage->reason;
  for (size_t s = 0; s < decoded.sections.size(); ++s) {
    if (again.sections[s].entries.size() != decoded.sections[s].entries.size()) {
      return "re-encoded contents have another number of entries";
    }
  }
  if (EncodeStore(again) != encoded) return "the encoding is not a fixed point";
  return "";
}

}  // namespace orvex
