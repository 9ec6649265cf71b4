// What the type library states beyond the declarations — the element type of every array
// parameter and the PropertyChanged bit of every property put — checked against the objects
// that serve each interface, so that the reference page generated from the table cannot promise
// what the server does not do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "objects/alert.h"
#include "objects/enumerator.h"
#include "objects/event.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/message_manager.h"
#include "objects/object_call_testing.h"
#include "objects/resource.h"
#include "objects/svc_mgr_internal.h"
#include "platform/perf/perf_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

constexpr DISPID kPropertyChanged = 2;

class TypeLibraryFactsTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<Job>();
    runtime_.Serve<Event>();
    runtime_.Serve<JobQueue>();
    runtime_.Serve<Resource>();
    runtime_.Serve<Alert>();
    // Event::GetUsageNames asks the service manager's enumerators for the users.
    runtime_.Serve<SvcMgrInternal>();
    RegisterEnumeratorClasses(runtime_.factories(), runtime_);
    // The resource lists the performance objects of a machine with one processor.
    perf_.Write("/proc/stat", "cpu 0 0 0 0\ncpu0 0 0 0 0\n");
    runtime_.set_performance_query(perf_.NewQuery(runtime_.computer_name()));
  }

  // One published object of each kind, named after it.
  std::vector<std::shared_ptr<ScheduledObject>> PublishedObjects() {
    const auto text = [](const char* s) { return Text(s); };
    auto job = std::make_shared<Job>(runtime_);
    EXPECT_EQ(Call(*job, "SetGeneralProps",
                   {text("job"), text(""), text("/usr/bin/backup"), text(""), text("alice"),
                    text("s3cret"), text(""), Variant::FromI2(1), Variant::FromI4(32),
                    Variant::FromI4(0), text("/srv"), Variant::FromI4(0)}),
              S_OK)
        << ErrorText();
    auto event = std::make_shared<Event>(runtime_);
    EXPECT_EQ(Call(*event, "SetProps",
                   {Variant::FromI2(kEventDaily), text("event"), text(""), Variant::FromI4(60),
                    Variant::FromI4(3), Variant::FromDate(0.25), Variant::FromDate(46000),
                    Variant::FromDate(46100), Variant::FromI4(kEventEnabled), text(""),
                    Variant::FromI4(0), Variant::FromI2(1), Variant::FromI2(1), Variant::FromI2(0),
                    Variant::FromI4(0), Variant::FromI2(0)}),
              S_OK)
        << ErrorText();
    auto alert = std::make_shared<Alert>(runtime_);
    EXPECT_EQ(
        Call(*alert, "SetGeneralProps",
             {text("alert"), text(""), Variant::FromI2(kAlertTypeMail), Variant::FromI4(0),
              Variant::FromI4(0), text("Subject"), text(""), text("ops@example.org"), text("")}),
        S_OK)
        << ErrorText();
    auto queue = std::make_shared<JobQueue>(runtime_);
    EXPECT_EQ(Put(*queue, "Name", text("queue")), S_OK) << ErrorText();
    auto resource = std::make_shared<Resource>(runtime_);
    EXPECT_EQ(Call(*resource, "SetGeneralProps",
                   {text("resource"), text(""), Variant::FromI2(kResourceUserDefined),
                    Variant::FromI4(1), Variant::FromI4(1), text(""), text(""), text(""),
                    Variant::FromI4(0), Variant::FromI4(0), Variant::FromI4(kResourceEnabled)}),
              S_OK)
        << ErrorText();

    std::vector<std::shared_ptr<ScheduledObject>> objects = {job, event, alert, queue, resource};
    for (const auto& object : objects) {
      EXPECT_EQ(Call(*object, "Publish"), S_OK) << object->name() << ": " << ErrorText();
    }
    return objects;
  }

  // Calls `member` of `object` with `inputs` and expects each of its output arrays to have the
  // declared element type; returns how many it checked.
  int CheckOutputArrays(AutomationObject& object, const MemberInfo& member,
                        std::vector<Variant> inputs) {
    std::vector<VARTYPE> elements;  // of every output, VT_EMPTY for those that are no array
    for (const ParamInfo& param : member.params) {
      if (param.dir == ParamDir::kOut || param.dir == ParamDir::kInOut) {
        elements.push_back(param.element);
      }
    }
    if (std::count(elements.begin(), elements.end(), VT_EMPTY) ==
        static_cast<std::ptrdiff_t>(elements.size())) {
      return 0;
    }
    SCOPED_TRACE(std::string(object.interface_info().name) + "::" + std::string(member.name));
    EXPECT_EQ(Call(object, member.name, std::move(inputs)), S_OK) << ErrorText();
    EXPECT_EQ(out_.outputs.size(), elements.size());
    int checked = 0;
    for (size_t i = 0; i < elements.size() && i < out_.outputs.size(); ++i) {
      if (elements[i] == VT_EMPTY) continue;
      EXPECT_EQ(out_.outputs[i].vt(), VT_ARRAY | elements[i]) << "output " << i;
      ++checked;
    }
    return checked;
  }

  PerfFixture perf_;
};

