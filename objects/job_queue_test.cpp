/*
 * Tests the JobQueue automation object by calling its members by name through the ObjectCallTest
 * helpers (Call, Get, Put), which leave the HRESULT-bearing result, output parameters and error
 * info in out_. Fixture helpers build named, optionally published queues and FakeObject jobs,
 * alerts and events placed straight into the runtime catalogue. The tests cover name and publish
 * rules, single and multiple attach and detach of each list, refusal codes and texts, the
 * notifications recorded by Record, Clone and CloneEx, caller access checks, and persistence
 * through an ObjectStore. Many tests compare runtime_.saves() before and after to prove that a
 * refused call left the store alone.
 */
#include "objects/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/array_testing.h"
#include "objects/fake_object_testing.h"
#include "objects/object_lookup.h"
#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "automation/server/notification_queue.h"
#include "objects/event.h"
#include "log/log_flags.h"
#include "store/object_store.h"
#include "store/store_file.h"
#include "store/store_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::BstrArray;
using testing::I4Array;

// Dispatch IDs of the two notifications found in recorded FiredEvents: a logged message carrying a
// log level and text, and a property change whose second field holds a mask, 0 in most cases here.
constexpr DISPID kMessageLogged = 1;
constexpr DISPID kPropertyChanged = 2;

// Turns a BSTR-array Variant into strings. Any other value becomes one sentinel element rather
// than an empty list, so a wrong output type can never pass an expectation of an empty list.
std::vector<std::string> Strings(const Variant& value) {
  return BstrElementsOf(value).value_or(std::vector<std::string>{"<not a BSTR array>"});
}

// Fixture whose runtime also serves JobQueue. Its helpers create every queue, job, alert and event
// used by the tests below.
class JobQueueTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<JobQueue>();
  }

  // An empty name skips the Put, so the queue stays unnamed. With publish false the queue stays a
  // draft with ID 0. Failures are EXPECTs, not ASSERTs, so a bad setup still hands back the queue
  // and the test goes on to report later mismatches.
  std::shared_ptr<JobQueue> NewQueue(const std::string& name, bool publish = true) {
    auto queue = std::make_shared<JobQueue>(runtime_);
    if (!name.empty()) {
      EXPECT_EQ(Put(*queue, "Name", Variant::FromBstr(Bstr(name))), S_OK);
    }
    if (publish) {
      EXPECT_EQ(Call(*queue, "Publish"), S_OK) << ErrorText();
    }
    return queue;
  }
  // Publishes through the catalogue directly, not through a Publish member, so fake objects never
  // meet name validation. An unpublished fake stays outside the catalogue, which is what the
  // attach refusals test.
  std::shared_ptr<FakeObject> NewObject(ObjectKind kind, const std::string& name, bool publish) {
    auto object = std::make_shared<FakeObject>(runtime_, kind);
    object->set_name(name);
    if (publish) runtime_.catalogue().Publish(object);
    return object;
  }
  std::shared_ptr<FakeObject> NewJob(const std::string& name, bool publish = true) {
    return NewObject(ObjectKind::kJob, name, publish);
  }
  std::shared_ptr<FakeObject> NewAlert(const std::string& name, bool publish = true) {
    return NewObject(ObjectKind::kAlert, name, publish);
  }
  std::shared_ptr<FakeObject> NewEvent(const std::string& name, bool publish = true) {
    return NewObject(ObjectKind::kEvent, name, publish);
  }
  // Wraps an object as a dispatch Variant, the form the attach and detach members take as their
  // argument.
  static Variant Obj(const std::shared_ptr<AutomationObject>& object) {
    return Variant::FromDispatch(object);
  }

  // Reads the first output of GetAttachedJobNames. at() throws when the call produced no outputs,
  // and gtest reports that as a failure instead of reading past the end.
  std::vector<std::string> JobNames(JobQueue& queue) {
    EXPECT_EQ(Call(queue, "GetAttachedJobNames"), S_OK);
    return Strings(out_.outputs.at(0));
  }
};

using Events = FiredEvents;

TEST_F(JobQueueTest, NoMemberIsAPlaceholder) {
  auto queue = NewQueue("Q");
  ExpectOnlyTheseAreNotImplemented(*queue);
}

