// The messages of the automation wire protocol and their byte encoding.
//
// DESIGN. A connection is a byte stream (the local Unix socket, or the pipes of a remote
// transport command). Both sides send frames:
//
//   u32 length (little-endian) of what follows, 1 .. kMaxFrameBytes
//   u8  message type (MessageType)
//   ... the message's fields, in the order of the structs below
//
// Primitive encodings, all little-endian, no padding: u8/u16/u32/i16/i32/i64/f32/f64 as their
// width; text = u32 byte length + UTF-8 bytes; optional text (a BSTR, which may be null) = u8
// (0 null, 1 present) + text; ErrorInfo = u8 present flag + three texts (description, source,
// interface). A Variant is u16 VARTYPE followed by its value:
//   VT_EMPTY, VT_NULL: nothing            VT_I2, VT_BOOL: i16     VT_I4, VT_ERROR: i32
//   VT_UI1: u8   VT_UI4: u32   VT_I8: i64  VT_R4: f32   VT_R8, VT_DATE: f64
//   VT_BSTR: optional text (null kept distinct from empty)
//   VT_DISPATCH: u32 handle (0 = null object) + text interface name ("" for null)
//   VT_ARRAY|t: i32 lower bound, u32 count, then count values of type t without their VARTYPE
//               (for t = VT_VARIANT each element is a whole Variant with its VARTYPE).
// A list of Variants is u32 count + the Variants. Flags are exactly 0 or 1, and a null object
// names no interface, so that every message has exactly one encoding.
//
// Object references travel as handles. A handle names an object in the table of ONE connection:
// the server hands out a handle when a reply or an event carries an object (VT_DISPATCH), and
// the client names objects by those handles in later requests. In decoded messages a
// VT_DISPATCH Variant holds a WireHandle (below); each side maps WireHandles to its own objects.
// An object has one handle on a connection; each time the server sends it (in a reply, an
// output or an event) the handle gains a reference, and each Release drops one, so the client
// sends exactly one Release per time it received the handle (a CreateInstance reply carries its
// handle twice, in value and result, and counts as one). A request naming a handle the
// connection does not hold answers E_HANDLE; once the server disconnects an object, every call
// through any of its handles answers RPC_E_DISCONNECTED. Closing the connection releases all.
//
// Requests carry a request_id chosen by the client; the server answers each with one Reply of
// the same id, in any order (calls of one connection may run concurrently). Release and the
// server's Event frames have no reply.
//
// Bounds: a frame longer than kMaxFrameBytes, a count or length that runs past the end of the
// frame, nesting of arrays inside VT_VARIANT arrays deeper than kMaxNesting, an unknown message
// type or VARTYPE, or bytes left over after the last field make the frame malformed; the peer
// that receives it closes the connection. So do an array count above SafeArray::kMaxElements,
// array bounds beyond 32 bits and a flag or null-object name that breaks the rule above.
//
// The codec lives in encoding.h (little-endian primitives), variant_codec.h (Variants) and
// messages.cpp (message fields); docs/wire-protocol.md describes the protocol for client writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/error_info.h"
#include "automation/hresult.h"
#include "automation/variant.h"
#include "platform/status.h"

namespace orvex::wire {

inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr uint32_t kMaxFrameBytes = 64u * 1024 * 1024;
inline constexpr int kMaxNesting = 8;

enum class MessageType : uint8_t {
  kHello = 1,
  kCreateInstance = 2,
  kInvoke = 3,
  kRelease = 4,
  kAdvise = 5,
  kUnadvise = 6,
  kReply = 7,
  kEvent = 8,
};

// DISPATCH_* flags of Invoke.
enum InvokeFlags : uint16_t {
  kDispatchMethod = 0x1,
  kDispatchPropertyGet = 0x2,
  kDispatchPropertyPut = 0x4,
};

// A decoded object reference: the handle and, from the server, the object's interface name.
class WireHandle : public DispatchObject {
 public:
  WireHandle(uint32_t handle, std::string interface_name)
      : handle_(handle), interface_name_(std::move(interface_name)) {}
  uint32_t handle() const { return handle_; }
  const std::string& interface_name() const { return interface_name_; }

