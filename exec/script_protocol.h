// The two messages between the service and the script host (orvex-script-host): the request
// the host reads from its standard input and the outcome it writes to descriptor 3.
//
// FORMAT. Both are little-endian and self-delimiting, and each is the whole of its stream:
//   request  "OSRQ" | u16 version (1) | i16 engine | u32 script length | script bytes
//   outcome  "OSOC" | u16 version (1) | u8 kind | u32 line | u32 character | i32 code
//            | u32 description length | description | u32 source length | source
// The script is bytes as the job stores them (UTF-8 is expected, not checked). An outcome's kind
// is one the host can know (succeeded, syntax error, run-time error, engine missing); the others
// of ScriptOutcome::Kind are decided by the service and never cross the pipe.
//
// LIMITS. A script is at most kMaxScriptBytes; a description at most kMaxDescriptionBytes and a
// source at most kMaxSourceBytes, which the encoder enforces by cutting the text at a UTF-8
// character boundary, so an outcome is never longer than kMaxOutcomeBytes. The decoders check
// every length before using it and refuse trailing bytes, an unknown version or kind, and texts
// over their limit, saying why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace orvex {

// Script engine codes; the same numbers are the bits of the mask of built engines.
inline constexpr int16_t kScriptEngineVbScript = 1;
inline constexpr int16_t kScriptEngineJScript = 2;
inline constexpr int16_t kScriptEnginePerlScript = 4;

inline constexpr size_t kMaxScriptBytes = 1 << 20;
inline constexpr size_t kMaxDescriptionBytes = 4096;
inline constexpr size_t kMaxSourceBytes = 256;
inline constexpr size_t kScriptRequestHeaderBytes = 4 + 2 + 2 + 4;
inline constexpr size_t kMaxScriptRequestBytes = kScriptRequestHeaderBytes + kMaxScriptBytes;
inline constexpr size_t kMaxOutcomeBytes =
    4 + 2 + 1 + 4 + 4 + 4 + 4 + kMaxDescriptionBytes + 4 + kMaxSourceBytes;

struct ScriptRequest {
  int16_t engine = 0;
  std::string script;
};

// How a script run ended. Line and character are 1-based as the script's author counts them
// (0: not known); `code` is the engine's error number, or the HRESULT of a failed automation call.
struct ScriptOutcome {
  enum class Kind : uint8_t {
    kSucceeded = 0,
    kSyntaxError = 1,
    kRuntimeError = 2,
    kEngineMissing = 3,
    // Decided by the service, never sent by the host.
    kTimedOut = 4,
    kHostFailed = 5,
    kStopped = 6,
  };
  Kind kind = Kind::kSucceeded;
  std::string description;
  std::string source;
  uint32_t line = 0;
  uint32_t character = 0;
  int32_t code = 0;
};

// "succeeded", "syntax error", ... for messages and test output.
std::string_view ScriptOutcomeKindName(ScriptOutcome::Kind kind);

// Fails for a script over kMaxScriptBytes.
Result<std::string> EncodeScriptRequest(const ScriptRequest& request);
Result<ScriptRequest> DecodeScriptRequest(std::string_view bytes);

// Fails for a kind the host may not send; over-long texts are cut.
Result<std::string> EncodeScriptOutcome(const ScriptOutcome& outcome);
Result<ScriptOutcome> DecodeScriptOutcome(std::string_view bytes);

// `text` cut to at most `max_bytes` without splitting a UTF-8 character (bytes that are not
// UTF-8 are cut anywhere).
std::string_view CutUtf8(std::string_view text, size_t max_bytes);

}  // namespace orvex
