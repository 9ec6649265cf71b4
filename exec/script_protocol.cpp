/*
 * Encodes and decodes the two messages between the service and the script host. A request carries
 * an engine and script text; an outcome carries a kind, position, code, description and source.
 * Both open with a four-byte magic and a 16-bit version, then fields written by WireWriter in the
 * order the decoder reads them with WireReader. Decoding refuses a wrong header, oversized text,
 * kinds HostMaySend excludes and trailing bytes, and turns the reader's failure message into a
 * Status through Refused.
 */
#include "exec/script_protocol.h"

#include "automation/wire/encoding.h"

namespace orvex {
namespace {

using wire::WireReader;
using wire::WireWriter;

constexpr std::string_view kRequestMagic = "OSRQ";
constexpr std::string_view kOutcomeMagic = "OSOC";
constexpr uint16_t kVersion = 1;

// Only these four kinds may come from the host; encoding refuses the other three and decoding
// rejects them.
bool HostMaySend(ScriptOutcome::Kind kind) {
  switch (kind) {
    case ScriptOutcome::Kind::kSucceeded:
    case ScriptOutcome::Kind::kSyntaxError:
    case ScriptOutcome::Kind::kRuntimeError:
    case ScriptOutcome::Kind::kEngineMissing:
      return true;
    case ScriptOutcome::Kind::kTimedOut:
    case ScriptOutcome::Kind::kHostFailed:
    case ScriptOutcome::Kind::kStopped:
      break;
  }
  return false;
}

// The magic and version that open both messages.
bool GetHeader(WireReader& reader, std::string_view magic) {
  // The magic is compared before the version, so a foreign message is reported as such rather than
  // as an unknown version.
  char bytes[4];
  if (!reader.GetAll(std::span<char>(bytes))) return false;
  if (std::string_view(bytes, 4) != magic) return reader.Fail("not a script host message");
  uint16_t version = 0;
  if (!reader.Get(version)) return false;
  if (version != kVersion) return reader.Fail("unknown version " + std::to_string(version));
  return true;
}

bool GetBoundedText(WireReader& reader, size_t max_bytes, std::string& out) {
  std::string_view text;
  if (!reader.GetText(text)) return false;
  // Failing the reader records the reason that Refused later reports.
  if (text.size() > max_bytes)
    return reader.Fail("text over " + std::to_string(max_bytes) + " bytes");
  out = text;
  return true;
}

Status Refused(const WireReader& reader, std::string_view what) {
  return Status::Error("malformed " + std::string(what) + ": " + reader.FailureMessage());
}

}  // namespace

std::string_view ScriptOutcomeKindName(ScriptOutcome::Kind kind) {
  switch (kind) {
    case ScriptOutcome::Kind::kSucceeded:
      return "succeeded";
    case ScriptOutcome::Kind::kSyntaxError:
      return "syntax error";
    case ScriptOutcome::Kind::kRuntimeError:
      return "run-time error";
    case ScriptOutcome::Kind::kEngineMissing:
      return "engine not installed";
    case ScriptOutcome::Kind::kTimedOut:
      return "timed out";
    case ScriptOutcome::Kind::kHostFailed:
      return "host failed";
    case ScriptOutcome::Kind::kStopped:
      return "stopped";
  }
  return "unknown";
}

// Example: "aé" is 61 C3 A9; with max_bytes 2, text[2] is the continuation byte A9, so end backs
// up to 1 and "a" is returned. text[end] is in range because the text is longer than max_bytes.
std::string_view CutUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character that would be split;
  // at most three, so text that is not UTF-8 is still cut near the limit.
  for (int i = 0; i < 3 && end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80; ++i) {
    --end;
  }
  // Still on a continuation byte after three steps means no character start was found, so the cut
  // falls back to max_bytes.
  if ((static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) end = max_bytes;
  return text.substr(0, end);
}

Result<std::string> EncodeScriptRequest(const ScriptRequest& request) {
  // An oversize script is refused rather than cut, matching the decoder's kMaxScriptBytes bound.
  if (request.script.size() > kMaxScriptBytes) {
    return Status::Error("the script is longer than " + std::to_string(kMaxScriptBytes) + " bytes");
  }
  std::string out;
  out.reserve(kScriptRequestHeaderBytes + request.script.size());
  out.append(kRequestMagic);
  WireWriter writer(out);
  writer.Put(kVersion);
  writer.Put(request.engine);
  writer.PutText(request.script);
  return out;
}

Result<ScriptRequest> DecodeScriptRequest(std::string_view bytes) {
  WireReader reader(bytes);
  ScriptRequest request;
  if (!GetHeader(reader, kRequestMagic) || !reader.Get(request.engine) ||
      !GetBoundedText(reader, kMaxScriptBytes, request.script)) {
    return Refused(reader, "script request");
  }
  if (reader.remaining() != 0) {
    reader.Fail("bytes after the script");
    return Refused(reader, "script request");
  }
  return request;
}

Result<std::string> EncodeScriptOutcome(const ScriptOutcome& outcome) {
  if (!HostMaySend(outcome.kind)) {
    return Status::Error("the outcome '" + std::string(ScriptOutcomeKindName(outcome.kind)) +
                         "' is not the script host's to send");
  }
  // Long text is cut at a character boundary instead of refused, so the encoded outcome stays
  // within the decoder's text bounds.
  const std::string_view description = CutUtf8(outcome.description, kMaxDescriptionBytes);
  const std::string_view source = CutUtf8(outcome.source, kMaxSourceBytes);
  std::string out;
  out.reserve(kMaxOutcomeBytes);
  out.append(kOutcomeMagic);
  WireWriter writer(out);
  writer.Put(kVersion);
  writer.Put(static_cast<uint8_t>(outcome.kind));
  writer.Put(outcome.line);
  writer.Put(outcome.character);
  writer.Put(outcome.code);
  writer.PutText(description);
  writer.PutText(source);
  return out;
}

Result<ScriptOutcome> DecodeScriptOutcome(std::string_view bytes) {
  // The whole length is checked before any parsing.
  if (bytes.size() > kMaxOutcomeBytes) {
    return Status::Error("malformed script outcome: longer than " +
                         std::to_string(kMaxOutcomeBytes) + " bytes");
  }
  WireReader reader(bytes);
  ScriptOutcome outcome;
  uint8_t kind = 0;
  if (!GetHeader(reader, kOutcomeMagic) || !reader.Get(kind)) {
    return Refused(reader, "script outcome");
  }
  outcome.kind = static_cast<ScriptOutcome::Kind>(kind);
  // Values above kStopped's and the kinds HostMaySend excludes are rejected before the rest of the
  // message is read.
  if (kind > static_cast<uint8_t>(ScriptOutcome::Kind::kStopped) || !HostMaySend(outcome.kind)) {
    reader.Fail("unknown kind " + std::to_string(kind));
    return Refused(reader, "script outcome");
  }
  if (!reader.Get(outcome.line) || !reader.Get(outcome.character) || !reader.Get(outcome.code) ||
      !GetBoundedText(reader, kMaxDescriptionBytes, outcome.description) ||
      !GetBoundedText(reader, kMaxSourceBytes, outcome.source)) {
    return Refused(reader, "script outcome");
  }
  if (reader.remaining() != 0) {
    reader.Fail("bytes after the outcome");
    return Refused(reader, "script outcome");
  }
  return outcome;
}

}  // namespace orvex