 private:
  uint32_t handle_;
  std::string interface_name_;
};

// Client -> server, first frame of a connection. The server answers with a Reply (request_id 0)
// whose result is the server's computer name (VT_BSTR) and hr S_OK, or a failure when the
// version is not supported.
struct Hello {
  uint32_t version = kProtocolVersion;
  std::string client_name;  // for diagnostics only
};

// Creates an instance of a class named by ProgID (either form) or CLSID. Reply: value = the new
// object's handle (result holds it as VT_DISPATCH too), or a failing hr with error info.
struct CreateInstance {
  uint32_t request_id = 0;
  std::string class_name;
};

// Calls a member. `args` are the member's kIn and kInOut parameters in declared order (a
// property put passes the one value). Reply: result = the kRetval value (VT_EMPTY when the
// member has none), outputs = the kOut and kInOut parameters in declared order.
struct Invoke {
  uint32_t request_id = 0;
  uint32_t handle = 0;
  int32_t dispid = 0;
  uint16_t flags = kDispatchMethod;
  std::vector<Variant> args;
};

// Drops the connection's reference to a handle. No reply.
struct Release {
  uint32_t handle = 0;
};

// Connects this connection as a sink of the object's event interface. Reply: value = cookie.
struct Advise {
  uint32_t request_id = 0;
  uint32_t handle = 0;
};

// Removes a sink. Reply: hr only (CONNECT_E_NOCONNECTION for an unknown cookie).
struct Unadvise {
  uint32_t request_id = 0;
  uint32_t handle = 0;
  uint32_t cookie = 0;
};

// The answer to a request.
struct Reply {
  uint32_t request_id = 0;
  HRESULT hr = S_OK;
  std::optional<ErrorInfo> error;
  Variant result;
  std::vector<Variant> outputs;
  uint32_t value = 0;  // handle (CreateInstance) or cookie (Advise)
};

// Server -> client: an event fired by the object `handle` to the sink `cookie`; `args` in the
// event member's declared order.
struct Event {
  uint32_t handle = 0;
  uint32_t cookie = 0;
  int32_t dispid = 0;
  std::vector<Variant> args;
};

using Message =
    std::variant<Hello, CreateInstance, Invoke, Release, Advise, Unadvise, Reply, Event>;

// The whole frame (length prefix included), built in one allocation. VT_DISPATCH values must
// hold a WireHandle or be null; anything else is encoded as handle 0. Nothing is checked: a
// sender whose message may be huge or deeply nested (a value a method returns) compares
// frame.size() - 4 with kMaxFrameBytes and sends an error reply instead of a frame the peer
// would refuse.
std::string EncodeFrame(const Message& message);
// The same for one message as it is: converting a Reply to a Message first would copy all its
// values, arrays included.
std::string EncodeFrame(const Hello& message);
std::string EncodeFrame(const CreateInstance& message);
std::string EncodeFrame(const Invoke& message);
std::string EncodeFrame(const Release& message);
std::string EncodeFrame(const Advise& message);
std::string EncodeFrame(const Unadvise& message);
std::string EncodeFrame(const Reply& message);
std::string EncodeFrame(const Event& message);
// The same into `frame`, replacing what it held: its room is reused, so that a thread that
// keeps one string for the frames it sends allocates nothing once the string is large enough.
void EncodeFrameInto(const CreateInstance& message, std::string& frame);
void EncodeFrameInto(const Invoke& message, std::string& frame);
void EncodeFrameInto(const Advise& message, std::string& frame);
void EncodeFrameInto(const Unadvise& message, std::string& frame);
void EncodeFrameInto(const Reply& message, std::string& frame);

// Decodes one frame's payload (the bytes after the length prefix). Never reads outside
// `payload`, never allocates more than the payload could describe. The error names the reason
// and the field, e.g. "frame truncated in Invoke.args[2]".
// `max_values` caps the array elements and list values of the whole frame (a server decoding
// what clients send keeps each request's memory bounded that way); above it the frame is
// malformed.
Result<Message> DecodePayload(std::string_view payload, uint64_t max_values = UINT64_MAX);

// Splits a byte stream into frames. Call Next until it gives nullopt after every Feed: the
// reader then holds at most one incomplete frame.
class FrameReader {
 public:
  // Appends received bytes.
  void Feed(std::string_view bytes);
  // The next complete frame's payload; nullopt when more bytes are needed. A length prefix of
  // 0 or above kMaxFrameBytes is an error as soon as its four bytes arrive, and stays one on
  // every later call (the stream cannot be resynchronised). The payload is a view of the
  // reader's buffer, valid until the next call of any other member: decoding it there saves a
  // copy of every frame.
  Result<std::optional<std::string_view>> Next();
  // The payload length that the frame at the front announces; 0 while its length prefix is
  // incomplete. Meaningful once Next has found that frame incomplete.
  size_t PendingFrameLength() const;
  // Makes room for the whole frame at the front at once, so that receiving it allocates once
  // and exactly what it announces.
  void ReserveFrame();

 private:
  std::string buffer_;
  size_t consumed_ = 0;
};

}  // namespace orvex::wire
