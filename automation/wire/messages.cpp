/*
 * Encodes and decodes the protocol's messages, and splits a byte stream into frames. Each message
 * type has a Fields specialization that lists its fields in wire order, and three visitors walk
 * that one list. Sizer totals the bytes so EncodeInto can reserve once, Writer appends the u32
 * length prefix, the type byte and the fields, and Reader fills a default-built message while
 * naming the field that failed. DecodePayload picks the type from the first byte and rejects
 * leftover bytes. FrameReader keeps fed bytes in one buffer and hands out payload views, which the
 * next Feed, Next or ReserveFrame that rearranges the buffer may invalidate.
 */
#include "automation/wire/messages.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "automation/wire/encoding.h"
#include "automation/wire/variant_codec.h"

namespace orvex::wire {
namespace {

// FrameReader keeps up to this much buffer room between frames; more, left by a large frame, is
// given back once the frame is handed out.
constexpr size_t kKeptCapacity = 1024 * 1024;

// Each message's fields, in wire order, as one list that sizing, encoding and decoding all
// walk: Visit calls f(".name", field) for every field and stops at the first false.
template <typename M>
struct Fields;

template <>
struct Fields<Hello> {
  static constexpr MessageType kType = MessageType::kHello;
  static constexpr std::string_view kName = "Hello";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    return f(".version", m.version) && f(".client_name", m.client_name);
  }
};

template <>
struct Fields<CreateInstance> {
  static constexpr MessageType kType = MessageType::kCreateInstance;
  static constexpr std::string_view kName = "CreateInstance";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    return f(".request_id", m.request_id) && f(".class_name", m.class_name);
  }
};

template <>
struct Fields<Invoke> {
  static constexpr MessageType kType = MessageType::kInvoke;
  static constexpr std::string_view kName = "Invoke";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    // The order of the f(...) calls is the wire layout itself, so reordering or inserting a field
    // changes the byte format for both encoding and decoding at once.
    return f(".request_id", m.request_id) && f(".handle", m.handle) && f(".dispid", m.dispid) &&
           f(".flags", m.flags) && f(".args", m.args);
  }
};

template <>
struct Fields<Release> {
  static constexpr MessageType kType = MessageType::kRelease;
  static constexpr std::string_view kName = "Release";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    return f(".handle", m.handle);
  }
};

template <>
struct Fields<Advise> {
  static constexpr MessageType kType = MessageType::kAdvise;
  static constexpr std::string_view kName = "Advise";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    return f(".request_id", m.request_id) && f(".handle", m.handle);
  }
};

template <>
struct Fields<Unadvise> {
  static constexpr MessageType kType = MessageType::kUnadvise;
  static constexpr std::string_view kName = "Unadvise";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    return f(".request_id", m.request_id) && f(".handle", m.handle) && f(".cookie", m.cookie);
  }
};

template <>
struct Fields<Reply> {
  static constexpr MessageType kType = MessageType::kReply;
  static constexpr std::string_view kName = "Reply";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    // Each field is decoded only if the previous one succeeded, so a truncated `.outputs` is
    // reported and `.value` is never read.
    return f(".request_id", m.request_id) && f(".hr", m.hr) && f(".error", m.error) &&
           f(".result", m.result) && f(".outputs", m.outputs) && f(".value", m.value);
  }
};

template <>
struct Fields<Event> {
  static constexpr MessageType kType = MessageType::kEvent;
  static constexpr std::string_view kName = "Event";
  template <typename M, typename F>
  static bool Visit(M& m, F& f) {
    return f(".handle", m.handle) && f(".cookie", m.cookie) && f(".dispid", m.dispid) &&
           f(".args", m.args);
  }
};

// Adds up the bytes of the fields.
struct Sizer {
  // Counts only the fields. EncodeInto adds the type byte and the four-byte prefix itself.
  size_t size = 0;

  // A scalar costs exactly its size; a uint32_t field adds 4.
  template <WireScalar T>
  bool operator()(std::string_view, const T&) {
    size += sizeof(T);
    return true;
  }
  bool operator()(std::string_view, const std::string& text) {
    size += TextSize(text);
    return true;
  }
  bool operator()(std::string_view, const std::optional<ErrorInfo>& error) {
    // One presence byte, plus three length-prefixed texts when present. For example, description
    // "x" with empty source and interface gives 1 + 5 + 4 + 4 = 14 bytes.
    size += 1;
    if (error) {
      size +=
          TextSize(error->description) + TextSize(error->source) + TextSize(error->interface_id);
    }
    return true;
  }
  bool operator()(std::string_view, const Variant& value) {
    // EncodedSize has to agree with what EncodeVariant writes, or the reserve in EncodeInto is the
    // wrong size.
    size += EncodedSize(value);
    return true;
  }
  bool operator()(std::string_view, const std::vector<Variant>& values) {
    size += EncodedSize(values);
    return true;
  }
};

