/*
 * Tests Dispatch end to end against a TestObject, through the fixture's Call, which writes every
 * result into the one out_ field. LateBindingErrors covers the failures of member lookup and input
 * checking, and checks that the body never runs and that the error names the interface. Other
 * tests cover coercion of inputs and outputs to declared types, the property get and put flags,
 * the passing and clearing of rich error information, the proxy-mode gate and disconnected
 * objects. Several tests make more than one call on the same out_, so they rely on Dispatch
 * overwriting it completely.
 */
#include "automation/server/dispatcher.h"

#include <gtest/gtest.h>

#include "automation/server/server_testing.h"
#include "automation/wire/messages.h"

namespace orvex {
namespace {

using testing::ServiceModeTest;
using testing::TestObject;
namespace td = testing;

// Short names for the wire flag bits; PropertiesAndMethodGetFlags ORs two of them the way
// scripting clients do.
constexpr uint16_t kMethod = wire::kDispatchMethod;
constexpr uint16_t kGet = wire::kDispatchPropertyGet;
constexpr uint16_t kPut = wire::kDispatchPropertyPut;

// Builds a BSTR variant; it serves both as an input to send and as an expected value to compare
// against.
Variant Str(const char* text) { return Variant::FromBstr(Bstr(text)); }

class DispatcherTest : public ServiceModeTest {
 protected:
  // The inputs are moved into Dispatch, and out_ is overwritten, so every check reads the latest
  // call only.
  HRESULT Call(DISPID dispid, uint16_t flags, std::vector<Variant> inputs) {
    return Dispatch(*object_, dispid, flags, std::move(inputs), out_);
  }