// Name rules shared by Publish, the Name property and SetGeneralProps: trim, reject empty, and
// reject a name a published queue already has, ignoring case.
TEST_F(JobQueueTest, PublishValidatesTheNameAndPutNameTrimsAndComparesIgnoringCase) {
  auto unnamed = NewQueue("", false);
  EXPECT_EQ(Call(*unnamed, "Publish"), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "JobQueue Name can not be empty.");
  EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexJobQueue");

  // Leading and trailing spaces are trimmed. Being the first queue published in this test, it gets
  // ID 1.
  auto nightly = NewQueue("  Nightly  ");
  ASSERT_EQ(Get(*nightly, "Name"), S_OK);
  EXPECT_EQ(out_.result, Text("Nightly"));
  ASSERT_EQ(Get(*nightly, "ID"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(1));

  // Refused because the published "Nightly" matches when case is ignored, even though the caller
  // is an unpublished queue.
  EXPECT_EQ(Put(*unnamed, "Name", Text("NIGHTLY")), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "JobQueue Name is not unique.");
  // Whitespace only trims to empty, so the empty-name text is reported, not the uniqueness one.
  EXPECT_EQ(Put(*unnamed, "Name", Text("   ")), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "JobQueue Name can not be empty.");

  // An unpublished queue may carry a taken name until it is published.
  auto twin = std::make_shared<JobQueue>(runtime_);
  // set_name bypasses the Put check, so the clash is caught only at Publish, and the failed
  // Publish leaves the queue unpublished.
  twin->set_name("nightly");
  EXPECT_EQ(Call(*twin, "Publish"), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "JobQueue Name is not unique.");
  EXPECT_FALSE(twin->published());
}

// A job may sit in at most one job list across all queues, published or not. A second attach is
// refused with E_ACCESSDENIED even by the queue that already holds it.
TEST_F(JobQueueTest, AJobBelongsToOneQueueAtMost) {
  auto first = NewQueue("First");
  auto second = NewQueue("Second");
  auto unpublished_queue = NewQueue("Draft", false);
  auto job = NewJob("Backup");

  ASSERT_EQ(Call(*first, "AttachJob", {Obj(job)}), S_OK);
  EXPECT_EQ(JobNames(*first), std::vector<std::string>{"Backup"});

  // This same queue, another published one, and an unpublished one all refuse it.
  for (auto* queue : {first.get(), second.get(), unpublished_queue.get()}) {
    EXPECT_EQ(Call(*queue, "AttachJob", {Obj(job)}), E_ACCESSDENIED);
    EXPECT_EQ(ErrorText(), "Cannot attach Job - It is already assigned to another JobQueue.");
  }
  EXPECT_EQ(JobNames(*second), std::vector<std::string>{});
  // An unpublished queue's own jobs count for itself.
  auto other_job = NewJob("Other");
  // The draft queue's own list is searched too, so attaching the same job twice to a draft is
  // refused as well.
  ASSERT_EQ(Call(*unpublished_queue, "AttachJob", {Obj(other_job)}), S_OK);
  EXPECT_EQ(Call(*unpublished_queue, "AttachJob", {Obj(other_job)}), E_ACCESSDENIED);

  // IsJobInAnyQueue takes a name that is trimmed and matched ignoring case: " backup " finds
  // "Backup", which First holds.
  ASSERT_EQ(Call(*second, "IsJobInAnyQueue", {Text(" backup ")}), S_OK);
  EXPECT_EQ(out_.result, Variant::FromBool(true));

  // Detaching frees the job: the search then reports false, and another queue may attach it.
  ASSERT_EQ(Call(*first, "DetachJob", {Obj(job)}), S_OK);
  ASSERT_EQ(Call(*second, "IsJobInAnyQueue", {Text("Backup")}), S_OK);
  EXPECT_EQ(out_.result, Variant::FromBool(false));
  EXPECT_EQ(Call(*second, "AttachJob", {Obj(job)}), S_OK);

  // An unknown name is an error, not a false result.
  EXPECT_EQ(Call(*second, "IsJobInAnyQueue", {Text("Missing")}), E_INVALIDARG);
  EXPECT_EQ(ErrorText(),
            "Job called 'Missing' does not exist on Orvex Server,\nor caller does not have READ "
            "access to the object.");
}

// Each row is one refused single attach or detach, with its expected HRESULT and error text. A
// wrong kind or a null dispatch fails the interface lookup, while an unpublished object is denied
// access.
TEST_F(JobQueueTest, SingleAttachRefusesWrongAndUnpublishedObjects) {
  auto queue = NewQueue("Q");
  auto draft_job = NewJob("Draft", false);
  auto alert = NewAlert("Mail");
  auto draft_alert = NewAlert("DraftMail", false);
  auto draft_event = NewEvent("DraftEvent", false);
  auto deleted_event = NewEvent("Gone");
  // After the disconnect, AttachEvent cannot reach the event to read its ID, and the
  // RPC_E_DISCONNECTED code passes through unchanged.
  CoDisconnectObject(*deleted_event);  // what deleting it through the service manager does
  const struct {
    const char* member;
    Variant argument;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {"AttachJob", Obj(alert), E_INVALIDARG, "Unable get Interface for Job object."},
      {"AttachJob", Variant::FromDispatch(nullptr), E_INVALIDARG,
       "Unable get Interface for Job object."},
      {"AttachJob", Obj(draft_job), E_ACCESSDENIED,
       "Job must be published before it may be attached to a JobQueue"},
      {"DetachJob", Obj(alert), E_INVALIDARG, "Unable to obtain Interface for selected Job"},
      {"AttachAlert", Obj(draft_alert), E_ACCESSDENIED,
       "Alert must be published before it may attached to a JobQueue"},
      {"AttachEvent", Obj(draft_event), E_ACCESSDENIED,
       "The Event must be Published before it may be used"},
      {"AttachEvent", Obj(deleted_event), RPC_E_DISCONNECTED,
       "Unable to get Event ID from Orvex Server."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(Call(*queue, c.member, {c.argument}), c.hr);
    EXPECT_EQ(ErrorText(), c.text);
  }
  // The only save is the one from NewQueue's Publish, which proves that no refused call wrote the
  // store.
  EXPECT_EQ(runtime_.saves(), 1);  // the Publish only
}

// Names are matched against the catalogue in order. A job already in any queue is skipped with an
// error log, while an unknown name stops the whole call.
TEST_F(JobQueueTest, AttachMultipleJobsSkipsQueuedJobsAndStopsAtAMissingName) {
  auto other = NewQueue("Other");
  auto queue = NewQueue("Q");
  for (const char* name : {"A", "B", "C", "D", "Taken"}) NewJob(name);
  // "Taken" goes to another queue first so the later call has something to skip.
  ASSERT_EQ(Call(*other, "AttachMultipleJobs", {BstrArray({"Taken"}), Variant::FromBool(false)}),
            S_OK);
  auto events = Record(*queue);

  // Traced: "A" is attached (count 1), "Taken" is skipped, and the second "A" is skipped because
  // this queue now holds it. The result is 1.
  ASSERT_EQ(Call(*queue, "AttachMultipleJobs",
                 {BstrArray({"A", "Taken", "A"}), Variant::FromBool(false)}),
            S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(1));
  // Both skip errors are logged as they occur. One property change and one info message follow
  // after the whole list is done.
  EXPECT_EQ(events->Take(),
            (Events{{kMessageLogged, kLogError,
                     "Cannot attach Job 'Taken' - It is already assigned to another JobQueue, and "
                     "will be skipped."},
                    {kMessageLogged, kLogError,
                     "Cannot attach Job 'A' - It is already assigned to another JobQueue, and "
                     "will be skipped."},
                    {kPropertyChanged, 0, ""},
                    {kMessageLogged, kLogInfo, "Multiple Jobs Attached."}}));

  // B is attached, X stops the call with its text, C is not attached, nothing is saved.
  const int saves = runtime_.saves();
  // "B" is attached before "X" fails, and it stays attached. The failure fires no events and does
  // not save, so a partial change can exist in memory without being stored.
  EXPECT_EQ(
      Call(*queue, "AttachMultipleJobs", {BstrArray({"B", "X", "C"}), Variant::FromBool(false)}),
      E_INVALIDARG);
  EXPECT_EQ(ErrorText(),
            "Job called 'X' does not exist on Orvex Server,\nor caller does not have READ access "
            "to the object.");
  EXPECT_EQ(out_.result, Variant::FromI4(1));
  EXPECT_EQ(runtime_.saves(), saves);
  EXPECT_EQ(events->Take(), Events{});
  EXPECT_EQ(JobNames(*queue), (std::vector<std::string>{"A", "B"}));

  // Deleting the existing list first frees this queue's own jobs for the new list.
  ASSERT_EQ(Call(*queue, "AttachMultipleJobs", {BstrArray({"B", "D"}), Variant::FromBool(true)}),
            S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  EXPECT_EQ(JobNames(*queue), (std::vector<std::string>{"B", "D"}));
}

// The same multiple attach pattern for alerts, events and predecessor queues. Predecessors take a
// parallel array of flags, one per name.
TEST_F(JobQueueTest, MultipleAttachOfAlertsEventsAndPredecessors) {
  auto queue = NewQueue("Q");
  NewAlert("Mail");
  NewEvent("Daily");
  NewEvent("Weekly");
  auto p1 = NewQueue("P1");
  auto p2 = NewQueue("P2");

  // Alert names also match ignoring case: "mail" attaches "Mail".
  ASSERT_EQ(Call(*queue, "AttachMultipleAlerts", {BstrArray({"mail"}), Variant::FromBool(false)}),
            S_OK);
  EXPECT_EQ(Call(*queue, "AttachMultipleAlerts", {BstrArray({"Nope"}), Variant::FromBool(false)}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(),
            "Alert called 'Nope' does not exist on Orvex Server,\nor caller does not have READ "
            "access to the object.");
  ASSERT_EQ(Call(*queue, "GetAttachedAlertNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"Mail"});

  ASSERT_EQ(Call(*queue, "AttachMultipleEvents",
                 {BstrArray({"Daily", "Weekly"}), Variant::FromBool(false)}),
            S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  // The delete flag empties the event list before the unknown name fails, so the list is left
  // empty, not restored, as the getter below shows.
  EXPECT_EQ(Call(*queue, "AttachMultipleEvents", {BstrArray({"Monthly"}), Variant::FromBool(true)}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(),
            "Event called 'Monthly' does not exist on Orvex Server, or\n.caller does not have "
            "needed Trustee rights on the Event object.");
  ASSERT_EQ(Call(*queue, "GetEventNames"), S_OK);  // emptied before the failing name
  EXPECT_EQ(out_.result, Variant::FromI4(0));
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{});

  // Flags pair with names by position: P1 gets 2 and P2 gets 6. The getter returns them in the
  // same order in a second output.
  ASSERT_EQ(Call(*queue, "AttachMultiplePredecessorJobQueues",
                 {BstrArray({"P1", "P2"}), I4Array({2, 6}), Variant::FromBool(false)}),
            S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  ASSERT_EQ(Call(*queue, "GetPredecessorJobQueues"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(out_.outputs[1], I4Array({2, 6}));
  // Its own name is refused like the single attach of itself: no text.
  EXPECT_EQ(Call(*queue, "AttachMultiplePredecessorJobQueues",
                 {BstrArray({"Q"}), I4Array({2}), Variant::FromBool(false)}),
            E_ACCESSDENIED);
  EXPECT_FALSE(out_.error.has_value());
}

// Each row hands one member a malformed argument. Most rows set the delete flag, so the unchanged
// predecessor count at the end proves validation happens before any list is emptied.
TEST_F(JobQueueTest, BadArraysAreRefusedBeforeAnythingChanges) {
  auto queue = NewQueue("Q");
  NewQueue("P");
  // A scalar where an array is expected, the first kind of bad input.
  const Variant no_array = Variant::FromI4(3);
  const struct {
    const char* member;
    std::vector<Variant> inputs;
    const char* text;
  } cases[] = {
      {"AttachMultipleJobs",
       {no_array, Variant::FromBool(false)},
       "Invalid JobNames Array received in IOrvexJobQueue::AttachMultipleJobs()"},
      {"AttachMultipleJobs",
       {I4Array({1}), Variant::FromBool(false)},
       "Invalid JobNames Array received in IOrvexJobQueue::AttachMultipleJobs()"},
      {"AttachMultipleAlerts",
       {Text("Mail"), Variant::FromBool(true)},
       "Invalid AlertNames Array received in IOrvexJobQueue::AttachMultipleAlerts()"},
      {"AttachMultipleEvents",
       {Variant(), Variant::FromBool(true)},
       "Invalid VARIANT received in IOrvexJobQueue::AttachMultipleEvents()"},
      {"AttachMultiplePredecessorJobQueues",
       {I4Array({2}), I4Array({2}), Variant::FromBool(true)},
       "Invalid JobQueueNames Array received in "
       "IOrvexJobQueue::AttachMultiplePredecessorJobQueues()"},
      {"AttachMultiplePredecessorJobQueues",
       {BstrArray({"P"}), BstrArray({"2"}), Variant::FromBool(true)},
       "Invalid Interface Flags array received in "
       "IOrvexJobQueue::AttachMultiplePredecessorJobQueues()"},
      {"AttachMultiplePredecessorJobQueues",
       {BstrArray({"P"}), I4Array({2, 4}), Variant::FromBool(true)},
       "Number of JobQueue Names and Interface Flags MUST match."},
  };
  // One predecessor is attached first, so a list exists that an early deletion would visibly lose.
  ASSERT_EQ(Call(*queue, "AttachMultiplePredecessorJobQueues",
                 {BstrArray({"P"}), I4Array({2}), Variant::FromBool(false)}),
            S_OK);
  const int saves = runtime_.saves();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Call(*queue, c.member, c.inputs), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), c.text);
  }
  // No refused call saved, and the predecessor list still holds "P".
  EXPECT_EQ(runtime_.saves(), saves);
  ASSERT_EQ(Call(*queue, "GetPredecessorJobQueues"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(1));
}

// AttachPredecessorJobQueue is refused while any job in this queue's job list is in one of the
// busy states. Each refusal names the state in its text and logs it as an error.
TEST_F(JobQueueTest, PredecessorAttachIsRefusedWhileAConstituentJobIsBusy) {
  auto queue = NewQueue("Q");
  auto predecessor = NewQueue("P");
  auto idle = NewJob("Idle");
  auto job = NewJob("J");
  ASSERT_EQ(
      Call(*queue, "AttachMultipleJobs", {BstrArray({"Idle", "J"}), Variant::FromBool(false)}),
      S_OK);
  auto events = Record(*queue);
  // Only J's state changes between rows. Idle keeps its initial state throughout, so each outcome
  // follows from J alone.
  const struct {
    int32_t state;
    const char* refusal;  // null: allowed
  } cases[] = {
      {kJobUnknown, nullptr},
      {kJobPendingStart,
       "Unable to attach Predecessor Queue while constituent Jobs are pending start."},
      {kJobRunning, "Unable to attach Predecessor Queue while constituent Jobs are running."},
      {kJobPendingResource,
       "Unable to attach Predecessor Queue while constituent Jobs are pending resource."},
      {kJobSuccessful, nullptr},
      {kJobFailed, nullptr},
      {kJobPendingRetry,
       "Unable to attach Predecessor Queue while constituent Jobs are pending retry."},
      {kJobPendingTermination,
       "Unable to attach Predecessor Queue while constituent Jobs are pending termination."},
      {kJobTerminated, nullptr},
      {kJobStartupFailure, nullptr},
      {kJobRunningScript,
       "Unable to attach Predecessor Queue while constituent Jobs are running ActiveScript."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // A row's state is set on J before the attach that checks it.
    job->set_state(c.state);
    // The flags carry the state, to tell the attaches apart.
    const HRESULT hr =
        Call(*queue, "AttachPredecessorJobQueue", {Obj(predecessor), Variant::FromI4(c.state)});
    // An allowed attach fires a property change and an info message. A refusal returns
    // E_ACCESSDENIED and fires only the error log, with no change notification.
    if (c.refusal == nullptr) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(events->Take(),
                (Events{{kPropertyChanged, 0, ""},
                        {kMessageLogged, kLogInfo, "Predecessor JobQueue Attached."}}));
    } else {
      EXPECT_EQ(hr, E_ACCESSDENIED);
      EXPECT_EQ(ErrorText(), c.refusal);
      EXPECT_EQ(events->Take(), (Events{{kMessageLogged, kLogError, c.refusal}}));
    }
  }
  // The flags of the last allowed attach replaced the earlier ones.
  ASSERT_EQ(Call(*queue, "GetPredecessorJobQueues"), S_OK);
  // The same predecessor attached again replaces its flags rather than adding a second entry. The
  // last allowed row, kJobStartupFailure, leaves one entry holding that value.
  EXPECT_EQ(out_.outputs[1], I4Array({kJobStartupFailure}));
}

// Rules for the predecessor list: no self reference, published predecessors only, detach only what
// is attached, and detaching drops the predecessor's satisfied mark.
TEST_F(JobQueueTest, PredecessorQueueRules) {
  auto queue = NewQueue("Q");
  auto draft = NewQueue("Draft", false);
  auto other_draft = NewQueue("OtherDraft", false);
  auto predecessor = NewQueue("P");

  // Itself, published or not: refused without a text.
  for (auto* q : {queue.get(), draft.get()}) {
    // Refusing itself returns E_ACCESSDENIED and sets no error info, unlike the other refusals.
    EXPECT_EQ(Call(*q, "AttachPredecessorJobQueue",
                   {Variant::FromDispatch(q->shared_from_this()), Variant::FromI4(2)}),
              E_ACCESSDENIED);
    EXPECT_FALSE(out_.error.has_value());
  }
  // Another unpublished queue, even from an unpublished one (both have the ID 0).
  EXPECT_EQ(Call(*draft, "AttachPredecessorJobQueue", {Obj(other_draft), Variant::FromI4(2)}),
            E_ACCESSDENIED);
  EXPECT_EQ(ErrorText(), "The Predecessor JobQueue must be Published before it may be used");

  // Detaching a queue that is not in the list is E_INVALIDARG.
  EXPECT_EQ(Call(*queue, "DetachPredecessorJobQueue", {Obj(predecessor)}), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Unable to detach predecessor JobQueue.");

  ASSERT_EQ(Call(*queue, "AttachPredecessorJobQueue", {Obj(predecessor), Variant::FromI4(2)}),
            S_OK);
  // The satisfied mark must not outlive the link: after the detach the set is empty.
  queue->TEST_MarkPredecessorSatisfied(predecessor->id());
  ASSERT_EQ(Call(*queue, "DetachPredecessorJobQueue", {Obj(predecessor)}), S_OK);
  EXPECT_EQ(queue->TEST_satisfied_predecessor_queues(), std::set<int32_t>{});

  ASSERT_EQ(Call(*queue, "AttachPredecessorJobQueue", {Obj(predecessor), Variant::FromI4(6)}),
            S_OK);
  queue->TEST_MarkPredecessorSatisfied(predecessor->id());
  // DetachAllPredecessorJobQueues clears the satisfied set as well as the list.
  ASSERT_EQ(Call(*queue, "DetachAllPredecessorJobQueues"), S_OK);
  EXPECT_EQ(queue->TEST_satisfied_predecessor_queues(), std::set<int32_t>{});
  ASSERT_EQ(Call(*queue, "GetPredecessorJobQueues"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
}

// Getters resolve stored IDs against the catalogue on each call. Removed objects are left out and
// renamed ones show their current name.
TEST_F(JobQueueTest, GettersDropDeletedObjects) {
  auto queue = NewQueue("Q");
  auto e1 = NewEvent("E1");
  auto e2 = NewEvent("E2");
  auto j1 = NewJob("J1");
  auto j2 = NewJob("J2");
  auto a1 = NewAlert("A1");
  auto p1 = NewQueue("P1");
  auto p2 = NewQueue("P2");
  // Attaches one event pair, one job pair and an alert, each through its single attach member, so
  // every list has something to lose.
  for (const auto& [member, object] :
       std::vector<std::pair<const char*, std::shared_ptr<ScheduledObject>>>{{"AttachEvent", e1},
                                                                             {"AttachEvent", e2},
                                                                             {"AttachJob", j1},
                                                                             {"AttachJob", j2},
                                                                             {"AttachAlert", a1}}) {
    ASSERT_EQ(Call(*queue, member, {Obj(object)}), S_OK) << member;
  }
  for (const auto& p : {p1, p2}) {
    ASSERT_EQ(Call(*queue, "AttachPredecessorJobQueue", {Obj(p), Variant::FromI4(4)}), S_OK);
  }
  // P1 is marked satisfied and then removed, so the check at the end shows the satisfied mark is
  // gone once the getters have run.
  queue->TEST_MarkPredecessorSatisfied(p1->id());
  runtime_.catalogue().Remove(ObjectKind::kEvent, e1->id());
  runtime_.catalogue().Remove(ObjectKind::kJob, j2->id());
  runtime_.catalogue().Remove(ObjectKind::kAlert, a1->id());
  runtime_.catalogue().Remove(ObjectKind::kJobQueue, p1->id());
  e2->set_name("E2 renamed");

  ASSERT_EQ(Call(*queue, "GetEventNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"E2 renamed"});
  EXPECT_EQ(out_.result, Variant::FromI4(1));
  EXPECT_EQ(JobNames(*queue), std::vector<std::string>{"J1"});
  ASSERT_EQ(Call(*queue, "GetAttachedAlertNames"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
  // An empty alert list still comes back as a BSTR array, count 0, rather than an empty Variant.
  EXPECT_EQ(out_.outputs[0].vt(), VT_ARRAY | VT_BSTR);
  ASSERT_EQ(Call(*queue, "GetPredecessorJobQueues"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"P2"});
  // Only P2's flags remain, still paired with its name.
  EXPECT_EQ(out_.outputs[1], I4Array({4}));
  EXPECT_EQ(queue->TEST_satisfied_predecessor_queues(), std::set<int32_t>{});
}

// Before Publish, changes fire no notifications and do not save. After it, each change notifies,
// and the member-level operations also log an info message.
TEST_F(JobQueueTest, ChangesNotifyAndLogOnlyOncePublished) {
  auto queue = NewQueue("Q", false);
  auto events = Record(*queue);
  auto event = NewEvent("Daily");
  ASSERT_EQ(Put(*queue, "Comment", Text("draft")), S_OK);
  ASSERT_EQ(Call(*queue, "AttachEvent", {Obj(event)}), S_OK);
  ASSERT_EQ(Call(*queue, "SetGeneralProps", {Text("Q"), Text("c"), Variant::FromI4(1)}), S_OK);
  EXPECT_EQ(events->Take(), Events{});
  EXPECT_EQ(runtime_.saves(), 0);

  // Publish itself fires nothing recorded: the first event taken below comes from DetachEvent.
  ASSERT_EQ(Call(*queue, "Publish"), S_OK);
  ASSERT_EQ(Call(*queue, "DetachEvent", {Obj(event)}), S_OK);
  ASSERT_EQ(Put(*queue, "ScreenPosX", Variant::FromI4(40)), S_OK);
  ASSERT_EQ(
      Call(*queue, "SetGeneralProps", {Text("  Renamed "), Text("night run"), Variant::FromI4(3)}),
      S_OK);
  ASSERT_EQ(Call(*queue, "DetachAllEvents"), S_OK);
  // A ScreenPosX put fires a change with mask 0x8 and no log. SetGeneralProps fires mask 0x7 and
  // then logs. List changes use mask 0.
  EXPECT_EQ(events->Take(), (Events{{kPropertyChanged, 0, ""},
                                    {kMessageLogged, kLogInfo, "Event Detached."},
                                    {kPropertyChanged, 0x8, ""},
                                    {kPropertyChanged, 0x7, ""},
                                    {kMessageLogged, kLogInfo, "General Properties Modified."},
                                    {kPropertyChanged, 0, ""},
                                    {kMessageLogged, kLogInfo, "All Events Detached."}}));

  // The name passed as "  Renamed " was trimmed.
  ASSERT_EQ(Call(*queue, "GetGeneralProps"), S_OK);
  EXPECT_EQ(out_.outputs,
            (std::vector<Variant>{Text("Renamed"), Text("night run"), Variant::FromI4(3)}));

  // "other" clashes with the published "Other" when case is ignored.
  NewQueue("Other");
  EXPECT_EQ(Call(*queue, "SetGeneralProps", {Text("other"), Text("x"), Variant::FromI4(0)}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "JobQueue Name is not unique.");
  EXPECT_EQ(Call(*queue, "SetGeneralProps", {Text(""), Text("x"), Variant::FromI4(0)}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "JobQueue Name can not be empty.");
  // Both refused SetGeneralProps calls left the comment "night run", so the name is checked before
  // any property changes.
  ASSERT_EQ(Call(*queue, "GetGeneralProps"), S_OK);
  EXPECT_EQ(out_.outputs[1], Text("night run"));
  ASSERT_EQ(Get(*queue, "ActiveOutputInterface"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
}

// Clone returns an unpublished copy with an empty name that keeps the comment, flags, all four
// lists, predecessor flags and trustees. It does not keep the satisfied predecessor set.
TEST_F(JobQueueTest, CloneCopiesListsAndTrusteesButNotNameOrIdentity) {
  auto queue = NewQueue("Q");
  auto job = NewJob("J");
  auto alert = NewAlert("A");
  auto event = NewEvent("E");
  auto predecessor = NewQueue("P");
  ASSERT_EQ(Call(*queue, "AttachJob", {Obj(job)}), S_OK);
  ASSERT_EQ(Call(*queue, "AttachAlert", {Obj(alert)}), S_OK);
  ASSERT_EQ(Call(*queue, "AttachEvent", {Obj(event)}), S_OK);
  ASSERT_EQ(Call(*queue, "AttachPredecessorJobQueue", {Obj(predecessor), Variant::FromI4(6)}),
            S_OK);
  ASSERT_EQ(Call(*queue, "SetGeneralProps", {Text("Q"), Text("comment"), Variant::FromI4(3)}),
            S_OK);
  ASSERT_EQ(Call(*queue, "SetTrusteeAccess", {Text("corp\\Bob"), Variant::FromI4(3)}), S_OK);
  queue->TEST_MarkPredecessorSatisfied(predecessor->id());

  ASSERT_EQ(Call(*queue, "Clone"), S_OK) << ErrorText();
  // dynamic_pointer_cast yields null if the result holds no dispatch or a non-JobQueue, and the
  // ASSERT_NE then stops the test.
  auto copy = std::dynamic_pointer_cast<JobQueue>(out_.result.GetDispatch().value_or(nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(Call(*copy, "IsPublished", {Variant::FromBool(true)}), S_OK);
  EXPECT_EQ(out_.outputs.at(0), Variant::FromBool(false));
  ASSERT_EQ(Call(*copy, "GetGeneralProps"), S_OK);
  EXPECT_EQ(out_.outputs, (std::vector<Variant>{Text(""), Text("comment"), Variant::FromI4(3)}));
  // The copy lists "J" even though Q still holds it, because the copy is unpublished and was not
  // created through AttachJob.
  EXPECT_EQ(JobNames(*copy), std::vector<std::string>{"J"});
  ASSERT_EQ(Call(*copy, "GetAttachedAlertNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"A"});
  ASSERT_EQ(Call(*copy, "GetEventNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"E"});
  ASSERT_EQ(Call(*copy, "GetPredecessorJobQueues"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"P"});
  EXPECT_EQ(out_.outputs[1], I4Array({6}));
  EXPECT_EQ(copy->security().state(), queue->security().state());
  EXPECT_EQ(copy->TEST_satisfied_predecessor_queues(), std::set<int32_t>{});
}

// Unlike Clone, CloneEx naming this server's host keeps the name "Source" along with the other
// general properties. The source queue here was never published.
TEST_F(JobQueueTest, CloneExOnThisServerSetsTheGeneralProperties) {
  auto queue = NewQueue("", false);
  ASSERT_EQ(Call(*queue, "SetGeneralProps", {Text("Source"), Text("c"), Variant::FromI4(2)}), S_OK);
  ASSERT_EQ(Call(*queue, "CloneEx", {Text("testhost")}), S_OK) << ErrorText();
  auto copy = std::dynamic_pointer_cast<JobQueue>(out_.result.GetDispatch().value_or(nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(Call(*copy, "GetGeneralProps"), S_OK);
  EXPECT_EQ(out_.outputs, (std::vector<Variant>{Text("Source"), Text("c"), Variant::FromI4(2)}));
}

// The trustee entry given to eve lets the getters through but not the write-checked members.
// IsJobInAnyQueue is refused like AttachMultipleJobs, even though it only reads.
TEST_F(JobQueueTest, IsJobInAnyQueueNeedsWriteLikeTheAttachMethods) {
  auto queue = NewQueue("Q");
  NewJob("J");
  queue->security().set_state(SecurityState{"TESTHOST\\alice", {{"TESTHOST\\eve", 1}}});
  CallContext eve;
  eve.account = "TESTHOST\\eve";
  eve.uid = 1234;
  // The scoped context makes every Call below run as eve, until the end of the test.
  ScopedCallContext as_eve(eve);
  EXPECT_EQ(Call(*queue, "IsJobInAnyQueue", {Text("J")}), E_ACCESSDENIED);
  EXPECT_EQ(Call(*queue, "AttachMultipleJobs", {BstrArray({"J"}), Variant::FromBool(false)}),
            E_ACCESSDENIED);
  EXPECT_EQ(Call(*queue, "GetAttachedJobNames"), S_OK);
  EXPECT_EQ(Get(*queue, "ActiveOutputInterface"), S_OK);
}

// A service restart: the store of `path` loaded into a fresh runtime that serves events, job
// queues and FakeObjects of the other kinds.
class Restarted {
 public:
  // The factory lambda runs during the load to build an object of each stored kind. Every kind is
  // registered or served before SaveLoadData loads, so the load can build and reconnect each
  // stored object.
  explicit Restarted(const std::string& path)
      : store_(path, runtime_.catalogue(),
               [this](ObjectKind kind) -> std::shared_ptr<CatalogObject> {
                 return NewObjectOfKind(runtime_, kind);
               }) {
    FakeObject::Register(runtime_, ObjectKind::kJob);
    FakeObject::Register(runtime_, ObjectKind::kAlert);
    runtime_.Serve<Event>();
    runtime_.Serve<JobQueue>();
    store_.SaveLoadData(StoreAction::kLoad);
  }
  // Null when no queue with that ID was loaded.
  std::shared_ptr<JobQueue> Queue(int32_t id) {
    return std::dynamic_pointer_cast<JobQueue>(
        runtime_.catalogue().Find(ObjectKind::kJobQueue, id));
  }
  std::shared_ptr<Event> EventOf(int32_t id) {
    return std::dynamic_pointer_cast<Event>(runtime_.catalogue().Find(ObjectKind::kEvent, id));
  }

 private:
  // Must be declared before store_: members are built in declaration order, and store_'s
  // constructor uses runtime_.catalogue().
  TestObjectRuntime runtime_;
  ObjectStore store_;
};

// Saves a queue with full state, reloads the file into a fresh runtime, and checks that the lists,
// general properties, screen position and trustees come back. Links to objects deleted before the
// save are dropped at load.
TEST_F(JobQueueTest, ListsAndPropertiesSurviveARestartWithoutTheirDeletedObjects) {
  testing::TempDir dir;
  const std::string path = dir.File("OrvexSvc.Dat");
  // The store is bound to the fixture's catalogue and loaded from a path with no file yet, so the
  // save below writes everything created after this point.
  ObjectStore store(path, runtime_.catalogue(),
                    [this](ObjectKind kind) -> std::shared_ptr<CatalogObject> {
                      return NewObjectOfKind(runtime_, kind);
                    });
  store.SaveLoadData(StoreAction::kLoad);

  // P is published first, so Q is the second entry of the job queue section read below.
  auto predecessor = NewQueue("P");
  auto queue = NewQueue("Q");
  auto job = NewJob("J");
  auto gone_job = NewJob("Gone");
  auto alert = NewAlert("A");
  auto event = NewEvent("E");
  auto gone_event = NewEvent("Old");
  for (const auto& object : {job, gone_job})
    ASSERT_EQ(Call(*queue, "AttachJob", {Obj(object)}), S_OK);
  ASSERT_EQ(Call(*queue, "AttachAlert", {Obj(alert)}), S_OK);
  // gone_event is attached before event, and the stored map below is compared with those two IDs.
  for (const auto& object : {gone_event, event}) {
    ASSERT_EQ(Call(*queue, "AttachEvent", {Obj(object)}), S_OK);
  }
  ASSERT_EQ(Call(*queue, "AttachPredecessorJobQueue", {Obj(predecessor), Variant::FromI4(6)}),
            S_OK);
  ASSERT_EQ(
      Call(*queue, "SetGeneralProps", {Text("Q"), Text("nightly \xC3\xA9"), Variant::FromI4(3)}),
      S_OK);
  ASSERT_EQ(Put(*queue, "ScreenPosX", Variant::FromI4(120)), S_OK);
  ASSERT_EQ(Put(*queue, "ScreenPosY", Variant::FromI4(-40)), S_OK);
  ASSERT_EQ(Call(*queue, "SetOwner", {Text("corp\\Alice")}), S_OK);
  ASSERT_EQ(Call(*queue, "SetTrusteeAccess", {Text("Everyone"), Variant::FromI4(1)}), S_OK);
  // Deleted before the save: the queue still lists them, so the file holds dangling links.
  runtime_.catalogue().Remove(ObjectKind::kJob, gone_job->id());
  runtime_.catalogue().Remove(ObjectKind::kEvent, gone_event->id());
  store.SaveLoadData(StoreAction::kSave);
  const StoreContents file = DecodeStore(testing::ReadFile(path));
  // Section 4 holds the job queue records, and entry 1 is Q because P came first.
  const auto& stored = std::get<StoredJobQueue>(file.sections[4].entries.at(1).record);
  // The save writes every listed ID, deleted or not.
  EXPECT_EQ(stored.attached_jobs, (StoreIdMap{{job->id(), 0}, {gone_job->id(), 0}}));
  EXPECT_EQ(stored.attached_events, (StoreIdMap{{gone_event->id(), 0}, {event->id(), 0}}));

  // The loaded queue lives in another runtime, but the fixture's Call still drives its members.
  Restarted restarted(path);
  auto loaded = restarted.Queue(queue->id());
  ASSERT_NE(loaded, nullptr);
  // "Gone" and "Old" are absent after the load, while the surviving links keep their order and
  // predecessor flags.
  EXPECT_EQ(JobNames(*loaded), std::vector<std::string>{"J"});
  ASSERT_EQ(Call(*loaded, "GetAttachedAlertNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"A"});
  ASSERT_EQ(Call(*loaded, "GetEventNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"E"});
  ASSERT_EQ(Call(*loaded, "GetPredecessorJobQueues"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"P"});
  EXPECT_EQ(out_.outputs[1], I4Array({6}));
  ASSERT_EQ(Call(*loaded, "GetGeneralProps"), S_OK);
  // The UTF-8 comment and the negative ScreenPosY survive the round trip unchanged.
  EXPECT_EQ(out_.outputs,
            (std::vector<Variant>{Text("Q"), Text("nightly \xC3\xA9"), Variant::FromI4(3)}));
  ASSERT_EQ(Get(*loaded, "ScreenPosX"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(120));
  ASSERT_EQ(Get(*loaded, "ScreenPosY"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(-40));
  EXPECT_EQ(loaded->security().state(), queue->security().state());
}

TEST_F(JobQueueTest, AStoreWithoutVersionFieldsLoads) {
  // An event (ID 2) and a queue (ID 5) attached to it and to a missing alert, written field by
  // field in the layout that had no version field.
  testing::FileBytes f;
  // The bytes are written in store order: the event section, then the queue section. The queue's
  // event link points to ID 2 and its alert link to ID 9, which no section defines.
  f.Count(0);
  f.Count(1).I32(2);
  f.Count(1).Ansi("Everyone").I32(1).I32(2).Ansi("Daily").Ansi("c").I16(kEventDaily).Ansi("");
  f.I32(0).I32(60).I32(5).Date(0, 0.125).Date(0, 46000.0).Date(0, 46030.0).I32(kEventEnabled);
  f.I16(1).I16(1).I16(0).I32(0).I16(0).Ansi("HOST\\al");
  f.Count(0).Count(0);
  f.Count(1).I32(5);
  f.Count(0).Count(1).I32(9).I32(0).Count(1).I32(2).I32(0).Count(0);
  f.Count(0).I32(5).Ansi("Q").Ansi("").I32(1).Ansi("").I32(30).I32(40);
  testing::TempDir dir;
  const std::string path = dir.File("OrvexSvc.Dat");
  ASSERT_TRUE(testing::WriteFile(path, f.str()));

  // Loading must accept this layout without a version field. The checks compare the loaded fields
  // with the values the bytes wrote.
  Restarted restarted(path);
  auto loaded = restarted.Queue(5);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->name(), "Q");
  EXPECT_EQ(loaded->flags(), 1);
  ASSERT_EQ(Call(*loaded, "GetEventNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"Daily"});
  // A link to an ID never stored is dropped rather than failing the load.
  ASSERT_EQ(Call(*loaded, "GetAttachedAlertNames"), S_OK);  // alert 9 was never stored
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{});
  ASSERT_EQ(Get(*loaded, "ScreenPosY"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(40));

  // The event decoded from the same bytes must match the schedule, name, comment and trustees that
  // were written.
  auto event = restarted.EventOf(2);
  ASSERT_NE(event, nullptr);
  EventSchedule expected;
  expected.type = kEventDaily;
  expected.minute_active_duration = 60;
  expected.minute_pulse_interval = 5;
  expected.start_time = OleDate(0.125);
  expected.begin_date = OleDate(46000.0);
  expected.end_date = OleDate(46030.0);
  expected.flags = kEventEnabled;
  EXPECT_EQ(event->schedule(), expected);
  EXPECT_EQ(event->name(), "Daily");
  EXPECT_EQ(event->comment(), "c");
  EXPECT_EQ(event->security().state(), (SecurityState{"HOST\\al", {{"Everyone", 1}}}));
}

}  // namespace
}  // namespace orvex
