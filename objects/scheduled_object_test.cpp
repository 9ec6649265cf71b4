/*
 * Tests the members every scheduled object shares, through TestKind, a kind with the Resource's
 * class, interface and texts whose only custom pieces are its validation, its record and its
 * remote-copy step. Each test drives the object through the automation dispatcher (Put, Get, Call
 * from ObjectCallTest), so the generated stub, the access checks and the record marking all run as
 * they do for a real kind. Notifications are read from RecordingSinks only after the notification
 * queue is drained, because they leave on the object's lane. The store, server log and call
 * context are set per test where a behaviour depends on them.
 */
#include "objects/scheduled_object.h"

#include <gtest/gtest.h>

#include <optional>

#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "automation/server/notification_queue.h"
#include "log/log_flags.h"
#include "objects/object_call_testing.h"
#include "objects/object_lookup.h"
#include "orvex_stubs.h"
#include "store/object_store.h"
#include "test_support.h"

namespace orvex {
namespace {

// A kind with the Resource's class, interface and texts and nothing of its own: its own members
// answer E_NOTIMPL, the shared ones run through the generated stub as every kind's do. Enough to
// exercise every shared family.
const KindTraits kTestTraits{
    .kind = ObjectKind::kResource,
    .secured_kind = SecuredKind::kResource,
    .log_history_bit = 0x2,
    .empty_name_text = "Resource Name can not be empty.",
    .not_unique_text = "Resource Name is not unique.",
    .clone_failed_text = "Unable to Clone Resource.",
    .name_modified = "Object Name Modified.",
    .comment_modified = "Object Comment Modified.",
    .flags_modified = "Run-Time Flags Modified.",
    .screen_pos_mask = 0x40,
    .screen_x_modified = "ScreenX Position Modified.",
    .screen_y_modified = "ScreenY Position Modified.",
    .replay_checks_read = true,
    .replay_failed_hr = E_FAIL,
    .replay_failed_text = "Unable to retrieve Object Log events from ServerLog.",
};

// The class that the test kind's constructor, its factory in SetUp and the Clone tests all use, so
// that a clone comes back as a TestKind.
const ClassInfo& TestClass() { return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexResource"); }

class TestKind : public ScheduledObject {
 public:
  explicit TestKind(ObjectRuntime& runtime)
      : ScheduledObject(runtime, kTestTraits, TestClass(),
                        *OrvexTypeLibrary().FindInterface("IOrvexResource")) {}
  // Read by Validate; a test clears it after publishing to show that a second Publish does not
  // validate again.
  bool valid = true;

  // The stub sends the shared members (Name, Comment, Publish, SetOwner, …) to ScheduledObject's
  // typed functions and the Resource-only members to the E_NOTIMPL functions below.
  HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) override {
    return InvokeIOrvexResource(*this, member, args);
  }
  HRESULT GetObjectList(Variant*, int32_t*) { return E_NOTIMPL; }
  HRESULT GetObjectItemLists(const Bstr&, Variant*, Variant*, int32_t*, int32_t*) {
    return E_NOTIMPL;
  }
  HRESULT GetObjectItemExplain(const Bstr&, const Bstr&, const Bstr&, Bstr*) { return E_NOTIMPL; }
  HRESULT GetGeneralProps(Bstr*, Bstr*, int16_t*, int32_t*, int32_t*, Bstr*, Bstr*, Bstr*, int32_t*,
                          int32_t*, int32_t*) {
    return E_NOTIMPL;
  }
  HRESULT SetGeneralProps(const Bstr&, const Bstr&, int16_t, int32_t, int32_t, const Bstr&,
                          const Bstr&, const Bstr&, int32_t, int32_t, int32_t) {
    return E_NOTIMPL;
  }
  HRESULT get_CurrentQty(int32_t*) { return E_NOTIMPL; }
  HRESULT put_CurrentQty(int32_t) { return E_NOTIMPL; }
  HRESULT get_MaxQty(int32_t*) { return E_NOTIMPL; }
  HRESULT put_MaxQty(int32_t) { return E_NOTIMPL; }
  HRESULT get_Condition(int32_t*) { return E_NOTIMPL; }
  HRESULT put_Condition(int32_t) { return E_NOTIMPL; }
  HRESULT get_ConditionValue(int32_t*) { return E_NOTIMPL; }
  HRESULT put_ConditionValue(int32_t) { return E_NOTIMPL; }

  // A resource record with the shared fields and nothing else.
  void SaveRecord(StoreWriter& out) const override {
    StoredResource record;
    record.common = CommonRecord();
    WriteRecord(out, record);
  }
  // A failed read returns false before ApplyCommonRecord, so a bad record leaves the shared fields
  // untouched.
  bool LoadRecord(StoreReader& in, double version) override {
    StoredResource record;
    if (!ReadRecord(in, version, &record)) return false;
    ApplyCommonRecord(record.common);
    return true;
  }

 protected:
  // The empty-name check comes first, so publishing an unnamed object fails with the kind's
  // empty-name text even while `valid` is true.
  HRESULT Validate() override {
    if (name().empty()) return Fail(E_INVALIDARG, "Resource Name can not be empty.");
    return valid ? S_OK : Fail(E_INVALIDARG, "invalid");
  }
  void CopyKindFields(ScheduledObject&) const override {}
  // The copy made by CloneEx gets only its name through its interface; this is why the CloneEx
  // test finds the name kept, while Clone's copy has none.
  HRESULT FillRemoteCopy(const MemberCall& call, std::string_view*) const override {
    return call("Name", MemberKind::kPropertyPut, {Variant::FromBstr(Bstr(name()))});
  }
};

// A message manager that answers no member; the tests need it only as the source of the broadcast
// MessageLogged events that manager_sink_ records.
class MessageManagerStandIn : public AutomationObject {
 public:
  MessageManagerStandIn()
      : AutomationObject(*OrvexTypeLibrary().FindClass("OrvexSvc.OrvexMsg"),
                         *OrvexTypeLibrary().FindInterface("IOrvexMsg")) {}
  HRESULT Invoke(const MemberInfo&, InvokeArgs&) override { return DISP_E_MEMBERNOTFOUND; }
};

class ScheduledObjectTest : public ObjectCallTest {
 protected:
  // The factory lets Clone make a fresh TestKind in this runtime; advising manager_sink_ on the
  // message manager makes each broadcast observable.
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.factories().Register(TestClass(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
      return std::shared_ptr<AutomationObject>(std::make_shared<TestKind>(runtime_));
    });
    runtime_.set_message_manager(manager_);
    ASSERT_TRUE(manager_->Advise(manager_sink_).ok());
  }

