// FakeObject: a scheduled object of any kind for tests of the code that handles objects of every
// kind alike (the service manager, the enumerators, the object store). It has its kind's real
// class and interface from the type library and the shared members of ScheduledObject, which
// tests call directly; through Invoke it only tells a live object from a disconnected one. Its
// job state and resource type are whatever the test sets. In the object store it is its kind's
// record with the shared fields set and every other field empty.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/job_view.h"
#include "engine/resource_view.h"
#include "objects/object_call_testing.h"
#include "objects/object_lookup.h"
#include "objects/objects_testing.h"
#include "objects/scheduled_object.h"

namespace orvex {

class FakeObject : public ScheduledObject, public JobView, public ResourceView {
 public:
  FakeObject(ObjectRuntime& runtime, ObjectKind kind)
      : ScheduledObject(runtime, Traits(kind), ClassOf(kind),
                        *OrvexTypeLibrary().FindInterface(ClassOf(kind).interface_name)) {}

  static const ClassInfo& ClassOf(ObjectKind kind) { return ClassOfKind(kind); }

  // Registers a factory of FakeObjects for the kind's class.
  static void Register(TestObjectRuntime& runtime, ObjectKind kind) {
    runtime.factories().Register(
        ClassOf(kind), [&runtime, kind]() -> HrOr<std::shared_ptr<AutomationObject>> {
          return std::shared_ptr<AutomationObject>(std::make_shared<FakeObject>(runtime, kind));
        });
  }

  // A new object of `kind` named `name`, published in the runtime's catalogue.
  static std::shared_ptr<FakeObject> Published(TestObjectRuntime& runtime, ObjectKind kind,
                                               std::string name) {
    auto object = std::make_shared<FakeObject>(runtime, kind);
    object->set_name(std::move(name));
    runtime.catalogue().Publish(object);
    return object;
  }

  void set_state(int32_t state) { state_ = state; }
  int32_t state() const override { return state_; }
  void set_outcome(int32_t output, uint32_t exit_code) {
    output_ = output;
    exit_code_ = exit_code;
  }
  int32_t active_output_interface() const override { return output_; }
  uint32_t exit_code() const override { return exit_code_; }
  void set_type(int16_t type) { type_ = type; }
  int16_t type() const override { return type_; }

 protected:
  // A call that reaches the object (the dispatcher lets through only calls on objects that are
  // not disconnected) answers S_OK and does nothing.
  HRESULT InvokeMember(const MemberInfo&, InvokeArgs&) override { return S_OK; }
  HRESULT Validate() override { return S_OK; }
  void CopyKindFields(ScheduledObject&) const override {}
  HRESULT FillRemoteCopy(const MemberCall&, std::string_view*) const override { return S_OK; }
  void SaveRecord(StoreWriter& out) const override {
    StoredRecord record = NewStoredRecord(kind());
    CommonOf(record) = CommonRecord();
    WriteRecord(out, record);
  }
  bool LoadRecord(StoreReader& in, double version) override {
    StoredRecord record = NewStoredRecord(kind());
    if (!ReadRecord(in, version, &record)) return false;
    ApplyCommonRecord(CommonOf(record));
    return true;
  }

 private:
  static const KindTraits& Traits(ObjectKind kind) {
    static const std::array<KindTraits, 5> kTraits = [] {
      constexpr std::pair<ObjectKind, SecuredKind> kKinds[] = {
          {ObjectKind::kEvent, SecuredKind::kEvent},
          {ObjectKind::kAlert, SecuredKind::kAlert},
          {ObjectKind::kResource, SecuredKind::kResource},
          {ObjectKind::kJob, SecuredKind::kJob},
          {ObjectKind::kJobQueue, SecuredKind::kJobQueue},
      };
      std::array<KindTraits, 5> traits{};
      for (size_t i = 0; i < traits.size(); ++i) {
        traits[i].kind = kKinds[i].first;
        traits[i].secured_kind = kKinds[i].second;
      }
      return traits;
    }();
    for (const KindTraits& traits : kTraits) {
      if (traits.kind == kind) return traits;
    }
    return kTraits[0];
  }

  std::atomic<int32_t> state_{kJobUnknown};
  std::atomic<int16_t> type_{kResourceUserDefined};
  std::atomic<int32_t> output_{kOutputUnknown};
  std::atomic<uint32_t> exit_code_{0};
};

}  // namespace orvex
