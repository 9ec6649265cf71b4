/*
 * Tests the service manager through the path clients use: Call drives a member by name, and the
 * fixture's out_ holds the result, output parameters and error info that ResultObject and
 * ErrorText read. SetUp gives every kind a fake class on the fixture's runtime, and Owned
 * publishes objects owned by another account so that the stranger and administrator contexts can
 * probe READ and WRITE rights. Tests that need a fresh catalogue, save count or factory set build
 * their own TestObjectRuntime and manager.
 */
#include "objects/svc_mgr_internal.h"

#include <gtest/gtest.h>

#include "automation/server/call_context.h"
#include "objects/enumerator.h"
#include "objects/fake_object_testing.h"

namespace orvex {
namespace {

// Must match Delete's text character for character, since ErrorText is compared exactly.
constexpr const char* kBusyJobText =
    "You may not delete a Job while it is running, or pending termination, pending retry or "
    "pending resources";

// Builds member names from the kind, e.g. "Create" plus "JobQueue" gives "CreateJobQueue".
std::string Word(ObjectKind kind) { return std::string(KindWord(kind)); }

class SvcMgrInternalTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    // Every kind gets a fake class so that Create succeeds; enumerator classes are not registered
    // here, which GetEnumeratorReportsAFailedCreation relies on.
    for (ObjectKind kind : kAllObjectKinds) FakeObject::Register(runtime_, kind);
  }

  // An object owned by someone else, which the stranger below may not read.
  std::shared_ptr<FakeObject> Owned(ObjectKind kind, const std::string& name,
                                    TrusteeTable trustees = {}) {
    // The owner is HOST\alice; HOST\bob, the stranger, gets only what the trustee table grants.
    auto object = FakeObject::Published(runtime_, kind, name);
    object->security().set_state({"HOST\\alice", std::move(trustees)});
    return object;
  }

  SvcMgrInternal mgr_{runtime_};
  const CallContext stranger_{.account = "HOST\\bob", .uid = 1001};
  // Used to show that even this caller cannot delete a busy job.
  const CallContext administrator_{.account = "HOST\\root", .uid = 0, .administrator = true};
};

TEST_F(SvcMgrInternalTest, VersionTimeAndStatistics) {
  ASSERT_EQ(Call(mgr_, "GetVersion"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromR8(1.04));

  ASSERT_EQ(Call(mgr_, "GetServerTime"), S_OK);
  EXPECT_EQ(out_.result.vt(), VT_DATE);
  EXPECT_NEAR(*out_.result.GetDate(), 46001.5, 1e-6);

  // Two jobs, one event, three alerts and one queue; the queue must not show up in any count.
  for (ObjectKind k : {ObjectKind::kJob, ObjectKind::kJob, ObjectKind::kEvent, ObjectKind::kAlert,
                       ObjectKind::kAlert, ObjectKind::kAlert, ObjectKind::kJobQueue}) {
    runtime_.catalogue().Publish(std::make_shared<CatalogObject>(k));
  }
  // The first three out parameters come back as outputs and the last, total_alerts, as the result,
  // so 46000.25, 2, 1 and then 3.
  ASSERT_EQ(Call(mgr_, "GetServerStatistics"), S_OK);
  ASSERT_EQ(out_.outputs.size(), 3u);
  EXPECT_EQ(out_.outputs[0], Variant::FromDate(46000.25));
  EXPECT_EQ(out_.outputs[1], Variant::FromI4(2));
  EXPECT_EQ(out_.outputs[2], Variant::FromI4(1));
  EXPECT_EQ(out_.result, Variant::FromI4(3));
}

TEST_F(SvcMgrInternalTest, MessageManagerIsTheServicesOne) {
  auto manager = std::make_shared<SvcMgrInternal>(runtime_);  // any object stands in for it
  runtime_.set_message_manager(manager);
  ASSERT_EQ(Call(mgr_, "GetMessageManager"), S_OK);
  ASSERT_EQ(out_.result.vt(), VT_DISPATCH);
  EXPECT_EQ(out_.result.GetDispatch(), manager);
}

TEST_F(SvcMgrInternalTest, ProxyModeRefusesEveryCall) {
  auto job = FakeObject::Published(runtime_, ObjectKind::kJob, "nightly");
  SetProcessMode(ProcessMode::kProxy);
  for (auto [member, input] :
       {std::pair{"GetVersion", Variant()}, std::pair{"DeleteJob", Variant::FromBstr("nightly")},
        std::pair{"GetEnumerator", Variant::FromI4(8)}}) {
    std::vector<Variant> inputs;
    // An empty Variant stands for no argument, so GetVersion is called without inputs.
    if (input.vt() != VT_EMPTY) inputs.push_back(input);
    EXPECT_EQ(Call(mgr_, member, inputs), E_ACCESSDENIED) << member;
    ASSERT_TRUE(out_.error.has_value());
    EXPECT_EQ(out_.error->description, kProxyModeText);
    EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexSvcMgrInternal");
  }
  // The job survives, so the refused DeleteJob never removed anything.
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kJob), 1u);
}

