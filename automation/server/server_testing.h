// Fixtures of the automation server's tests: a small type library of its own and a test class
// whose members show what the dispatcher handed them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/safearray.h"
#include "automation/server/automation_object.h"
#include "automation/server/call_context.h"
#include "automation/server/class_factory.h"
#include "automation/server/notification_queue.h"
#include "automation/server/service_mode.h"
#include "automation/typelib.h"
#include "platform/sync.h"

namespace orvex::testing {

// DISPIDs of ITest.
enum TestDispid : DISPID {
  kAdd = 1,         // I4 a, I4 b -> I4
  kEcho = 2,        // VARIANT v -> VARIANT
  kFlag = 3,        // BOOL f -> I4 (the raw VARIANT_BOOL seen)
  kName = 4,        // property BSTR
  kSplit = 5,       // BSTR text, out BSTR head, in/out I2 counter -> I4 (length of text)
  kAttach = 6,      // DISPATCH object -> BSTR (its name, or "null")
  kFailWith = 7,    // I4 hr, BSTR text: fails with them
  kScale = 8,       // DATE d, R8 factor -> R8
  kMakeChild = 9,   // BSTR name -> DISPATCH (a new object with that name)
  kSay = 10,        // BSTR text: fires Said(text) on itself
  kBlock = 11,      // waits until TestObject::ReleaseBlocked
  kWhoAmI = 12,     // out BOOL administrator -> BSTR account, or "(none)" without a caller
  kBadResult = 13,  // -> I4, but the body returns a BSTR that is no number
};

// DISPID of DITestEvents::Said (BSTR text).
inline constexpr DISPID kSaid = 1;

inline const TypeLibrary& TestTypeLibrary() {
  static const TypeLibrary library(
      "{0F0F0F0F-0000-0000-0000-000000000001}",
      {
          InterfaceInfo{
              "ITest",
              "{0F0F0F0F-0000-0000-0000-000000000002}",
              false,
              {
                  {"Add",
                   kAdd,
                   MemberKind::kMethod,
                   {{"a", VT_I4, ParamDir::kIn},
                    {"b", VT_I4, ParamDir::kIn},
                    {"sum", VT_I4, ParamDir::kRetval}}},
                  {"Echo",
                   kEcho,
                   MemberKind::kMethod,
                   {{"v", VT_VARIANT, ParamDir::kIn}, {"copy", VT_VARIANT, ParamDir::kRetval}}},
                  {"Flag",
                   kFlag,
                   MemberKind::kMethod,
                   {{"f", VT_BOOL, ParamDir::kIn}, {"raw", VT_I4, ParamDir::kRetval}}},
                  {"Name", kName, MemberKind::kPropertyGet, {{"pVal", VT_BSTR, ParamDir::kRetval}}},
                  {"Name", kName, MemberKind::kPropertyPut, {{"newVal", VT_BSTR, ParamDir::kIn}}},
                  {"Split",
                   kSplit,
                   MemberKind::kMethod,
                   {{"text", VT_BSTR, ParamDir::kIn},
                    {"head", VT_BSTR, ParamDir::kOut},
                    {"counter", VT_I2, ParamDir::kInOut},
                    {"length", VT_I4, ParamDir::kRetval}}},
                  {"Attach",
                   kAttach,
                   MemberKind::kMethod,
                   {{"object", VT_DISPATCH, ParamDir::kIn}, {"name", VT_BSTR, ParamDir::kRetval}}},
                  {"FailWith",
                   kFailWith,
                   MemberKind::kMethod,
                   {{"hr", VT_I4, ParamDir::kIn}, {"text", VT_BSTR, ParamDir::kIn}}},
                  {"Scale",
                   kScale,
                   MemberKind::kMethod,
                   {{"d", VT_DATE, ParamDir::kIn},
                    {"factor", VT_R8, ParamDir::kIn},
                    {"product", VT_R8, ParamDir::kRetval}}},
                  {"MakeChild",
                   kMakeChild,
                   MemberKind::kMethod,
                   {{"name", VT_BSTR, ParamDir::kIn}, {"child", VT_DISPATCH, ParamDir::kRetval}}},
                  {"Say", kSay, MemberKind::kMethod, {{"text", VT_BSTR, ParamDir::kIn}}},
                  {"Block", kBlock, MemberKind::kMethod, {}},
                  {"WhoAmI",
                   kWhoAmI,
                   MemberKind::kMethod,
                   {{"administrator", VT_BOOL, ParamDir::kOut},
                    {"account", VT_BSTR, ParamDir::kRetval}}},
                  {"BadResult",
                   kBadResult,
                   MemberKind::kMethod,
                   {{"value", VT_I4, ParamDir::kRetval}}},
              }},
          InterfaceInfo{"DITestEvents",
                        "{0F0F0F0F-0000-0000-0000-000000000003}",
                        true,
                        {{"Said", kSaid, MemberKind::kMethod, {{"text", VT_BSTR, ParamDir::kIn}}}}},
      },
      {
          ClassInfo{"Test", "OrvexTest.Test", "OrvexTest.Test.1", "Test object", "Test object",
                    "{0F0F0F0F-0000-0000-0000-000000000004}", "ITest", "DITestEvents", true},
          ClassInfo{"Plain", "OrvexTest.Plain", "OrvexTest.Plain.1", "Plain object", "Plain object",
                    "{0F0F0F0F-0000-0000-0000-000000000005}", "ITest", "", true},
          // One object that every client shares, like the message manager.
          ClassInfo{"Shared", "OrvexTest.Shared", "OrvexTest.Shared.1", "Shared object",
                    "Shared object", "{0F0F0F0F-0000-0000-0000-000000000006}", "ITest",
                    "DITestEvents", true},
      });
  return library;
}

inline const ClassInfo& TestClass() { return *TestTypeLibrary().FindClass("OrvexTest.Test"); }
inline const ClassInfo& PlainClass() { return *TestTypeLibrary().FindClass("OrvexTest.Plain"); }
inline const ClassInfo& SharedClass() { return *TestTypeLibrary().FindClass("OrvexTest.Shared"); }
inline const InterfaceInfo& TestInterface() { return *TestTypeLibrary().FindInterface("ITest"); }

class TestObject : public AutomationObject {
 public:
  explicit TestObject(const ClassInfo& class_info = TestClass(), std::string name = "")
      : AutomationObject(class_info, TestInterface()), name_(std::move(name)) {}