  // The object whose errors name the source "OrvexTest.Test" and the interface "ITest"; calls()
  // counts how often its body ran.
  std::shared_ptr<TestObject> object_ = std::make_shared<TestObject>();
  DispatchResult out_;
};

TEST_F(DispatcherTest, LateBindingErrors) {
  struct Case {
    const char* what;
    DISPID dispid;
    uint16_t flags;
    std::vector<Variant> inputs;
    HRESULT expected;
  };
  // Cases run in Dispatch's order: member lookup, then input count, then coercion. kName with
  // kMethod alone fails because a property get is matched only when the get bit is set. kSplit
  // takes two inputs (text, I2), so a third input counts as too many even though the member has an
  // out parameter. 70000 exceeds the I2 maximum of 32767, which gives DISP_E_OVERFLOW rather than
  // a type mismatch. VT_EMPTY is refused for an object parameter even though a null VT_DISPATCH is
  // accepted.
  const Case cases[] = {
      {"unknown DISPID", 99, kMethod, {}, DISP_E_MEMBERNOTFOUND},
      {"property get called as a method only", td::kName, kMethod, {}, DISP_E_MEMBERNOTFOUND},
      {"method called as a property get",
       td::kAdd,
       kGet,
       {Variant::FromI4(1), Variant::FromI4(2)},
       DISP_E_MEMBERNOTFOUND},
      {"method called as a property put",
       td::kAdd,
       kPut,
       {Variant::FromI4(1)},
       DISP_E_MEMBERNOTFOUND},
      {"no flag at all",
       td::kAdd,
       0,
       {Variant::FromI4(1), Variant::FromI4(2)},
       DISP_E_MEMBERNOTFOUND},
      {"too few inputs", td::kAdd, kMethod, {Variant::FromI4(1)}, DISP_E_BADPARAMCOUNT},
      {"too many inputs",
       td::kAdd,
       kMethod,
       {Variant::FromI4(1), Variant::FromI4(2), Variant::FromI4(3)},
       DISP_E_BADPARAMCOUNT},
      {"an out parameter passed as input",
       td::kSplit,
       kMethod,
       {Str("a"), Str("b"), Variant::FromI2(1)},
       DISP_E_BADPARAMCOUNT},
      {"property put without its value", td::kName, kPut, {}, DISP_E_BADPARAMCOUNT},
      {"text that is no number",
       td::kAdd,
       kMethod,
       {Str("five"), Variant::FromI4(1)},
       DISP_E_TYPEMISMATCH},
      {"null for a number",
       td::kAdd,
       kMethod,
       {Variant::FromI4(1), Variant::Null()},
       DISP_E_TYPEMISMATCH},
      {"null BSTR for a number",
       td::kAdd,
       kMethod,
       {Variant::FromI4(1), Variant::FromBstr(Bstr())},
       DISP_E_TYPEMISMATCH},
      {"number for an object", td::kAttach, kMethod, {Variant::FromI4(0)}, DISP_E_TYPEMISMATCH},
      {"empty for an object", td::kAttach, kMethod, {Variant()}, DISP_E_TYPEMISMATCH},
      {"text for a date",
       td::kScale,
       kMethod,
       {Str("yesterday"), Variant::FromR8(1)},
       DISP_E_TYPEMISMATCH},
      {"array for a number",
       td::kAdd,
       kMethod,
       {Variant::FromArray(*SafeArray::FromI4s({1})), Variant::FromI4(1)},
       DISP_E_TYPEMISMATCH},
      {"I4 beyond the I2 range",
       td::kSplit,
       kMethod,
       {Str("a"), Variant::FromI4(70000)},
       DISP_E_OVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HRESULT hr = Call(c.dispid, c.flags, c.inputs);
    EXPECT_EQ(hr, c.expected) << HResultName(hr);
    // Each failing case must stop before the body, so the count stays at its starting 0.
    EXPECT_EQ(object_->calls(), 0) << "the body must not run";
    // The failure explains itself, naming the interface.
    ASSERT_TRUE(out_.error.has_value());
    EXPECT_EQ(out_.error->source, "OrvexTest.Test");
    EXPECT_EQ(out_.error->interface_id, "ITest");
    // The description must name the interface as well as carry it in interface_id.
    EXPECT_NE(out_.error->description.find("ITest"), std::string::npos) << out_.error->description;
  }
}

TEST_F(DispatcherTest, InputsReachTheBodyInTheirDeclaredTypes) {
  auto other = std::make_shared<TestObject>(td::TestClass(), "other");
  const Variant array = Variant::FromArray(*SafeArray::FromI4s({7, 8}, 3));
  struct Case {
    const char* what;
    DISPID dispid;
    std::vector<Variant> inputs;
    std::vector<Variant> seen;  // by the body
    Variant result;
  };
  // " 5 " becomes 5 with the spaces ignored, and 2.5 rounds to the even value 2. A VT_BOOL input
  // skips ChangeType, so a raw 1 arrives unchanged and the body returns 1; an I4 of 5 goes through
  // ChangeType and becomes VARIANT_TRUE, so the body returns -1. "1900-01-01" becomes DATE 2.0
  // (day 0 is 1899-12-30), and 2.0 × 2 gives 4.0.
  const Case cases[] = {
      {"I2 and numeric text to I4",
       td::kAdd,
       {Variant::FromI2(2), Str(" 5 ")},
       {Variant::FromI4(2), Variant::FromI4(5)},
       Variant::FromI4(7)},
      {"R8 rounds half to even",
       td::kAdd,
       {Variant::FromR8(2.5), Variant::FromI4(0)},
       {Variant::FromI4(2), Variant::FromI4(0)},
       Variant::FromI4(2)},
      {"BOOL arrives as sent, also a raw 1",
       td::kFlag,
       {Variant::FromVariantBool(1)},
       {Variant::FromVariantBool(1)},
       Variant::FromI4(1)},
      {"nonzero I4 to VARIANT_TRUE",
       td::kFlag,
       {Variant::FromI4(5)},
       {Variant::FromBool(true)},
       Variant::FromI4(-1)},
      {"text to BOOL", td::kFlag, {Str("False")}, {Variant::FromBool(false)}, Variant::FromI4(0)},
      {"VARIANT keeps an array", td::kEcho, {array}, {array}, array},
      {"VARIANT keeps a null BSTR",
       td::kEcho,
       {Variant::FromBstr(Bstr())},
       {Variant::FromBstr(Bstr())},
       Variant::FromBstr(Bstr())},
      {"VARIANT keeps EMPTY", td::kEcho, {Variant()}, {Variant()}, Variant()},
      {"null object",
       td::kAttach,
       {Variant::FromDispatch(nullptr)},
       {Variant::FromDispatch(nullptr)},
       Str("null")},
      {"object",
       td::kAttach,
       {Variant::FromDispatch(other)},
       {Variant::FromDispatch(other)},
       Str("other")},
      {"date text to DATE, numeric text to R8",
       td::kScale,
       {Str("1900-01-01"), Str("2")},
       {Variant::FromDate(2.0), Variant::FromR8(2.0)},
       Variant::FromR8(4.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every member in these cases is a method, so kMethod alone is enough.
    ASSERT_EQ(Call(c.dispid, kMethod, c.inputs), S_OK);
    // last_inputs() holds the values after coercion, that is, what the body actually received.
    EXPECT_EQ(object_->last_inputs(), c.seen);
    EXPECT_EQ(out_.result, c.result);
    EXPECT_FALSE(out_.error.has_value());
  }
}

TEST_F(DispatcherTest, PropertiesAndMethodGetFlags) {
  // The I4 value 42 is brought to the property's BSTR type as "42", which the following get
  // returns.
  ASSERT_EQ(Call(td::kName, kPut, {Variant::FromI4(42)}), S_OK);  // coerced to "42"
  ASSERT_EQ(Call(td::kName, kGet, {}), S_OK);
  EXPECT_EQ(out_.result, Str("42"));
  // Scripting clients ask for "method or property get".
  ASSERT_EQ(Call(td::kName, kMethod | kGet, {}), S_OK);
  EXPECT_EQ(out_.result, Str("42"));
  // A property put has no result.
  ASSERT_EQ(Call(td::kName, kPut, {Str("x")}), S_OK);
  // The put's empty result and outputs show that out_ no longer holds anything from the earlier
  // get.
  EXPECT_EQ(out_.result.vt(), VT_EMPTY);
  EXPECT_TRUE(out_.outputs.empty());
}

TEST_F(DispatcherTest, OutputsStartEmptyOfTheirTypeAndAreBroughtToIt) {
  ASSERT_EQ(Call(td::kSplit, kMethod, {Str("ab,cd"), Variant::FromI2(5)}), S_OK);
  ASSERT_EQ(out_.outputs.size(), 2u);
  EXPECT_EQ(out_.outputs[0], Str("ab"));
  // The body stored I4 6 in the in-out parameter; Dispatch brings it back to the declared I2.
  EXPECT_EQ(out_.outputs[1], Variant::FromI2(6));  // the body set an I4
  EXPECT_EQ(out_.result, Variant::FromI4(5));

  // An out parameter the body leaves alone is a null BSTR; the result its empty value.
  ASSERT_EQ(Call(td::kSplit, kMethod, {Str(""), Variant::FromI2(0)}), S_OK);
  // The body left the text output alone, so it comes back as the empty value of its type, a null
  // BSTR.
  EXPECT_EQ(out_.outputs[0], Variant::FromBstr(Bstr()));
  EXPECT_EQ(out_.outputs[1], Variant::FromI2(1));
  EXPECT_EQ(out_.result, Variant::FromI4(0));

  // A body returning a value its declared type cannot hold fails the call.
  EXPECT_EQ(Call(td::kBadResult, kMethod, {}), DISP_E_TYPEMISMATCH);
  ASSERT_TRUE(out_.error.has_value());
  EXPECT_NE(out_.error->description.find("BadResult"), std::string::npos);
}

TEST_F(DispatcherTest, RichErrorInfoIsReturnedWithTheFailureAndNeverLeaks) {
  // kFailWith's body fails with the HRESULT and text it is given; the error also carries the
  // object's source and interface.
  ASSERT_EQ(Call(td::kFailWith, kMethod, {Variant::FromI4(E_INVALIDARG), Str("bad\nvalue")}),
            E_INVALIDARG);
  ASSERT_TRUE(out_.error.has_value());
  EXPECT_EQ(*out_.error, (ErrorInfo{"bad\nvalue", "OrvexTest.Test", "ITest"}));
  EXPECT_FALSE(GetErrorInfo().has_value()) << "taken off the thread";

  // The next call on the same thread carries nothing of it.
  ASSERT_EQ(Call(td::kAdd, kMethod, {Variant::FromI4(1), Variant::FromI4(1)}), S_OK);
  EXPECT_FALSE(out_.error.has_value());

  // Error information left on the thread before a call is not returned by it.
  SetErrorInfo(ErrorInfo{"stale", "elsewhere", "IElse"});
  ASSERT_EQ(Call(td::kAdd, kMethod, {Variant::FromI4(1), Variant::FromI4(1)}), S_OK);
  EXPECT_FALSE(out_.error.has_value());
  EXPECT_EQ(Call(td::kFailWith, kMethod, {Variant::FromI4(E_FAIL), Str("")}), E_FAIL);
  EXPECT_EQ(out_.error->description, "");
  EXPECT_FALSE(GetErrorInfo().has_value());

  // A body that sets error information but succeeds returns none, and leaves none behind.
  ASSERT_EQ(Call(td::kFailWith, kMethod, {Variant::FromI4(S_FALSE), Str("warning")}), S_FALSE);
  EXPECT_FALSE(out_.error.has_value());
  EXPECT_FALSE(GetErrorInfo().has_value());
}

// A plain TEST, because it sets the process mode itself. Both classes and every kind of call, get,
// put and method alike, must be refused before the body runs, and the error source follows each
// class's prog_id.
TEST(ProxyGateTest, EveryCallOfEveryClassIsRefusedWithTheProxyText) {
  SetProcessMode(ProcessMode::kProxy);
  for (const ClassInfo* cls : {&td::TestClass(), &td::PlainClass()}) {
    auto object = std::make_shared<TestObject>(*cls);
    for (const auto& [dispid, flags, inputs] :
         std::vector<std::tuple<DISPID, uint16_t, std::vector<Variant>>>{
             {td::kAdd, kMethod, {Variant::FromI4(1), Variant::FromI4(2)}},
             {td::kName, kGet, {}},
             {td::kName, kPut, {Str("x")}},
             {td::kWhoAmI, kMethod, {}}}) {
      DispatchResult out;
      EXPECT_EQ(Dispatch(*object, dispid, flags, inputs, out), E_ACCESSDENIED);
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(out.error->description,
                "The OrvexSvc instance on the local machine is currently\nrunning in 'Proxy' "
                "mode; i.e., is NOT running as a\nWindows NT Service.\n\nYou MUST use the "
                "'OrvexSvcMgr::SetTargetComputer()' function\nwith the name of the 'remote' "
                "Orvex Server to enable\nthe proxy to make remote calls and create remote "
                "objects.");
      EXPECT_EQ(out.error->source, cls->prog_id);
      EXPECT_EQ(out.error->interface_id, "ITest");
    }
    EXPECT_EQ(object->calls(), 0);
  }
}

// The first call succeeds and brings calls() to 1. After the disconnect, even the unknown DISPID
// 99 gets RPC_E_DISCONNECTED, because that check comes before member lookup.
TEST_F(DispatcherTest, DisconnectedObjectRefusesEveryCall) {
  ASSERT_EQ(Call(td::kAdd, kMethod, {Variant::FromI4(1), Variant::FromI4(2)}), S_OK);
  CoDisconnectObject(*object_);
  EXPECT_EQ(Call(td::kAdd, kMethod, {Variant::FromI4(1), Variant::FromI4(2)}), RPC_E_DISCONNECTED);
  EXPECT_EQ(Call(99, kMethod, {}), RPC_E_DISCONNECTED);
  EXPECT_EQ(object_->calls(), 1);
}

}  // namespace
}  // namespace orvex