TEST_F(SvcMgrInternalTest, CreateMakesANewUnpublishedObjectOfTheKind) {
  for (ObjectKind kind : kAllObjectKinds) {
    SCOPED_TRACE(Word(kind));
    // The window handle's value has no effect: 1234 here and 0 below both succeed.
    ASSERT_EQ(Call(mgr_, "Create" + Word(kind), {Variant::FromI4(1234)}), S_OK);
    auto first = std::dynamic_pointer_cast<FakeObject>(ResultObject());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind(), kind);
    // ID 0, no owner and an unchanged catalogue count show the object was not published.
    EXPECT_EQ(first->id(), 0);
    EXPECT_TRUE(first->security().owner().empty());
    EXPECT_EQ(runtime_.catalogue().Count(kind), 0u);

    ASSERT_EQ(Call(mgr_, "Create" + Word(kind), {Variant::FromI4(0)}), S_OK);
    // Each call builds a distinct object.
    EXPECT_NE(ResultObject(), first);
  }
}

TEST_F(SvcMgrInternalTest, CreateFailsWithTheKindsTextAndTheCreationResult) {
  TestObjectRuntime bare;  // serves no class at all
  SvcMgrInternal mgr(bare);
  // Only the job class gets a factory, and it fails, so the job case passes E_OUTOFMEMORY through
  // while the other kinds fail with REGDB_E_CLASSNOTREG.
  bare.factories().Register(
      FakeObject::ClassOf(ObjectKind::kJob),
      []() -> HrOr<std::shared_ptr<AutomationObject>> { return HrError{E_OUTOFMEMORY}; });
  const struct {
    ObjectKind kind;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {ObjectKind::kEvent, REGDB_E_CLASSNOTREG, "Unable to create new Event on specified machine"},
      {ObjectKind::kJob, E_OUTOFMEMORY, "Unable to create new Job on specified machine"},
      {ObjectKind::kResource, REGDB_E_CLASSNOTREG,
       "Unable to create new Resource on specified machine"},
      {ObjectKind::kAlert, REGDB_E_CLASSNOTREG, "Unable to create new Alert on specified machine"},
      {ObjectKind::kJobQueue, REGDB_E_CLASSNOTREG,
       "Unable to create new JobQueue on specified machine"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(mgr, "Create" + Word(c.kind), {Variant::FromI4(0)}), c.hr);
    EXPECT_EQ(ErrorText(), c.text);
    EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexSvcMgrInternal");
    EXPECT_EQ(ResultObject(), nullptr);
  }
}

TEST_F(SvcMgrInternalTest, LookupFindsPublishedObjectsByIdAndByTrimmedNameInAnyCase) {
  for (ObjectKind kind : kAllObjectKinds) {
    SCOPED_TRACE(Word(kind));
    // A second object of the kind makes sure the lookup picks the right entry rather than the only
    // one.
    auto other = FakeObject::Published(runtime_, kind, "Other");
    auto object = FakeObject::Published(runtime_, kind, "Nightly Backup");

    ASSERT_EQ(Call(mgr_, "Get" + Word(kind) + "FromID", {Variant::FromI4(object->id())}), S_OK);
    EXPECT_EQ(ResultObject(), object);
    // A leading blank and tab, trailing blanks and mixed case all still match "Nightly Backup".
    ASSERT_EQ(
        Call(mgr_, "Get" + Word(kind) + "FromName", {Variant::FromBstr(" \tnightly BACKUP  ")}),
        S_OK);
    EXPECT_EQ(ResultObject(), object);
  }
}

TEST_F(SvcMgrInternalTest, LookupOfWhatIsNotPublishedFailsWithoutText) {
  auto published = FakeObject::Published(runtime_, ObjectKind::kEvent, "daily");
  auto unpublished = std::make_shared<FakeObject>(runtime_, ObjectKind::kEvent);
  unpublished->set_name("draft");
  // Each case misses: an unused ID, an unpublished or empty name, and an event's name or ID asked
  // of the job table.
  const std::pair<const char*, Variant> cases[] = {
      {"GetEventFromID", Variant::FromI4(0)},  // unpublished objects have ID 0
      {"GetEventFromID", Variant::FromI4(published->id() + 1)},
      {"GetEventFromName", Variant::FromBstr("draft")},
      {"GetEventFromName", Variant::FromBstr("")},
      {"GetJobFromName", Variant::FromBstr("daily")},  // another kind's table is empty
      {"GetJobFromID", Variant::FromI4(published->id())},
  };
  for (const auto& [member, input] : cases) {
    EXPECT_EQ(Call(mgr_, member, {input}), E_INVALIDARG) << member;
    EXPECT_FALSE(out_.error.has_value());
    EXPECT_EQ(ResultObject(), nullptr);
  }
}

