/*
 * Tests the wire codec and FrameReader through round trips, hand-written bytes and malformed
 * input. Show turns a message or Variant into text that differs whenever the values differ, so
 * comparing two Show strings stands in for comparing values. RoundTrip encodes a message, checks
 * the length prefix, decodes it and requires the decoded message to encode to the very same frame,
 * which proves both that decoding loses nothing and that each message has one encoding. The
 * FrameReader tests feed one stream of three frames in many different splits. The decode tests
 * build payloads field by field with Bytes so that exactly one rule is broken, and compare the
 * exact error text.
 */
#include "automation/wire/messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "automation/safearray.h"
#include "automation/wire/encoding.h"
#include "automation/wire/variant_codec.h"
#include "test_support.h"

namespace orvex::wire {
namespace {

// A readable, complete description of a value: two Variants that show the same are the same
// value (doubles by their bits, objects by handle and interface name).
std::string Show(const Variant& value) {
  // The VARTYPE name comes first, so values of different types never show alike even when their
  // numbers match; `number` is scratch space for the snprintf calls below.
  std::string out = VarTypeName(value.vt());
  char number[64];
  // Arrays are handled before the switch, because every VT_ARRAY type goes through this branch
  // whatever its element type; the text holds the lower bound and each element shown recursively,
  // so VT_VARIANT arrays nested in arrays recurse again.
  if (const SafeArray* array = value.array()) {
    out += "[" + std::to_string(array->GetLBound()) + "]{";
    for (uint32_t i = 0; i < array->Count(); ++i) {
      // Elements are read by index counted from the lower bound: lbound -5 with two elements reads
      // -5 and -4.
      out += Show(array->GetElement(array->GetLBound() + static_cast<int32_t>(i)).value()) + ",";
    }
    return out + "}";
  }
  switch (value.vt()) {
    case VT_I2:
      return out + " " + std::to_string(*value.GetI2());
    case VT_I4:
      return out + " " + std::to_string(*value.GetI4());
    case VT_I8:
      return out + " " + std::to_string(*value.GetI8());
    case VT_UI1:
      return out + " " + std::to_string(*value.GetUi1());
    case VT_UI4:
      return out + " " + std::to_string(*value.GetUi4());
    case VT_BOOL:
      return out + " " + std::to_string(*value.GetBool());
    case VT_ERROR:
      return out + " " + HResultName(*value.GetError());
    case VT_R4:
      // Floats print as their bit pattern in hex, so -0.0 differs from 0.0 and a NaN's payload
      // bits are compared exactly, which decimal printing or == would not do.
      std::snprintf(number, sizeof number, " %08x", std::bit_cast<uint32_t>(*value.GetR4()));
      return out + number;
    case VT_R8:
    case VT_DATE: {
      // VT_DATE travels as f64 like VT_R8, so both print their bits the same way; the type name in
      // front keeps them apart.
      const double d = value.vt() == VT_R8 ? *value.GetR8() : *value.GetDate();
      std::snprintf(number, sizeof number, " %016llx",
                    static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
      return out + number;
    }
    case VT_BSTR: {
      const Bstr& text = *value.GetBstr();
      // A null BSTR prints as the bare word null and an empty one as two quotes, keeping the
      // null/empty distinction the protocol preserves.
      return out + (text.is_null() ? " null" : " \"" + text.str() + "\"");
    }
    case VT_DISPATCH: {
      const DispatchPtr object = *value.GetDispatch();
      if (object == nullptr) return out + " nothing";
      // Only a WireHandle carries a handle number; any other DispatchObject is marked as foreign,
      // since the encoder sends it as handle 0.
      const auto* handle = dynamic_cast<const WireHandle*>(object.get());
      if (handle == nullptr) return out + " foreign object";
      return out + " #" + std::to_string(handle->handle()) + " " + handle->interface_name();
    }
    default:
      // VT_EMPTY, VT_NULL and any type without a case show the type name alone.
      return out;
  }
}

// Every value is followed by "; ", the last one too, which is the form the null-object test spells
// out.
std::string Show(const std::vector<Variant>& values) {
  std::string out = "(";
  for (const Variant& value : values) out += Show(value) + "; ";
  return out + ")";
}

std::string Show(const Message& message) {
  // One overload per alternative of Message; std::visit calls the one for the alternative held,
  // and a missing overload would stop compilation.
  struct Shower {
    std::string operator()(const Hello& m) {
      return "Hello " + std::to_string(m.version) + " " + m.client_name;
    }
    std::string operator()(const CreateInstance& m) {
      return "CreateInstance " + std::to_string(m.request_id) + " " + m.class_name;
    }
    std::string operator()(const Invoke& m) {
      return "Invoke " + std::to_string(m.request_id) + " #" + std::to_string(m.handle) + " " +
             std::to_string(m.dispid) + " " + std::to_string(m.flags) + " " + Show(m.args);
    }
    std::string operator()(const Release& m) { return "Release #" + std::to_string(m.handle); }
    std::string operator()(const Advise& m) {
      return "Advise " + std::to_string(m.request_id) + " #" + std::to_string(m.handle);
    }
    std::string operator()(const Unadvise& m) {
      return "Unadvise " + std::to_string(m.request_id) + " #" + std::to_string(m.handle) + " " +
             std::to_string(m.cookie);
    }
    std::string operator()(const Reply& m) {
      // Absent error info and present error info with empty texts show differently ("[||]" for the
      // latter), so the round trip must keep them apart.
      std::string error = "no error info";
      if (m.error) {
        error =
            "[" + m.error->description + "|" + m.error->source + "|" + m.error->interface_id + "]";
      }
      return "Reply " + std::to_string(m.request_id) + " " + HResultName(m.hr) + " " + error + " " +
             Show(m.result) + " " + Show(m.outputs) + " " + std::to_string(m.value);
    }
    std::string operator()(const Event& m) {
      return "Event #" + std::to_string(m.handle) + " " + std::to_string(m.cookie) + " " +
             std::to_string(m.dispid) + " " + Show(m.args);
    }
  };
  return std::visit(Shower{}, message);
}

// Builds the VT_DISPATCH value that decoding produces: a WireHandle with the given handle and
// interface name.
Variant Object(uint32_t handle, std::string interface_name) {
  return Variant::FromDispatch(std::make_shared<WireHandle>(handle, std::move(interface_name)));
}

// Failures go through EXPECT rather than ASSERT because ASSERT cannot be used in a function that
// returns a value.
Variant Array(VARTYPE elem_vt, int32_t lbound, const std::vector<Variant>& elements) {
  HrOr<SafeArray> array =
      SafeArray::Create(elem_vt, lbound, static_cast<uint32_t>(elements.size()));
  EXPECT_TRUE(array.ok()) << HResultName(array.hr());
  for (size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(array->PutElement(lbound + static_cast<int32_t>(i), elements[i]), S_OK);
  }
  return Variant::FromArray(std::move(*array));
}

// `levels` VT_VARIANT arrays, each the only element of the one around it, an I4 innermost.
Variant NestedArrays(int levels) {
  Variant value = Variant::FromI4(42);
  // Each pass wraps the value built so far in a one-element VT_VARIANT array with lower bound i;
  // levels 0 gives the bare I4, and kMaxNesting gives the deepest nesting a frame may carry.
  for (int i = 0; i < levels; ++i) value = Array(VT_VARIANT, i, {value});
  return value;
}

// Drops the four-byte length prefix, leaving what DecodePayload expects.
std::string Payload(const std::string& frame) { return frame.substr(4); }

// Encodes, checks the length prefix, decodes and checks that the decoded message encodes to
// the same frame.
Message RoundTrip(const Message& message) {
  const std::string frame = EncodeFrame(message);
  EXPECT_GE(frame.size(), 5u);
  // Reads the little-endian u32 prefix; the top byte is widened to uint32_t before shifting by 24
  // because a byte of 0x80 or more shifted in int would reach the sign bit.
  const uint32_t length = static_cast<uint8_t>(frame[0]) | static_cast<uint8_t>(frame[1]) << 8 |
                          static_cast<uint8_t>(frame[2]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(frame[3])) << 24;
  // The prefix counts only the bytes after itself.
  EXPECT_EQ(length, frame.size() - 4);
  Result<Message> decoded = DecodePayload(Payload(frame));
  if (!decoded.ok()) {
    ADD_FAILURE() << decoded.status().message();
    // The failure is already recorded; a default Message lets the caller's later checks run and
    // fail on their own.
    return Message();
  }
  // Identical bytes after a decode and re-encode show that every message has exactly one encoding.
  EXPECT_EQ(EncodeFrame(*decoded), frame);
  return std::move(*decoded);
}

// Every kind of value the protocol carries, arrays of every element type included.
std::vector<Variant> SampleValues() {
  // The values sit at the edges: the least and greatest of each integer width, -0.0, a NaN whose
  // payload must survive, and a null, an empty and a byte-opaque BSTR.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan_with_payload = std::bit_cast<double>(uint64_t{0x7FF8000000000123});
  // The BSTR with an explicit length of 11 keeps its embedded NUL, which constructing from a C
  // string would cut; the empty VT_BSTR array and the lower bound of INT32_MIN with one element
  // test array bounds at their limits.
  std::vector<Variant> values = {
      Variant(),
      Variant::Null(),
      Variant::FromI2(std::numeric_limits<int16_t>::min()),
      Variant::FromI4(-2),
      Variant::FromI8(std::numeric_limits<int64_t>::min()),
      Variant::FromUi1(255),
      Variant::FromUi4(std::numeric_limits<uint32_t>::max()),
      Variant::FromR4(-0.0f),
      Variant::FromR8(1.04),
      Variant::FromR8(nan_with_payload),
      Variant::FromDate(45000.75),
      Variant::FromBstr(Bstr()),
      Variant::FromBstr(""),
      Variant::FromBstr(std::string("caf\xC3\xA9 \0 \xFF\xFE", 11)),  // opaque bytes kept
      Variant::FromBool(true),
      Variant::FromVariantBool(5),
      Variant::FromError(E_FAIL),
      Object(7, "IOrvexJob"),
      Variant::FromDispatch(nullptr),
      Array(VT_I2, -5, {Variant::FromI2(-32768), Variant::FromI2(7)}),
      Array(VT_I4, 1, {Variant::FromI4(std::numeric_limits<int32_t>::min()), Variant::FromI4(-1)}),
      Array(VT_I8, 3, {Variant::FromI8(std::numeric_limits<int64_t>::max())}),
      Array(VT_UI1, -1, {Variant::FromUi1(0), Variant::FromUi1(200)}),
      Array(VT_UI4, 2, {Variant::FromUi4(0xDEADBEEF)}),
      Array(VT_R4, -2, {Variant::FromR4(1.5f), Variant::FromR4(-0.0f)}),
      Array(VT_R8, 10, {Variant::FromR8(-inf), Variant::FromR8(0.1)}),
      Array(VT_DATE, -100, {Variant::FromDate(0.5), Variant::FromDate(-1.25)}),
      Array(VT_BSTR, 1,
            {Variant::FromBstr(Bstr()), Variant::FromBstr(""), Variant::FromBstr("Job 1")}),
      Array(VT_BOOL, 7,
            {Variant::FromBool(true), Variant::FromBool(false), Variant::FromVariantBool(3)}),
      Array(VT_ERROR, -7, {Variant::FromError(RPC_E_DISCONNECTED)}),
      Array(VT_DISPATCH, 4, {Object(9, "IOrvexAlert"), Variant::FromDispatch(nullptr)}),
      Array(VT_I4, std::numeric_limits<int32_t>::min(), {Variant::FromI4(1)}),
      Array(VT_BSTR, 3, {}),
      Array(VT_VARIANT, -1,
            {Variant::FromI4(1), Variant::FromBstr(Bstr()), Object(12, "IOrvexEvent"),
             Array(VT_I4, 5, {Variant::FromI4(6)}),
             Array(VT_VARIANT, 0, {Array(VT_BSTR, -3, {Variant::FromBstr("deep")}), Variant()})}),
      NestedArrays(kMaxNesting),
  };
  return values;
}

TEST(WireMessagesTest, EveryMessageTypeRoundTrips) {
  // A failing reply still carries result, outputs and a value with every bit set, and all of them
  // must survive the round trip.
  Reply failed;
  failed.request_id = 77;
  failed.hr = E_INVALIDARG;
  failed.error = ErrorInfo{"The name is too long.", "OrvexSvc.OrvexJob", "IOrvexJob"};
  failed.result = Variant::FromBstr("partial");
  failed.outputs = {Variant::FromI4(3), Variant::FromBstr(Bstr())};
  failed.value = 0xFFFFFFFF;
  // Shaped like a CreateInstance reply, with the handle both in result and in value.
  Reply created;
  created.request_id = 1;
  created.result = Object(5, "IOrvexSvcMgrInternal");
  created.value = 5;
  // Present error info whose texts are all empty must decode as present, not as absent.
  Reply empty_error;
  empty_error.error = ErrorInfo{};

  // Fields take edge values: protocol version 0, an empty client name, request_id 0xFFFFFFFF, a
  // negative dispid and a cookie with only the top bit set.
  const std::vector<Message> messages = {
      Hello{kProtocolVersion, "orvexctl 1.04"},
      Hello{0, ""},
      CreateInstance{9, "OrvexSvc.OrvexSvcMgrInternal"},
      Invoke{12, 5, 34, kDispatchMethod, {}},
      Invoke{0xFFFFFFFF,
             6,
             -4,
             kDispatchPropertyPut,
             {Variant::FromBstr("x"), Object(2, "IOrvexJob"), Variant::Null()}},
      Release{0xFFFFFFFF},
      Advise{3, 5},
      Unadvise{4, 5, 0x80000000},
      failed,
      created,
      empty_error,
      Event{5, 1, 1, {Variant::FromI4(17), Variant::FromI4(2), Variant::FromBstr("changed")}},
  };
  for (const Message& message : messages) {
    SCOPED_TRACE(Show(message));
    const Message decoded = RoundTrip(message);
    // index() checks that the same alternative came back; the Show comparison then checks every
    // field.
    EXPECT_EQ(decoded.index(), message.index());
    EXPECT_EQ(Show(decoded), Show(message));
  }
}

TEST(WireMessagesTest, EveryVariantTypeRoundTripsAsArgumentAndAsResult) {
  for (const Variant& value : SampleValues()) {
    SCOPED_TRACE(Show(value));
    // Each value is passed twice, so decoding the first must take exactly its own bytes, or the
    // second argument would fail to decode or show differently.
    const Message invoke = RoundTrip(Invoke{1, 2, 3, kDispatchMethod, {value, value}});
    ASSERT_TRUE(std::holds_alternative<Invoke>(invoke));
    const std::vector<Variant>& args = std::get<Invoke>(invoke).args;
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(Show(args[0]), Show(value));
    EXPECT_EQ(Show(args[1]), Show(value));

    Reply reply;
    // As Reply.result the same value is decoded after the hr and error info fields rather than
    // inside a list.
    reply.result = value;
    const Message decoded = RoundTrip(reply);
    ASSERT_TRUE(std::holds_alternative<Reply>(decoded));
    EXPECT_EQ(Show(std::get<Reply>(decoded).result), Show(value));
  }
}

TEST(WireMessagesTest, ObjectsThatAreNoWireHandleTravelAsTheNullObject) {
  // A DispatchObject that is not a WireHandle; the encoder writes it as handle 0.
  class ServerObject : public DispatchObject {};
  // Object(0, ...) is also handle 0, and both decode as the null object; since RoundTrip requires
  // the frame to decode, the encoder must drop the interface name for handle 0, or the decoder's
  // rule against a named null object would refuse the frame.
  const Message decoded = RoundTrip(
      Invoke{1,
             1,
             1,
             kDispatchMethod,
             {Variant::FromDispatch(std::make_shared<ServerObject>()), Object(0, "IOrvexJob")}});
  EXPECT_EQ(Show(std::get<Invoke>(decoded).args), "(VT_DISPATCH nothing; VT_DISPATCH nothing; )");
}

// The bytes of a small Invoke, written out by hand from the layout in messages.h.
const char kInvokeFrame[] =
    "\x31\x00\x00\x00"                                   // length 49
    "\x03"                                               // Invoke
    "\x05\x00\x00\x00"                                   // request_id 5
    "\x02\x00\x00\x00"                                   // handle 2
    "\x22\x00\x00\x00"                                   // dispid 34
    "\x01\x00"                                           // DISPATCH_METHOD
    "\x04\x00\x00\x00"                                   // 4 arguments
    "\x03\x00\xFE\xFF\xFF\xFF"                           // VT_I4 -2
    "\x08\x00\x01\x02\x00\x00\x00hi"                     // VT_BSTR "hi"
    "\x08\x00\x00"                                       // VT_BSTR null
    "\x02\x20\xFF\xFF\xFF\xFF\x01\x00\x00\x00\x07\x00";  // VT_ARRAY|VT_I2 (-1 to -1) {7}

TEST(WireMessagesTest, EncodesTheDocumentedBytes) {
  // sizeof - 1 drops the literal's terminating NUL, and the length argument keeps the embedded
  // zero bytes that a C-string constructor would stop at.
  const std::string expected(kInvokeFrame, sizeof kInvokeFrame - 1);
  const Invoke invoke{5,
                      2,
                      34,
                      kDispatchMethod,
                      {Variant::FromI4(-2), Variant::FromBstr("hi"), Variant::FromBstr(Bstr()),
                       Array(VT_I2, -1, {Variant::FromI2(7)})}};
  EXPECT_EQ(EncodeFrame(invoke), expected);

  // The hand-written bytes are also decoded, so both directions agree with the layout.
  const Result<Message> decoded = DecodePayload(Payload(expected));
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  EXPECT_EQ(Show(*decoded), Show(invoke));
}

// The protocol's documentation shows the bytes of an array value and of every frame of a worked
// session: they are what the encoders write.
TEST(WireMessagesTest, TheDocumentedExamplesAreWhatIsEncoded) {
  // Reads the hex bytes that the protocol document shows after a marker, so the document and the
  // encoder cannot drift apart unnoticed.
  const auto documented = [](const std::string& marker) {
    return testing::DocHexBytes(std::string(ORVEX_SOURCE_DIR) + "/docs/wire-protocol.md", marker);
  };
  std::string array;
  // EncodeVariant writes one bare Variant into `array` with no frame or length prefix, which is
  // the form of the documented array example.
  WireWriter writer(array);
  EncodeVariant(writer, Array(VT_BSTR, 1, {Variant::FromBstr("a"), Variant::FromBstr(Bstr())}));
  EXPECT_EQ(array, documented("Example: the VT_ARRAY|VT_BSTR array"));

  // request_id is left at 0, as the reply to Hello must be.
  Reply hello_reply;
  hello_reply.result = Variant::FromBstr("build01");
  Reply created;
  created.request_id = 1;
  created.result = Object(1, "IOrvexSvcMgrInternal");
  created.value = 1;
  Reply version;
  version.request_id = 2;
  version.result = Variant::FromR8(1.04);
  Reply disconnected;
  disconnected.request_id = 2;
  disconnected.hr = RPC_E_DISCONNECTED;
  const std::pair<const char*, Message> frames[] = {
      {"**1. Hello**", Hello{1, "orvexctl"}},
      {"**2. Reply to Hello**", hello_reply},
      {"**3. CreateInstance**", CreateInstance{1, "OrvexSvc.OrvexSvcMgrInternal"}},
      {"**4. Reply**", created},
      {"**5. Invoke GetVersion**", Invoke{2, 1, 34, kDispatchMethod, {}}},
      {"**6. Reply**", version},
      {"Had the object been disconnected", disconnected},
  };
  for (const auto& [marker, message] : frames) {
    const std::string bytes = documented(marker);
    // An empty result means the marker was not found; this check names that cause before the byte
    // comparison fails.
    EXPECT_FALSE(bytes.empty()) << marker;
    EXPECT_EQ(EncodeFrame(message), bytes) << marker;
  }
}

// Three frames of different sizes, one after the other, and their payloads.
struct Stream {
  std::string bytes;
  std::vector<std::string> payloads;
};
// Three frames of different sizes, so the splits below fall inside the length prefixes, the type
// bytes and the bodies of each frame.
Stream ThreeFrames() {
  Stream stream;
  Reply reply;
  reply.result = Variant::FromR8(1.04);
  for (const Message& message :
       {Message(Hello{kProtocolVersion, "test"}),
        Message(Invoke{1, 2, 3, kDispatchMethod, {Variant::FromBstr("abc"), Variant::Null()}}),
        Message(reply)}) {
    const std::string frame = EncodeFrame(message);
    stream.bytes += frame;
    stream.payloads.push_back(Payload(frame));
  }
  return stream;
}

// Takes out every complete frame; fails the test on an error.
void Drain(FrameReader& reader, std::vector<std::string>& payloads) {
  // Calls Next until it gives nullopt, as FrameReader requires after every Feed; ASSERT in a void
  // helper ends only this helper.
  for (;;) {
    Result<std::optional<std::string_view>> next = reader.Next();
    ASSERT_TRUE(next.ok()) << next.status().message();
    if (!next->has_value()) return;
    // Copied at once, because the view points into the reader's buffer and is valid only until its
    // next call.
    payloads.emplace_back(**next);
  }
}

TEST(WireFrameReaderTest, FramesSplitAtEveryByteBoundaryComeOutWhole) {
  const Stream stream = ThreeFrames();
  // cut runs from 0 to the full size inclusive, so both an empty first feed and an empty second
  // feed are tried.
  for (size_t cut = 0; cut <= stream.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameReader reader;
    std::vector<std::string> payloads;
    reader.Feed(std::string_view(stream.bytes).substr(0, cut));
    Drain(reader, payloads);
    reader.Feed(std::string_view(stream.bytes).substr(cut));
    Drain(reader, payloads);
    EXPECT_EQ(payloads, stream.payloads);
  }
}

TEST(WireFrameReaderTest, AnIncompleteFrameAnnouncesItsLength) {
  FrameReader reader;
  const std::string first = EncodeFrame(Release{7});
  // A large second frame, so that ReserveFrame below has a sizeable frame to make room for.
  const std::string second = EncodeFrame(CreateInstance{1, std::string(100000, 'c')});
  // The first frame whole plus two bytes of the second frame's length prefix.
  reader.Feed(first + second.substr(0, 2));
  // The front frame is already complete here and still reports its length.
  EXPECT_EQ(reader.PendingFrameLength(), first.size() - 4) << "the frame at the front";
  ASSERT_TRUE(reader.Next()->has_value());
  EXPECT_FALSE(reader.Next()->has_value());
  // Only two of the second frame's four prefix bytes are present, so no length is known yet.
  EXPECT_EQ(reader.PendingFrameLength(), 0u) << "half a length prefix";
  // Two plus 1000 bytes of the second frame complete its prefix, so its full length is now
  // announced.
  reader.Feed(second.substr(2, 1000));
  EXPECT_EQ(reader.PendingFrameLength(), second.size() - 4);
  reader.ReserveFrame();  // room for the rest at once; the frame comes out the same
  // The rest of the second frame, from byte 1002 to its end.
  reader.Feed(second.substr(1002));
  Result<std::optional<std::string_view>> whole = reader.Next();
  ASSERT_TRUE(whole.ok() && whole->has_value());
  EXPECT_EQ(**whole, second.substr(4));
  EXPECT_EQ(reader.PendingFrameLength(), 0u);
}

TEST(WireFrameReaderTest, ByteByByteAndRepeatedStreamsGiveEveryFrameInOrder) {
  const Stream stream = ThreeFrames();
  FrameReader reader;
  std::vector<std::string> payloads;
  std::vector<std::string> expected;
  // Each round feeds the three frames one byte at a time and then six frames in a single feed:
  // nine payloads per round, 450 in all, taken from one reader without resetting it.
  for (int round = 0; round < 50; ++round) {
    for (const char byte : stream.bytes) {
      reader.Feed(std::string_view(&byte, 1));
      Drain(reader, payloads);
    }
    reader.Feed(stream.bytes + stream.bytes);
    Drain(reader, payloads);
    for (int i = 0; i < 3; ++i)
      expected.insert(expected.end(), stream.payloads.begin(), stream.payloads.end());
  }
  EXPECT_EQ(payloads, expected);
}

TEST(WireFrameReaderTest, ABadLengthPrefixIsAnErrorAsSoonAsItArrivesAndStaysOne) {
  // The second case is kMaxFrameBytes + 1: 64 MiB is 0x04000000, so the little-endian bytes 01 00
  // 00 04 give one more.
  const struct {
    const char* name;
    std::string prefix;
  } cases[] = {
      {"zero length", std::string("\x00\x00\x00\x00", 4)},
      {"one byte above the limit", std::string("\x01\x00\x00\x04", 4)},
      {"largest u32", std::string("\xFF\xFF\xFF\xFF", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    reader.Feed(EncodeFrame(Release{1}));
    // Three prefix bytes cannot be judged yet, so the Release before them still comes out and Next
    // just waits for more.
    reader.Feed(c.prefix.substr(0, 3));
    std::vector<std::string> payloads;
    Drain(reader, payloads);
    EXPECT_EQ(payloads.size(), 1u);  // the frame before is still delivered
    reader.Feed(c.prefix.substr(3));
    // The fourth byte completes the bad prefix, and the error comes at once, without waiting for
    // any payload.
    EXPECT_FALSE(reader.Next().ok());
    reader.Feed(std::string(100, 'x'));
    // More bytes do not resynchronise the stream; the error stays.
    EXPECT_FALSE(reader.Next().ok());
  }

  // The largest frame allowed only waits for its bytes.
  FrameReader reader;
  // A prefix of exactly kMaxFrameBytes is valid, so Next only reports that it needs more bytes.
  reader.Feed(std::string("\x00\x00\x00\x04", 4));
  const Result<std::optional<std::string_view>> next = reader.Next();
  ASSERT_TRUE(next.ok()) << next.status().message();
  EXPECT_FALSE(next->has_value());
}

// Payloads built field by field for the malformed cases.
struct Bytes {
  std::string data;
  template <typename T>
  Bytes& Put(T value) {
    // Uses the codec's own primitive writer, so every field is encoded correctly except the one a
    // case breaks on purpose.
    WireWriter(data).Put(value);
    return *this;
  }
  Bytes& Text(std::string_view text) {
    WireWriter(data).PutText(text);
    return *this;
  }
};

// An Invoke up to and including its argument count.
Bytes InvokeWithArgs(uint32_t count) {
  // Fields in Invoke order: type, request_id, handle, dispid, flags and argument count; the cases
  // append the arguments.
  return Bytes()
      .Put(static_cast<uint8_t>(MessageType::kInvoke))
      .Put(uint32_t{1})
      .Put(uint32_t{1})
      .Put(int32_t{0})
      .Put(uint16_t{kDispatchMethod})
      .Put(count);
}

Bytes ArrayHeader(Bytes bytes, VARTYPE elem_vt, int32_t lbound, uint32_t count) {
  // The element VARTYPE with the VT_ARRAY bit, then lbound and count; no elements are written.
  bytes.Put(static_cast<VARTYPE>(VT_ARRAY | elem_vt)).Put(lbound).Put(count);
  return bytes;
}

// `levels` VT_VARIANT arrays of one element each, the innermost holding an empty Variant.
Bytes NestedArrayArg(int levels) {
  Bytes bytes = InvokeWithArgs(1);
  // A one-element VT_VARIANT array's element is a whole Variant, so the next array header follows
  // directly as that element.
  for (int i = 0; i < levels; ++i) bytes = ArrayHeader(std::move(bytes), VT_VARIANT, 0, 1);
  bytes.Put(VT_EMPTY);
  return bytes;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(WireDecodeTest, MalformedPayloadsAreRefusedWithTheirReason) {
  // kLimit is 16777216, as the expected messages show. A count of exactly kLimit with no bytes
  // behind it trips the end-of-frame check rather than the limit, and the 0xFFFFFFFF list count
  // must be refused before anything is allocated for it.
  const uint32_t kLimit = SafeArray::kMaxElements;
  const struct {
    const char* name;
    // The bounds cases: lbound INT32_MAX with two elements puts the upper bound at INT32_MAX + 1,
    // and lbound INT32_MIN with no elements puts it at INT32_MIN - 1; both lie outside 32 bits.
    std::string payload;
    // The nesting error names eight [0] levels for 9 and for 100000 nested arrays alike, so
    // decoding stops at the limit instead of recursing through the whole input.
    std::string error;
  } cases[] = {
      {"empty", "", "empty frame"},
      {"type 0", Bytes().Put(uint8_t{0}).data, "unknown message type 0"},
      {"type 9", Bytes().Put(uint8_t{9}).Put(uint32_t{1}).data, "unknown message type 9"},
      {"trailing byte", Payload(EncodeFrame(Release{1})) + "x", "1 trailing bytes after Release"},
      {"VT_CY", InvokeWithArgs(1).Put(VT_CY).Put(int64_t{0}).data,
       "unsupported VARTYPE VT_CY in Invoke.args[0]"},
      {"VARTYPE 0x63", InvokeWithArgs(1).Put(uint16_t{0x63}).data,
       "unsupported VARTYPE VT_0x0063 in Invoke.args[0]"},
      {"VT_BYREF", InvokeWithArgs(1).Put(static_cast<VARTYPE>(VT_BYREF | VT_I4)).data,
       "unsupported VARTYPE VT_BYREF|VT_I4 in Invoke.args[0]"},
      {"array of EMPTY", ArrayHeader(InvokeWithArgs(1), VT_EMPTY, 0, 0).data,
       "unsupported VARTYPE VT_ARRAY|VT_EMPTY in Invoke.args[0]"},
      {"array count above the limit", ArrayHeader(InvokeWithArgs(1), VT_UI1, 0, kLimit + 1).data,
       "array of 16777217 elements exceeds the limit of 16777216 in Invoke.args[0]"},
      {"array count past the end", ArrayHeader(InvokeWithArgs(1), VT_UI1, 0, kLimit).data,
       "array of 16777216 elements runs past the end of the frame in Invoke.args[0]"},
      {"huge list count", InvokeWithArgs(0xFFFFFFFF).data,
       "list of 4294967295 values runs past the end of the frame in Invoke.args"},
      {"huge text length",
       Bytes().Put(uint8_t{2}).Put(uint32_t{1}).Put(uint32_t{0xFFFFFFFF}).data + "abc",
       "frame truncated in CreateInstance.class_name"},
      {"huge BSTR length", InvokeWithArgs(1).Put(VT_BSTR).Put(uint8_t{1}).Put(~0u).data,
       "frame truncated in Invoke.args[0]"},
      {"BSTR flag 2", InvokeWithArgs(1).Put(VT_BSTR).Put(uint8_t{2}).Text("x").data,
       "invalid BSTR flag 2 in Invoke.args[0]"},
      {"error info flag 2",
       Bytes().Put(uint8_t{7}).Put(uint32_t{1}).Put(E_FAIL).Put(uint8_t{2}).data,
       "invalid error info flag 2 in Reply.error"},
      {"error info cut",
       Bytes().Put(uint8_t{7}).Put(uint32_t{1}).Put(E_FAIL).Put(uint8_t{1}).Text("d").data,
       "frame truncated in Reply.error.source"},
      {"named null object", InvokeWithArgs(1).Put(VT_DISPATCH).Put(uint32_t{0}).Text("IX").data,
       "null object with an interface name in Invoke.args[0]"},
      {"upper bound above 32 bits",
       ArrayHeader(InvokeWithArgs(1), VT_I4, std::numeric_limits<int32_t>::max(), 2)
           .Put(int64_t{0})
           .data,
       "array bounds beyond 32 bits in Invoke.args[0]"},
      {"upper bound below 32 bits",
       ArrayHeader(InvokeWithArgs(1), VT_I4, std::numeric_limits<int32_t>::min(), 0).data,
       "array bounds beyond 32 bits in Invoke.args[0]"},
      {"third argument cut",
       InvokeWithArgs(3).Put(VT_I2).Put(int16_t{1}).Put(VT_NULL).Put(VT_R8).Put(int32_t{0}).data,
       "frame truncated in Invoke.args[2]"},
      {"second element cut",
       ArrayHeader(InvokeWithArgs(1), VT_BSTR, 0, 2).Put(uint8_t{0}).Put(uint8_t{1}).data,
       "frame truncated in Invoke.args[0][1]"},
      {"nine nested arrays", NestedArrayArg(kMaxNesting + 1).data,
       "arrays nested deeper than 8 levels in Invoke.args[0]" + Repeat("[0]", kMaxNesting)},
      {"100000 nested arrays", NestedArrayArg(100000).data,
       "arrays nested deeper than 8 levels in Invoke.args[0]" + Repeat("[0]", kMaxNesting)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Message> decoded = DecodePayload(c.payload);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.status().message(), c.error);
  }

  // Just inside the limits: decodes.
  EXPECT_TRUE(DecodePayload(NestedArrayArg(kMaxNesting).data).ok());
  // lbound INT32_MAX with one element puts the upper bound at exactly INT32_MAX, which is allowed.
  EXPECT_TRUE(
      DecodePayload(ArrayHeader(InvokeWithArgs(1), VT_I4, std::numeric_limits<int32_t>::max(), 1)
                        .Put(int32_t{9})
                        .data)
          .ok());
}

TEST(WireDecodeTest, EveryTruncationOfAValidFrameIsRefused) {
  Reply reply;
  reply.request_id = 3;
  reply.hr = DISP_E_EXCEPTION;
  reply.error = ErrorInfo{"failed", "OrvexSvc.OrvexJob", "IOrvexJob"};
  // The deepest allowed nesting as result and every sample as outputs, so the truncation points
  // fall inside every kind of field.
  reply.result = SampleValues().back();
  reply.outputs = SampleValues();
  reply.value = 8;
  const std::string payload = Payload(EncodeFrame(reply));
  // Every proper prefix of the payload, the empty one included, must be refused with a message.
  for (size_t size = 0; size < payload.size(); ++size) {
    const Result<Message> decoded = DecodePayload(std::string_view(payload).substr(0, size));
    ASSERT_FALSE(decoded.ok()) << "decoded the first " << size << " bytes";
    EXPECT_FALSE(decoded.status().message().empty());
  }
  EXPECT_TRUE(DecodePayload(payload).ok());
}

// The value budget counts list values and array elements of the whole frame, nested ones too.
TEST(WireDecodeTest, ValueBudgetBoundsWhatOneFrameDecodesTo) {
  Invoke invoke;
  invoke.request_id = 1;
  invoke.handle = 1;
  invoke.args = {Variant::FromI4(1), Variant::FromArray(*SafeArray::FromI4s({1, 2, 3})),
                 Variant::FromArray(*SafeArray::FromVariants(
                     {Variant::FromArray(*SafeArray::FromI4s({4, 5})), Variant::FromI2(6)}))};
  // 3 arguments + 3 elements + 2 elements + 2 nested elements = 10 values.
  const std::string payload = Payload(EncodeFrame(invoke));
  // A budget equal to the count decodes and one less is refused, so only going above max_values
  // makes a frame malformed.
  EXPECT_TRUE(DecodePayload(payload, 10).ok());
  const Result<Message> refused = DecodePayload(payload, 9);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("more values than one frame may carry"),
            std::string::npos)
      << refused.status().message();
}

}  // namespace
}  // namespace orvex::wire