  // Each object is advised with sink_ so its PropertyChanged and MessageLogged events are
  // recorded; it starts unpublished and unnamed.
  std::shared_ptr<TestKind> Make() {
    auto object = std::make_shared<TestKind>(runtime_);
    EXPECT_TRUE(object->Advise(sink_).ok());
    return object;
  }
  HRESULT Publish(AutomationObject& object) { return Call(object, "Publish"); }

  std::shared_ptr<MessageManagerStandIn> manager_ = std::make_shared<MessageManagerStandIn>();
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<testing::RecordingSink> manager_sink_ =
      std::make_shared<testing::RecordingSink>();
};

TEST_F(ScheduledObjectTest, ChangesBeforePublishAreSilentAfterwardsTheyFireAndLog) {
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("  Pool  ")), S_OK);
  ASSERT_EQ(Put(*object, "Comment", Text("before")), S_OK);
  // Draining first makes the empty check meaningful: an unpublished object queued nothing, rather
  // than its events not having arrived yet.
  NotificationQueue::Default().Drain();
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(runtime_.saves(), 0);
  EXPECT_EQ(object->name(), "Pool");

  ASSERT_EQ(Publish(*object), S_OK);
  // The first object published in a fresh catalogue gets ID 1.
  EXPECT_EQ(out_.result, Variant::FromI4(1));
  ASSERT_EQ(Put(*object, "Comment", Text("100% done %s")), S_OK);
  NotificationQueue::Default().Drain();
  const auto events = sink_->events();
  ASSERT_EQ(events.size(), 2u);
  // PropertyChanged comes before MessageLogged, matching CommitChange's order of fire then log.
  EXPECT_EQ(events[0].dispid, 2);  // PropertyChanged(Comment)
  EXPECT_EQ(events[0].args[0], Variant::FromI4(0x2));
  EXPECT_EQ(events[1].dispid, 1);  // MessageLogged(Info, ..., text)
  EXPECT_EQ(events[1].args[0], Variant::FromI4(kLogInfo));
  EXPECT_EQ(events[1].args[3], Text("Object Comment Modified."));
  const auto broadcast = manager_sink_->events();
  ASSERT_EQ(broadcast.size(), 1u);
  EXPECT_EQ(broadcast[0].args[0], Text("Pool"));
  EXPECT_EQ(broadcast[0].args[1], Variant::FromI4(4));
  EXPECT_EQ(broadcast[0].args[5], Text("Object Comment Modified."));
  // The earlier puts on the unpublished object did not save, so only Publish and this comment
  // count.
  EXPECT_EQ(runtime_.saves(), 2);  // Publish and the comment
}