TEST_F(SvcMgrInternalTest, LookupNeedsTheCallersReadRight) {
  auto job = Owned(ObjectKind::kJob, "payroll");
  auto shared = Owned(ObjectKind::kJob, "report", {{"HOST\\bob", kAccessRead}});
  // WRITE alone for Everyone does not grant READ, as the cleanup lookup below shows.
  auto write_only = Owned(ObjectKind::kJob, "cleanup", {{"Everyone", kAccessWrite}});
  ScopedCallContext caller(stranger_);

  EXPECT_EQ(Call(mgr_, "GetJobFromID", {Variant::FromI4(job->id())}), E_ACCESSDENIED);
  EXPECT_FALSE(out_.error.has_value());
  EXPECT_EQ(ResultObject(), nullptr);
  EXPECT_EQ(Call(mgr_, "GetJobFromName", {Variant::FromBstr("PAYROLL")}), E_ACCESSDENIED);
  EXPECT_FALSE(out_.error.has_value());
  EXPECT_EQ(Call(mgr_, "GetJobFromName", {Variant::FromBstr("cleanup")}), E_ACCESSDENIED);

  ASSERT_EQ(Call(mgr_, "GetJobFromName", {Variant::FromBstr("report")}), S_OK);
  EXPECT_EQ(ResultObject(), shared);
  // The account differs from the owner HOST\alice only in case and still counts as the owner.
  const CallContext alice{.account = "HOST\\ALICE"};
  ScopedCallContext owner(alice);
  ASSERT_EQ(Call(mgr_, "GetJobFromID", {Variant::FromI4(job->id())}), S_OK);
  EXPECT_EQ(ResultObject(), job);
}

TEST_F(SvcMgrInternalTest, DeleteTakesTheNameUntrimmedInAnyCase) {
  auto job = FakeObject::Published(runtime_, ObjectKind::kJob, "Nightly Backup");
  // Unlike lookups, the surrounding blanks defeat the match, so the job stays, is not disconnected
  // and nothing is saved.
  ASSERT_EQ(Call(mgr_, "DeleteJob", {Variant::FromBstr(" nightly BACKUP ")}), S_OK);
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kJob), 1u);
  EXPECT_FALSE(job->disconnected());
  EXPECT_EQ(Call(mgr_, "DeleteJob", {Variant::FromBstr("no such job")}), S_OK);
  // The job's exact name asked of the event table also misses without error.
  EXPECT_EQ(Call(mgr_, "DeleteEvent", {Variant::FromBstr("Nightly Backup")}), S_OK);
  EXPECT_EQ(runtime_.saves(), 0);

  ASSERT_EQ(Call(mgr_, "DeleteJob", {Variant::FromBstr("nightly BACKUP")}), S_OK);
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kJob), 0u);
  EXPECT_EQ(runtime_.saves(), 1);
}

TEST_F(SvcMgrInternalTest, DeleteDisconnectsRemovesAndSavesOnlyThatKindsObject) {
  for (ObjectKind kind : kAllObjectKinds) {
    SCOPED_TRACE(Word(kind));
    // A runtime of its own per kind keeps the save count at zero and the catalogue empty at the
    // start of each pass.
    TestObjectRuntime runtime;
    SvcMgrInternal mgr(runtime);
    std::vector<std::shared_ptr<FakeObject>> objects;
    for (ObjectKind each : kAllObjectKinds) {
      // One object of every kind carries the same name, so only the kind in the member name
      // decides which one goes.
      objects.push_back(FakeObject::Published(runtime, each, "shared name"));
    }
    auto keep = FakeObject::Published(runtime, kind, "keep");

    ASSERT_EQ(Call(mgr, "Delete" + Word(kind), {Variant::FromBstr("SHARED NAME")}), S_OK);
    for (const auto& object : objects) {
      const bool deleted = object->kind() == kind;
      EXPECT_EQ(runtime.catalogue().Find(object->kind(), object->id()) == nullptr, deleted);
      EXPECT_EQ(object->disconnected(), deleted);
      // A client that still holds the deleted object is cut off.
      EXPECT_EQ(Call(*object, "GetOwner"), deleted ? RPC_E_DISCONNECTED : S_OK);
    }
    EXPECT_EQ(runtime.catalogue().Find(kind, keep->id()), keep);
    EXPECT_EQ(runtime.saves(), 1);
  }
}

