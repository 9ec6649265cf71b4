// ObjectCallTest: a fixture that calls members of automation objects by their type-library names
// through the dispatcher, in service mode, as a client's calls arrive; with a TestObjectRuntime.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "automation/safearray.h"
#include "automation/server/dispatcher.h"
#include "automation/server/notification_queue.h"
#include "automation/server/recording_sink_testing.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"
#include "objects/objects_testing.h"

namespace orvex {

// (dispid, first argument, last argument as text) of each event an object fired.
using FiredEvents = std::vector<std::tuple<DISPID, int32_t, std::string>>;

// Records the events an object fires from the moment it is made.
class EventRecorder {
 public:
  explicit EventRecorder(AutomationObject& object) {
    // Events fired before now are delivered to the sinks listed at delivery: let them go first.
    NotificationQueue::Default().Drain();
    EXPECT_TRUE(object.Advise(sink_).ok());
  }

  // The events since the last Take, once every notification queued so far has been delivered;
  // `inspect` (when given) sees each event whole first.
  FiredEvents Take(const std::function<void(const testing::RecordingSink::Event&)>& inspect = {}) {
    NotificationQueue::Default().Drain();
    FiredEvents seen;
    for (const auto& event : sink_->Take()) {
      if (inspect) inspect(event);
      const Bstr* text = event.args.back().GetBstr();
      seen.emplace_back(event.dispid, event.args.front().GetI4().value_or(-1),
                        text ? text->str() : "");
    }
    return seen;
  }

 private:
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
};

class ObjectCallTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessMode(ProcessMode::kService); }
  // Notifications still queued for this test's objects are delivered before its runtime goes.
  void TearDown() override {
    NotificationQueue::Default().Drain();
    SetProcessMode(ProcessMode::kProxy);
  }

  // Calls the member `name` of kind `kind` of `object` with `inputs`; the outcome is left in
  // out_.
  HRESULT Call(AutomationObject& object, std::string_view name, std::vector<Variant> inputs = {},
               MemberKind kind = MemberKind::kMethod) {
    return CallInto(out_, object, name, std::move(inputs), kind);
  }
  // Call with the outcome left in `out`; for calls from threads of the test's own.
  static HRESULT CallInto(DispatchResult& out, AutomationObject& object, std::string_view name,
                          std::vector<Variant> inputs, MemberKind kind) {
    out = DispatchResult();
    const MemberInfo* member = nullptr;
    for (const MemberInfo* m : object.interface_info().FindMembersByName(name)) {
      if (m->kind == kind) member = m;
    }
    EXPECT_NE(member, nullptr) << name;
    if (member == nullptr) return DISP_E_UNKNOWNNAME;
    const uint16_t flags = kind == MemberKind::kPropertyGet   ? wire::kDispatchPropertyGet
                           : kind == MemberKind::kPropertyPut ? wire::kDispatchPropertyPut
                                                              : wire::kDispatchMethod;
    return Dispatch(object, member->dispid, flags, std::move(inputs), out);
  }
  HRESULT Put(AutomationObject& object, std::string_view name, Variant value) {
    return Call(object, name, {std::move(value)}, MemberKind::kPropertyPut);
  }
  HRESULT Get(AutomationObject& object, std::string_view name) {
    return Call(object, name, {}, MemberKind::kPropertyGet);
  }

  // Calls every member of `object`'s interface with inputs of their declared types (see
  // InputsFor). A member without a body does not compile (the generated stubs call each by
  // name); this checks that no body is a placeholder: exactly the members in `not_yet` answer
  // E_NOTIMPL.
  void ExpectOnlyTheseAreNotImplemented(AutomationObject& object,
                                        const std::set<std::string_view>& not_yet = {}) {
    for (const MemberInfo& member : object.interface_info().members) {
      const HRESULT hr = Call(object, member.name, InputsFor(member), member.kind);
      EXPECT_EQ(hr == E_NOTIMPL, not_yet.count(member.name) == 1) << member.name;
    }
  }

  // Inputs of `member`'s declared types: 0, false, null objects, empty arrays of the declared
  // element types; texts name this server, so that CloneEx stays here.
  std::vector<Variant> InputsFor(const MemberInfo& member) const {
    std::vector<Variant> inputs;
    for (const ParamInfo& param : member.params) {
      if (param.dir != ParamDir::kIn && param.dir != ParamDir::kInOut) continue;
      if (param.element != VT_EMPTY) {
        inputs.push_back(Variant::FromArray(SafeArray::Create(param.element, 0, 0).value()));
        continue;
      }
      switch (param.vt) {
        case VT_BSTR:
          inputs.push_back(Text(runtime_.computer_name()));
          break;
        case VT_I2:
          inputs.push_back(Variant::FromI2(0));
          break;
        case VT_I4:
          inputs.push_back(Variant::FromI4(0));
          break;
        case VT_BOOL:
          inputs.push_back(Variant::FromBool(false));
          break;
        case VT_DATE:
          inputs.push_back(Variant::FromDate(0));
          break;
        case VT_DISPATCH:
          inputs.push_back(Variant::FromDispatch(nullptr));
          break;
        default:
          inputs.push_back(Variant());
      }
    }
    return inputs;
  }

  // Records the events `object` fires from now on.
  static std::unique_ptr<EventRecorder> Record(AutomationObject& object) {
    return std::make_unique<EventRecorder>(object);
  }

  // The object that the last call returned as its result; null when none.
  std::shared_ptr<AutomationObject> ResultObject() const {
    std::optional<DispatchPtr> object = out_.result.GetDispatch();
    return object ? std::dynamic_pointer_cast<AutomationObject>(*object) : nullptr;
  }

  // The error text of the last call; empty when it set none.
  std::string ErrorText() const { return out_.error ? out_.error->description : ""; }

  static Variant Text(std::string text) { return Variant::FromBstr(Bstr(std::move(text))); }

  TestObjectRuntime runtime_;
  DispatchResult out_;
};

}  // namespace orvex