TEST_F(ScheduledObjectTest, MessageTextsArriveUnchanged) {
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("P")), S_OK);
  ASSERT_EQ(Publish(*object), S_OK);
  // The percent signs and %s/%d would be consumed if the text were used as a format; the broadcast
  // must carry them as written.
  object->Log(kLogError, "50% of %s %d failed");
  NotificationQueue::Default().Drain();
  ASSERT_EQ(manager_sink_->events().size(), 1u);
  EXPECT_EQ(manager_sink_->events()[0].args[5], Text("50% of %s %d failed"));
}

TEST_F(ScheduledObjectTest, NamesAreTrimmedAndUniqueIgnoringCase) {
  auto first = Make();
  ASSERT_EQ(Put(*first, "Name", Text("Disk Space")), S_OK);
  ASSERT_EQ(Publish(*first), S_OK);
  auto second = Make();
  // " disk SPACE " trims to a case-variant of the published "Disk Space", so it is refused as not
  // unique.
  EXPECT_EQ(Put(*second, "Name", Text(" disk SPACE ")), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Resource Name is not unique.");
  EXPECT_EQ(Put(*second, "Name", Text(" \t ")), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Resource Name can not be empty.");
  // 256 characters is one over kMaxNameLength, refused before any uniqueness check matters.
  EXPECT_EQ(Put(*second, "Name", Text(std::string(256, 'x'))), E_INVALIDARG);
  EXPECT_EQ(second->name(), "");
  // The object's own name in other case is no conflict.
  EXPECT_EQ(Put(*first, "Name", Text("DISK space")), S_OK);
  EXPECT_EQ(first->name(), "DISK space");
}

TEST_F(ScheduledObjectTest, PublishValidatesOnceAndThenReturnsTheSameId) {
  auto object = Make();
  // Validate's empty-name check fails first, so nothing enters the catalogue.
  EXPECT_EQ(Publish(*object), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Resource Name can not be empty.");
  EXPECT_FALSE(object->published());
  ASSERT_EQ(Put(*object, "Name", Text("R")), S_OK);
  ASSERT_EQ(Publish(*object), S_OK);
  object->valid = false;  // a published object is not validated again
  ASSERT_EQ(Publish(*object), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(1));
  // The repeated Publish returned the same ID and added no second catalogue entry.
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kResource), 1u);
  ASSERT_EQ(Call(*object, "IsPublished"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromBool(true));
}

TEST_F(ScheduledObjectTest, ScreenPositionFiresItsBitAndLogsWhenTheKindSaysSo) {
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("R")), S_OK);
  ASSERT_EQ(Publish(*object), S_OK);
  // The test traits give ScreenPosX the mask 0x40 and a non-empty log text, so both a
  // PropertyChanged and a MessageLogged follow.
  ASSERT_EQ(Put(*object, "ScreenPosX", Variant::FromI4(120)), S_OK);
  NotificationQueue::Default().Drain();
  const auto events = sink_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].args[0], Variant::FromI4(0x40));
  EXPECT_EQ(events[1].args[3], Text("ScreenX Position Modified."));
  ASSERT_EQ(Get(*object, "ScreenPosX"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(120));
}