  // The inputs of the last call as the body received them.
  std::vector<Variant> last_inputs() const {
    std::lock_guard guard(lock_);
    return last_inputs_;
  }
  int calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // Ends every Block call, now and later.
  void ReleaseBlocked() { unblock_.Set(); }
  // Set once a Block call has begun.
  ManualResetEvent& block_entered() { return block_entered_; }

  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override {
    {
      std::lock_guard guard(lock_);
      ++calls_;
      last_inputs_.clear();
      for (size_t i = 0; i < args.input_count(); ++i) last_inputs_.push_back(args.Input(i));
    }
    switch (member.dispid) {
      case kAdd:
        args.SetResult(Variant::FromI4(args.I4(0) + args.I4(1)));
        return S_OK;
      case kEcho:
        args.SetResult(args.Input(0));
        return S_OK;
      case kFlag:
        args.SetResult(Variant::FromI4(args.Bool(0)));
        return S_OK;
      case kName: {
        std::lock_guard guard(lock_);
        if (member.kind == MemberKind::kPropertyPut) {
          name_ = args.Str(0).str();
        } else {
          args.SetResult(Variant::FromBstr(Bstr(name_)));
        }
        return S_OK;
      }
      case kSplit: {
        const std::string& text = args.Str(0).str();
        if (!text.empty())
          args.SetOutput(0, Variant::FromBstr(Bstr(text.substr(0, text.find(',')))));
        args.SetOutput(1, Variant::FromI4(args.I2(1) + 1));  // an I4 for the I2 output
        args.SetResult(Variant::FromI4(static_cast<int32_t>(text.size())));
        return S_OK;
      }
      case kAttach: {
        auto other = args.Object<TestObject>(0);
        args.SetResult(Variant::FromBstr(Bstr(other ? other->name() : "null")));
        return S_OK;
      }
      case kFailWith:
        return Fail(args.I4(0), args.Str(1).str());
      case kScale:
        args.SetResult(Variant::FromR8(args.Date(0) * args.R8(1)));
        return S_OK;
      case kMakeChild:
        args.SetResult(
            Variant::FromDispatch(std::make_shared<TestObject>(class_info(), args.Str(0).str())));
        return S_OK;
      case kSay:
        Fire(kSaid, {args.Input(0)});
        return S_OK;
      case kBlock:
        block_entered_.Set();
        unblock_.Wait();
        return S_OK;
      case kWhoAmI: {
        const CallContext* caller = CurrentCall();
        args.SetOutput(0, Variant::FromBool(caller != nullptr && caller->administrator));
        args.SetResult(Variant::FromBstr(Bstr(caller ? caller->account : "(none)")));
        return S_OK;
      }
      case kBadResult:
        args.SetResult(Variant::FromBstr(Bstr("not a number")));
        return S_OK;
    }
    return E_NOTIMPL;
  }

  std::string name() const {
    std::lock_guard guard(lock_);
    return name_;
  }

 private:
  mutable std::mutex lock_;
  std::string name_;                  // guarded by lock_
  std::vector<Variant> last_inputs_;  // guarded by lock_
  int calls_ = 0;                     // guarded by lock_
  ManualResetEvent unblock_;
  ManualResetEvent block_entered_;
};

// Service mode for the duration of a test, 'Proxy' mode afterwards (the process default).
class ServiceModeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessMode(ProcessMode::kService); }
  void TearDown() override { SetProcessMode(ProcessMode::kProxy); }
};

}  // namespace orvex::testing