// Every method takes its input arrays of the declared element type (empty ones here) and refuses
// an array of VARIANT in their place, one parameter at a time.
TEST_F(TypeLibraryFactsTest, InputArraysMustHaveTheDeclaredElementType) {
  int checked = 0;
  for (const auto& object : PublishedObjects()) {
    for (const MemberInfo& member : object->interface_info().members) {
      const std::vector<Variant> inputs = InputsFor(member);
      std::vector<size_t> arrays;  // input positions of the array parameters
      size_t position = 0;
      for (const ParamInfo& param : member.params) {
        if (param.dir != ParamDir::kIn && param.dir != ParamDir::kInOut) continue;
        if (param.element != VT_EMPTY) arrays.push_back(position);
        ++position;
      }
      if (arrays.empty()) continue;
      SCOPED_TRACE(std::string(object->interface_info().name) + "::" + std::string(member.name));
      EXPECT_EQ(Call(*object, member.name, inputs), S_OK) << ErrorText();
      for (size_t i : arrays) {
        std::vector<Variant> wrong = inputs;
        wrong[i] = Variant::FromArray(SafeArray::Create(VT_VARIANT, 0, 0).value());
        EXPECT_EQ(Call(*object, member.name, wrong), E_INVALIDARG) << "input " << i;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 28);  // every input array of the five kinds
}

// Every method's output arrays have the declared element type: those of the five kinds, of the
// message manager and of the enumerators.
TEST_F(TypeLibraryFactsTest, OutputArraysHaveTheDeclaredElementType) {
  // A server log: each object's Flags put below turns its LogHistory bit on and logs that change,
  // so that ReplayLog has a record to fill its arrays with.
  testing::TempDir dir;
  runtime_.set_server_log(
      std::make_unique<ServerLog>(dir.File("OrvexSvrLog.Dat"), dir.File("scratch")));
  ASSERT_TRUE(runtime_.server_log()->ServerLogInit());
  int checked = 0;
  for (const auto& object : PublishedObjects()) {
    ASSERT_EQ(
        Put(*object, "Flags", Variant::FromI4(object->flags() | object->traits().log_history_bit)),
        S_OK)
        << ErrorText();
    for (const MemberInfo& member : object->interface_info().members) {
      std::vector<Variant> inputs = InputsFor(member);
      if (member.name == "GetObjectItemLists") inputs[0] = Text("Processor");
      checked += CheckOutputArrays(*object, member, inputs);
    }
  }
  EXPECT_EQ(checked, 54);  // every output array of the five kinds

  MessageManager manager(runtime_);
  const MemberInfo& replay = *manager.interface_info().FindMembersByName("ReplayLog").front();
  EXPECT_EQ(CheckOutputArrays(manager, replay,
                              {Variant::FromI2(31), Variant::FromI4(0), Variant::FromDate(0),
                               Variant::FromDate(0)}),
            6);
  for (ObjectKind kind : kAllObjectKinds) {
    ASSERT_EQ(Call(*runtime_.CreateInstance(SvcMgrInternal::Class()).value(), "GetEnumerator",
                   {Variant::FromI4(KindCode(kind))}),
              S_OK);
    const std::shared_ptr<AutomationObject> enumerator = ResultObject();
    for (const MemberInfo& member : enumerator->interface_info().members) {
      if (member.name != "Next" && member.name != "Next2") continue;
      EXPECT_EQ(CheckOutputArrays(*enumerator, member, {Variant::FromI4(10)}),
                member.name == "Next" ? 1 : 2);
      ASSERT_EQ(Call(*enumerator, "Reset"), S_OK);
    }
  }

  runtime_.server_log()->ServerLogClose();
  runtime_.set_server_log(nullptr);
}

// Putting each property's current value back fires PropertyChanged with the declared bit, and
// a put declared without one fires none.
TEST_F(TypeLibraryFactsTest, EachPropertyPutFiresItsDeclaredBit) {
  for (const auto& object : PublishedObjects()) {
    const InterfaceInfo& iface = object->interface_info();
    auto recorder = Record(*object);
    for (const MemberInfo& put : iface.members) {
      if (put.kind != MemberKind::kPropertyPut) continue;
      SCOPED_TRACE(std::string(iface.name) + "::" + std::string(put.name));
      Variant value = Text("s3cret");  // a put-only property (the password) takes a new text
      if (iface.FindMember(put.dispid, MemberKind::kPropertyGet) != nullptr) {
        ASSERT_EQ(Get(*object, put.name), S_OK) << ErrorText();
        value = out_.result;
      }
      ASSERT_EQ(Put(*object, put.name, value), S_OK) << ErrorText();
      std::vector<uint32_t> fired;
      for (const auto& [dispid, mask, text] : recorder->Take()) {
        if (dispid == kPropertyChanged) fired.push_back(static_cast<uint32_t>(mask));
      }
      std::vector<uint32_t> declared;
      if (put.changed_bit) declared.push_back(*put.changed_bit);
      EXPECT_EQ(fired, declared);
    }
  }
}

}  // namespace
}  // namespace orvex