TEST_F(ScheduledObjectTest, CloneCopiesEverythingButIdentityAndIsUnpublished) {
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("R")), S_OK);
  ASSERT_EQ(Put(*object, "Comment", Text("c")), S_OK);
  ASSERT_EQ(Put(*object, "Flags", Variant::FromI4(3)), S_OK);
  // Owner and trustees set directly, bypassing the owner checks, so the copy's security can be
  // compared whole.
  object->security().set_state({"TESTHOST\\alice", {{"Everyone", 1}}});
  ASSERT_EQ(Publish(*object), S_OK);
  ASSERT_EQ(Call(*object, "Clone"), S_OK);
  // The copy is a TestKind because Clone made it through the registered factory.
  auto copy = std::dynamic_pointer_cast<TestKind>(*out_.result.GetDispatch());
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->published());
  EXPECT_EQ(copy->name(), "");
  EXPECT_EQ(copy->comment(), "c");
  EXPECT_EQ(copy->flags(), 3);
  EXPECT_EQ(copy->security().state(), object->security().state());
}

TEST_F(ScheduledObjectTest, CloneExOnThisServerInAnyCaseKeepsTheNameAndOwnerNotTrustees) {
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("R")), S_OK);
  object->security().set_state({"TESTHOST\\alice", {{"Everyone", 1}}});
  // "testhost" in lower case still names this server, so CloneEx builds the copy here through
  // FillRemoteCopy.
  ASSERT_EQ(Call(*object, "CloneEx", {Text("testhost")}), S_OK);
  auto copy = std::dynamic_pointer_cast<TestKind>(*out_.result.GetDispatch());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name(), "R");
  EXPECT_EQ(copy->security().owner(), "TESTHOST\\alice");
  EXPECT_TRUE(copy->security().state().trustees.empty());
}

TEST_F(ScheduledObjectTest, CloneFailsWithTheKindsTextWhenNoInstanceCanBeMade) {
  // A runtime with no factory registered, so Clone cannot make an instance.
  TestObjectRuntime bare;  // no factories
  auto shared = std::make_shared<TestKind>(bare);
  EXPECT_EQ(Call(*shared, "Clone"), E_FAIL);
  EXPECT_EQ(ErrorText(), "Unable to Clone Resource.");
  // Even on failure the output is typed VT_DISPATCH.
  EXPECT_EQ(out_.result.vt(), VT_DISPATCH);
}

TEST_F(ScheduledObjectTest, PublishedObjectWithOwnerRefusesOtherCallers) {
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("R")), S_OK);
  // Bob holds only READ as a trustee and is not the owner.
  object->security().set_state({"TESTHOST\\alice", {{"TESTHOST\\bob", kAccessRead}}});
  const CallContext bob{.account = "TESTHOST\\bob", .uid = 1001};
  {
    ScopedCallContext as_bob(bob);
    EXPECT_EQ(Put(*object, "Comment", Text("x")), S_OK);  // unpublished: open to everyone
  }
  ASSERT_EQ(Publish(*object), S_OK);
  ScopedCallContext as_bob(bob);
  // Once published, bob's lack of WRITE refuses the change and the comment keeps "x", while his
  // READ still lets the get through.
  EXPECT_EQ(Put(*object, "Comment", Text("y")), E_ACCESSDENIED);
  EXPECT_EQ(object->comment(), "x");
  EXPECT_EQ(Get(*object, "Comment"), S_OK);
  EXPECT_EQ(out_.result, Text("x"));
}

TEST_F(ScheduledObjectTest, AClientPublishingAnObjectWithoutOwnerBecomesItsOwner) {
  // The account is given in mixed case; the expected owner below shows it stored as
  // "TESTHOST\\bob".
  const CallContext bob{.account = "testhost\\BOB", .uid = 1001};
  const CallContext root{.account = "TESTHOST\\root", .administrator = true};
  const struct {
    std::string owner_before;
    const CallContext* publisher;  // null: the service's own work
    std::string owner_after;
  } cases[] = {
      {"", &bob, "TESTHOST\\bob"},
      {"", &root, "TESTHOST\\root"},
      {"TESTHOST\\alice", &bob, "TESTHOST\\alice"},  // an owner it has is kept
      {"", nullptr, ""},
  };
  // Each object needs its own name, since every published resource must have a unique one.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner_after);
    auto object = Make();
    ASSERT_EQ(Put(*object, "Name", Text("Owned" + std::to_string(n++))), S_OK);
    object->security().set_state({c.owner_before, {}});
    // Left empty for the null publisher, so that Publish runs as the service's own work and claims
    // no owner.
    std::optional<ScopedCallContext> call;
    if (c.publisher != nullptr) call.emplace(*c.publisher);
    ASSERT_EQ(Publish(*object), S_OK);
    EXPECT_EQ(object->security().owner(), c.owner_after);
  }
  // An administrator may still open an object on purpose.
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("Opened")), S_OK);
  {
    ScopedCallContext as_bob(bob);
    ASSERT_EQ(Publish(*object), S_OK);
  }
  ScopedCallContext as_root(root);
  // An administrator's SetOwner with an empty name clears the owner that publishing claimed.
  ASSERT_EQ(Call(*object, "SetOwner", {Variant::FromBstr(Bstr())}), S_OK);
  EXPECT_EQ(object->security().owner(), "");
}