TEST_F(SvcMgrInternalTest, BusyJobIsNotDeletedEvenForAnAdministrator) {
  ScopedCallContext caller(administrator_);
  // Walks every state from kJobUnknown to kJobRunningScript; the busy list repeats
  // JobBusyForDeletion, and each job gets its own name so earlier deletions don't interfere.
  for (int32_t state = kJobUnknown; state <= kJobRunningScript; ++state) {
    SCOPED_TRACE(state);
    auto job = Owned(ObjectKind::kJob, "job " + std::to_string(state));
    job->set_state(state);
    const bool busy = state == kJobPendingStart || state == kJobRunning ||
                      state == kJobPendingResource || state == kJobPendingRetry ||
                      state == kJobPendingTermination || state == kJobRunningScript;

    const HRESULT hr = Call(mgr_, "DeleteJob", {Variant::FromBstr(job->name())});
    EXPECT_EQ(hr, busy ? E_ACCESSDENIED : S_OK);
    EXPECT_EQ(ErrorText(), busy ? kBusyJobText : "");
    EXPECT_EQ(runtime_.catalogue().Find(ObjectKind::kJob, job->id()) != nullptr, busy);
    EXPECT_EQ(job->disconnected(), !busy);
  }
}

TEST_F(SvcMgrInternalTest, DeleteNeedsWrite) {
  // Only a WRITE right in the caller's applicable entry allows deletion; READ and EXECUTE do not,
  // and a denial carries no error info.
  const struct {
    TrusteeTable trustees;
    bool allowed;
  } cases[] = {
      {{}, false},
      {{{"HOST\\bob", kAccessExecute}}, false},
      {{{"HOST\\bob", kAccessRead}}, false},  // reading an object is no licence to destroy it
      {{{"HOST\\bob", kAccessRead | kAccessExecute}}, false},
      {{{"HOST\\bob", kAccessWrite}}, true},
      {{{"Everyone", kAccessWrite | kAccessExecute}}, true},
      {{{"HOST\\bob", kAccessExecute}, {"Everyone", kAccessWrite}}, false},  // own entry decides
  };
  ScopedCallContext caller(stranger_);
  for (const auto& c : cases) {
    auto queue = Owned(ObjectKind::kJobQueue, "queue", c.trustees);
    EXPECT_EQ(Call(mgr_, "DeleteJobQueue", {Variant::FromBstr("queue")}),
              c.allowed ? S_OK : E_ACCESSDENIED);
    EXPECT_FALSE(out_.error.has_value());
    EXPECT_EQ(queue->disconnected(), c.allowed);
    EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kJobQueue), c.allowed ? 0u : 1u);
    // Clears a denied case's queue so that the next case's "queue" is the only one of that name.
    runtime_.catalogue().Remove(ObjectKind::kJobQueue, queue->id());
  }
}

TEST_F(SvcMgrInternalTest, GetEnumeratorMapsEachKindCode) {
  // Enumerator classes are registered only here, so each kind code yields an ObjectEnumerator of
  // that kind whose prog ID is "OrvexSvc.EnumOrvex" plus the kind word.
  RegisterEnumeratorClasses(runtime_.factories(), runtime_);
  for (ObjectKind kind : kAllObjectKinds) {
    ASSERT_EQ(Call(mgr_, "GetEnumerator", {Variant::FromI4(KindCode(kind))}), S_OK);
    auto enumerator = std::dynamic_pointer_cast<ObjectEnumerator>(ResultObject());
    ASSERT_NE(enumerator, nullptr);
    EXPECT_EQ(enumerator->kind(), kind);
    EXPECT_EQ(enumerator->class_info().prog_id, "OrvexSvc.EnumOrvex" + Word(kind));
  }
  // Codes outside the kind codes are refused with the fixed text and no object.
  for (int32_t code : {0, 3, 24, 31, 32, -1}) {
    EXPECT_EQ(Call(mgr_, "GetEnumerator", {Variant::FromI4(code)}), E_INVALIDARG) << code;
    EXPECT_EQ(ErrorText(), "The lEnumType argument was not recognized");
    EXPECT_EQ(ResultObject(), nullptr);
  }
}

TEST_F(SvcMgrInternalTest, GetEnumeratorReportsAFailedCreation) {
  // The code is accepted, but the fixture registers no enumerator classes, so creation fails and
  // its HRESULT is passed on with the fixed text.
  EXPECT_EQ(Call(mgr_, "GetEnumerator", {Variant::FromI4(8)}), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ErrorText(), "Unable to create an enumerator instance on the requested machine");
  EXPECT_EQ(ResultObject(), nullptr);
}

}  // namespace
}  // namespace orvex