struct Writer {
  WireWriter& out;

  template <WireScalar T>
  bool operator()(std::string_view, const T& value) {
    out.Put(value);
    return true;
  }
  bool operator()(std::string_view, const std::string& text) {
    out.PutText(text);
    return true;
  }
  bool operator()(std::string_view, const std::optional<ErrorInfo>& error) {
    // Only 1 or 0 is written, matching the two flag values Reader accepts.
    out.Put(static_cast<uint8_t>(error ? 1 : 0));
    if (error) {
      out.PutText(error->description);
      out.PutText(error->source);
      out.PutText(error->interface_id);
    }
    return true;
  }
  bool operator()(std::string_view, const Variant& value) {
    EncodeVariant(out, value);
    return true;
  }
  bool operator()(std::string_view, const std::vector<Variant>& values) {
    EncodeVariants(out, values);
    return true;
  }
};

// Reads the fields; a failing field adds its name to the reason.
struct Reader {
  WireReader& in;

  template <WireScalar T>
  bool operator()(std::string_view name, T& value) {
    // On success the || short-circuits. On failure, Within prefixes the field name and returns
    // false, so the visit stops.
    return in.Get(value) || in.Within(name);
  }
  bool operator()(std::string_view name, std::string& text) {
    std::string_view bytes;
    // The text is copied out because `bytes` points into the payload, which the message must not
    // outlive.
    if (!in.GetText(bytes)) return in.Within(name);
    text.assign(bytes);
    return true;
  }
  bool operator()(std::string_view name, std::optional<ErrorInfo>& error) {
    uint8_t present = 0;
    if (!in.Get(present)) return in.Within(name);
    // Flag 0 means absent; reset keeps the optional empty whatever it held before.
    if (present == 0) {
      error.reset();
      return true;
    }
    // Any flag other than 0 or 1 is refused, so each decoded message re-encodes to the same bytes.
    if (present != 1) {
      in.Fail("invalid error info flag " + std::to_string(present));
      return in.Within(name);
    }
    ErrorInfo& info = error.emplace();
    // Nested names build up from the inside out. A short source gives "frame truncated in
    // Reply.error.source" once Decode adds "Reply".
    return ((*this)(".description", info.description) && (*this)(".source", info.source) &&
            (*this)(".interface", info.interface_id)) ||
           in.Within(name);
  }
  bool operator()(std::string_view name, Variant& value) {
    // Top-level variants start at nesting depth 0.
    return DecodeVariant(in, 0, value) || in.Within(name);
  }
  bool operator()(std::string_view name, std::vector<Variant>& values) {
    return DecodeVariants(in, values) || in.Within(name);
  }
};

template <typename M>
void EncodeInto(const M& message, std::string& frame) {
  Sizer sizer;
  Fields<M>::Visit(message, sizer);
  // The prefix counts the type byte plus the fields but not itself: fields of 12 bytes give length
  // 13 and a 17-byte frame.
  const size_t length = 1 + sizer.size;
  // Any earlier contents of a reused `frame` are dropped before writing.
  frame.clear();
  frame.reserve(4 + length);
  WireWriter out(frame);
  // A message too large for a u32 gets a prefix that every receiver refuses, rather than a
  // wrapped one that would desynchronise the stream.
  out.Put(static_cast<uint32_t>(std::min<size_t>(length, std::numeric_limits<uint32_t>::max())));
  out.Put(static_cast<uint8_t>(Fields<M>::kType));
  Writer writer{out};
  Fields<M>::Visit(message, writer);
}

template <typename M>
std::string Encode(const M& message) {
  std::string frame;
  EncodeInto(message, frame);
  return frame;
}

template <typename M>
Result<Message> Decode(WireReader& in) {
  // Fields the wire does not reach keep their defaults, but Visit stops at the first failure, so a
  // partial message is never returned.
  M message;
  Reader reader{in};
  if (!Fields<M>::Visit(message, reader)) {
    in.Within(Fields<M>::kName);
    return Status::Error(in.FailureMessage());
  }
  // Bytes left over after the last field are an error, so each payload decodes in only one way and
  // re-encodes to itself.
  if (in.remaining() != 0) {
    return Status::Error(std::to_string(in.remaining()) + " trailing bytes after " +
                         std::string(Fields<M>::kName));
  }
  return Message(std::move(message));
}

}  // namespace

