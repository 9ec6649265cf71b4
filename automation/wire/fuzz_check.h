// What must hold for any byte string fed to the wire codec. The fuzz target (messages_fuzz.cpp,
// built with clang and libFuzzer) and the replay of its corpus in the unit tests
// (fuzz_corpus_test.cpp, regular build) both call CheckWireInput, so an input the fuzzer once
// found keeps being checked by every build.
//
//   - DecodePayload either fails or gives a message that encodes back to exactly the same bytes
//     (the encoding is canonical);
//   - FrameReader splits the bytes into the same frames, followed by the same end (need more
//     bytes, or an error), whether they arrive at once or in small pieces, and every frame it
//     gives satisfies the rule above.
// Crashes, out-of-bounds reads and leaks are what the sanitizers of the fuzz build look for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "automation/wire/messages.h"

namespace orvex::wire {

namespace fuzz_internal {

inline std::string CheckPayload(std::string_view payload) {
  const Result<Message> message = DecodePayload(payload);
  if (!message.ok()) {
    return message.status().message().empty() ? "decode failed without a reason" : "";
  }
  const std::string frame = EncodeFrame(*message);
  if (frame.size() != payload.size() + 4 || std::string_view(frame).substr(4) != payload) {
    return "decoded message does not encode back to the same bytes";
  }
  return "";
}

struct Split {
  std::vector<std::string> frames;
  bool failed = false;
};

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0), taking out every complete frame
// after each piece, as a connection's reader does.
inline Split SplitFrames(std::string_view bytes, size_t piece) {
  Split split;
  FrameReader reader;
  size_t fed = 0;
  do {
    const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - fed);
    reader.Feed(bytes.substr(fed, n));
    fed += n;
    for (;;) {
      Result<std::optional<std::string_view>> next = reader.Next();
      if (!next.ok()) {
        split.failed = true;
        return split;
      }
      if (!next->has_value()) break;
      split.frames.emplace_back(**next);
    }
  } while (fed < bytes.size());
  return split;
}

}  // namespace fuzz_internal

// "" when every property holds for `bytes`, else the one that does not.
inline std::string CheckWireInput(std::string_view bytes) {
  using namespace fuzz_internal;
  if (std::string failure = CheckPayload(bytes); !failure.empty()) return "payload: " + failure;
  const Split whole = SplitFrames(bytes, 0);
  for (const std::string& frame : whole.frames) {
    if (std::string failure = CheckPayload(frame); !failure.empty()) return "frame: " + failure;
  }
  // The piece size comes from the input, so that the fuzzer varies it too.
  const size_t piece = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) % 7 + 1;
  const Split pieces = SplitFrames(bytes, piece);
  if (pieces.frames != whole.frames || pieces.failed != whole.failed) {
    return "FrameReader splits differently when fed in pieces of " + std::to_string(piece);
  }
  return "";
}

}  // namespace orvex::wire