TEST_F(ScheduledObjectTest, LogHistoryBitWritesTheServerLogAndReplayReadsItBack) {
  ::orvex::testing::TempDir dir;
  runtime_.set_server_log(
      std::make_unique<ServerLog>(dir.File("OrvexSvrLog.Dat"), dir.File("scratch")));
  ASSERT_TRUE(runtime_.server_log()->ServerLogInit());
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("R")), S_OK);
  ASSERT_EQ(Publish(*object), S_OK);
  // The LogHistory bit (0x2 in the test traits) is still off, so this message reaches no server
  // log.
  object->Log(kLogStatus, "not written");
  // The flag change's own "Modified" message is logged after the new flags are stored, so it
  // already sees the bit and is written.
  ASSERT_EQ(Put(*object, "Flags", Variant::FromI4(0x2)), S_OK);  // logged: the bit is now on
  object->Log(kLogStatus, "written");
  const auto replay = [&] {
    return Call(*object, "ReplayLog",
                {Variant::FromI4(0), Variant::FromDate(0), Variant::FromDate(0)});
  };
  ASSERT_EQ(replay(), S_OK);
  // Two records come back: the flags message and "written", in that order; the messages are the
  // third output.
  ASSERT_EQ(out_.result, Variant::FromI4(2));
  auto texts = out_.outputs[2].array()->BstrElements().value();
  EXPECT_EQ(texts[0].str(), "Run-Time Flags Modified.");
  EXPECT_EQ(texts[1].str(), "written");

  runtime_.server_log()->ServerLogClose();
  runtime_.set_server_log(nullptr);
  // Without a server log the replay fails with the traits' E_FAIL and text, and the count comes
  // back as -1.
  EXPECT_EQ(replay(), E_FAIL);
  EXPECT_EQ(out_.result, Variant::FromI4(-1));
  EXPECT_EQ(ErrorText(), "Unable to retrieve Object Log events from ServerLog.");
}

TEST_F(ScheduledObjectTest, AClientsChangeThatTheStoreCannotTakeIsRefusedAndChangesNothing) {
  ::orvex::testing::TempDir dir;
  // A 16 KiB load limit with 4 KiB kept for changes, so about a dozen objects with 1000-character
  // comments fill the store.
  ObjectStoreOptions options;
  options.max_load_size = 16 * 1024;
  options.change_room = 4 * 1024;
  ObjectStore store(
      dir.File("OrvexSvc.Dat"), runtime_.catalogue(),
      [this](ObjectKind kind) { return NewObjectOfKind(runtime_, kind); }, options);
  store.SaveLoadData(StoreAction::kLoad);
  runtime_.set_object_store(&store);
  const CallContext bob{.account = "TESTHOST\\bob", .uid = 1001};
  // Optional so that bob's context can be dropped later and the same put run as the service.
  std::optional<ScopedCallContext> as_bob(bob);

  // Objects are published while there is room for their record and a change.
  std::vector<std::shared_ptr<TestKind>> objects;
  HRESULT published = S_OK;
  // Publishes objects until one is refused; the refused one stays unpublished.
  for (int i = 0; Succeeded(published); ++i) {
    objects.push_back(Make());
    ASSERT_EQ(Put(*objects.back(), "Name", Text("Filler" + std::to_string(i))), S_OK);
    ASSERT_EQ(Put(*objects.back(), "Comment", Text(std::string(1000, 'c'))), S_OK);
    published = Publish(*objects.back());
  }
  EXPECT_EQ(published, E_OUTOFMEMORY);
  EXPECT_NE(ErrorText().find("no room left"), std::string::npos) << ErrorText();
  EXPECT_FALSE(objects.back()->published());

  // Once the store is that full, a client's change of a published object is refused whole.
  const std::shared_ptr<TestKind>& full = objects.front();
  // The room kept for a change lets this small put and the 2500-character one through.
  ASSERT_EQ(Put(*full, "Comment", Text("x")), S_OK) << "there is room for one change";
  const std::string longer(2500, 'y');
  ASSERT_EQ(Put(*full, "Comment", Text(longer)), S_OK);
  // After the longer comment the store has no room, so a client's put and a trustee change are
  // both refused and change nothing.
  EXPECT_EQ(Put(*full, "Comment", Text("z")), E_OUTOFMEMORY);
  EXPECT_EQ(Call(*full, "SetTrusteeAccess", {Text("corp\\eve"), Variant::FromI4(1)}),
            E_OUTOFMEMORY);
  EXPECT_EQ(full->comment(), longer);
  EXPECT_FALSE(full->security().state().trustees.contains("CORP\\eve"));
  const int64_t writes = store.writes();

  // The service's own work is never refused.
  as_bob.reset();
  EXPECT_EQ(Put(*full, "Comment", Text("z")), S_OK);
  EXPECT_EQ(store.writes(), writes + 1);
  runtime_.set_object_store(nullptr);
}