std::string EncodeFrame(const Message& message) {
  // Dispatches to the Encode instance for whichever alternative the message holds.
  return std::visit([](const auto& m) { return Encode(m); }, message);
}
std::string EncodeFrame(const Hello& message) { return Encode(message); }
std::string EncodeFrame(const CreateInstance& message) { return Encode(message); }
std::string EncodeFrame(const Invoke& message) { return Encode(message); }
std::string EncodeFrame(const Release& message) { return Encode(message); }
std::string EncodeFrame(const Advise& message) { return Encode(message); }
std::string EncodeFrame(const Unadvise& message) { return Encode(message); }
std::string EncodeFrame(const Reply& message) { return Encode(message); }
std::string EncodeFrame(const Event& message) { return Encode(message); }
void EncodeFrameInto(const CreateInstance& message, std::string& frame) {
  EncodeInto(message, frame);
}
void EncodeFrameInto(const Invoke& message, std::string& frame) { EncodeInto(message, frame); }
void EncodeFrameInto(const Advise& message, std::string& frame) { EncodeInto(message, frame); }
void EncodeFrameInto(const Unadvise& message, std::string& frame) { EncodeInto(message, frame); }
void EncodeFrameInto(const Reply& message, std::string& frame) { EncodeInto(message, frame); }

// `max_values` becomes the reader's budget of array elements and list values for the whole frame.
Result<Message> DecodePayload(std::string_view payload, uint64_t max_values) {
  WireReader in(payload, max_values);
  uint8_t type = 0;
  // A zero-byte payload has no type byte.
  if (!in.Get(type)) return Status::Error("empty frame");
  // A byte that matches no case leaves the switch; type 200, for example, gives "unknown message
  // type 200".
  switch (static_cast<MessageType>(type)) {
    case MessageType::kHello:
      return Decode<Hello>(in);
    case MessageType::kCreateInstance:
      return Decode<CreateInstance>(in);
    case MessageType::kInvoke:
      return Decode<Invoke>(in);
    case MessageType::kRelease:
      return Decode<Release>(in);
    case MessageType::kAdvise:
      return Decode<Advise>(in);
    case MessageType::kUnadvise:
      return Decode<Unadvise>(in);
    case MessageType::kReply:
      return Decode<Reply>(in);
    case MessageType::kEvent:
      return Decode<Event>(in);
  }
  return Status::Error("unknown message type " + std::to_string(type));
}

// Erasing here invalidates every payload view handed out earlier, so callers must be done with
// them before feeding more.
void FrameReader::Feed(std::string_view bytes) {
  // Drop the frames already handed out before growing: what stays is at most the start of the
  // next frame, so every byte is moved at most once.
  if (consumed_ != 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

Result<std::optional<std::string_view>> FrameReader::Next() {
  // Every buffered byte has been handed out, so the buffer can restart at offset 0 without moving
  // anything.
  if (consumed_ != 0 && consumed_ == buffer_.size()) {
    // Everything handed out (the last payload's view ends now): start again at the front, and
    // give back the room a large frame took.
    consumed_ = 0;
    if (buffer_.capacity() > kKeptCapacity) {
      // Swapping with a fresh string frees storage that clear() would keep.
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
  }
  const size_t available = buffer_.size() - consumed_;
  // Fewer than four bytes means the prefix itself is incomplete; an empty optional asks for more
  // input.
  if (available < 4) return std::optional<std::string_view>();
  const uint32_t length = internal::LoadLittleEndian<uint32_t>(buffer_.data() + consumed_);
  // The check runs before waiting for the body. A zero length (no room for the type byte) or one
  // above kMaxFrameBytes, such as the clamped prefix EncodeInto writes for an oversized message,
  // fails at once instead of buffering forever.
  if (length == 0 || length > kMaxFrameBytes) {
    return Status::Error("frame length " + std::to_string(length) + " outside 1.." +
                         std::to_string(kMaxFrameBytes));
  }
  // `available` is at least 4 here, so the subtraction cannot wrap.
  if (available - 4 < length) return std::optional<std::string_view>();
  const std::string_view payload(buffer_.data() + consumed_ + 4, length);
  // Widening to size_t keeps 4 + length from wrapping in 32-bit arithmetic.
  consumed_ += 4 + size_t{length};
  return std::optional<std::string_view>(payload);
}

size_t FrameReader::PendingFrameLength() const {
  // 0 means the length prefix has not fully arrived, which ReserveFrame treats as nothing to do.
  if (buffer_.size() - consumed_ < 4) return 0;
  return internal::LoadLittleEndian<uint32_t>(buffer_.data() + consumed_);
}

// Erasing consumed bytes first puts the pending frame at the front, so reserving 4 + length holds
// the whole frame and later Feeds can append without reallocating.
void FrameReader::ReserveFrame() {
  const size_t length = PendingFrameLength();
  if (length == 0) return;
  if (consumed_ != 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.reserve(4 + length);
}

}  // namespace orvex::wire