TEST_F(ScheduledObjectTest, TheSharedFieldsSurviveTheObjectStore) {
  ::orvex::testing::TempDir dir;
  const std::string path = dir.File("OrvexSvc.Dat");
  // Returns a maker bound to the given runtime, so the same code serves the original and the
  // restarted runtime.
  const auto factory = [](ObjectRuntime& runtime) {
    return [&runtime](ObjectKind kind) -> std::shared_ptr<CatalogObject> {
      return NewObjectOfKind(runtime, kind);
    };
  };
  auto object = Make();
  ASSERT_EQ(Put(*object, "Name", Text("Pool")), S_OK);
  ASSERT_EQ(Put(*object, "Comment", Text("two lines\nof comment")), S_OK);
  ASSERT_EQ(Put(*object, "Flags", Variant::FromI4(0x13)), S_OK);
  ASSERT_EQ(Put(*object, "ScreenPosX", Variant::FromI4(-7)), S_OK);
  ASSERT_EQ(Put(*object, "ScreenPosY", Variant::FromI4(900)), S_OK);
  ASSERT_EQ(Call(*object, "SetOwner", {Text("corp\\Alice")}), S_OK);
  ASSERT_EQ(Call(*object, "SetTrusteeAccess", {Text("Everyone"), Variant::FromI4(1)}), S_OK);
  ASSERT_EQ(Call(*object, "SetTrusteeAccess", {Text("corp\\bob"), Variant::FromI4(6)}), S_OK);
  ASSERT_EQ(Publish(*object), S_OK);
  {
    ObjectStore store(path, runtime_.catalogue(), factory(runtime_));
    store.SaveLoadData(StoreAction::kLoad);
    store.SaveLoadData(StoreAction::kSave);
  }

  // A fresh runtime stands for a restart of the service; its own factory lets the store make
  // TestKinds.
  TestObjectRuntime restarted;
  restarted.factories().Register(
      TestClass(), [&restarted]() -> HrOr<std::shared_ptr<AutomationObject>> {
        return std::shared_ptr<AutomationObject>(std::make_shared<TestKind>(restarted));
      });
  ObjectStore store(path, restarted.catalogue(), factory(restarted));
  store.SaveLoadData(StoreAction::kLoad);
  auto loaded =
      std::dynamic_pointer_cast<TestKind>(restarted.catalogue().Find(ObjectKind::kResource, 1));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->name(), "Pool");
  EXPECT_EQ(loaded->comment(), "two lines\nof comment");
  EXPECT_EQ(loaded->flags(), 0x13);
  EXPECT_EQ(loaded->security().state(), object->security().state());
  // The screen position has no public accessor, so it is read through the ScreenPosX and
  // ScreenPosY getters.
  for (const auto& [member, value] : {std::pair{"ScreenPosX", -7}, std::pair{"ScreenPosY", 900}}) {
    ASSERT_EQ(Get(*loaded, member), S_OK);
    EXPECT_EQ(out_.result, Variant::FromI4(value)) << member;
  }
}

}  // namespace
}  // namespace orvex
