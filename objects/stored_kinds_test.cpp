// Jobs, resources and alerts with every field set through their interfaces survive a restart
// through the object store: saved by the changes themselves, loaded into a fresh runtime that
// serves every class, with the load's fix-ups applied.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/array_testing.h"
#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "event_capture.h"
#include "objects/alert.h"
#include "objects/event.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/object_call_testing.h"
#include "objects/object_lookup.h"
#include "objects/resource.h"
#include "objects/served_classes.h"
#include "store/object_store.h"
#include "store/store_file.h"
#include "store/store_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::BstrArray;
using testing::I4Array;

// A runtime that serves every class, with its object store at `path` loaded.
class Server {
 public:
  // Loading happens here, so a Server built over an existing file comes up with every stored
  // object in its catalogue. It also comes up with no file present, as the first server of each
  // test shows.
  explicit Server(const std::string& path)
      : store_(path, runtime_.catalogue(), [this](ObjectKind kind) {
          // The store calls this with the kind of a record it is loading and gets a new object of
          // that kind on this runtime, cast to the catalogue's base type.
          return std::static_pointer_cast<CatalogObject>(NewObjectOfKind(runtime_, kind));
        }) {
    // Classes are registered, then the file is loaded, and only then is the store attached. The
    // runtime therefore has no store while the load applies its records.
    RegisterServedClasses(runtime_.factories(), runtime_);
    store_.SaveLoadData(StoreAction::kLoad);
    runtime_.set_object_store(&store_);
  }
  // The store is detached first because store_ is destroyed before runtime_ (the reverse of
  // declaration order), and the runtime must not be left holding its address.
  ~Server() { runtime_.set_object_store(nullptr); }

  TestObjectRuntime& runtime() { return runtime_; }
  ObjectStore& store() { return store_; }
  template <typename T>
  std::shared_ptr<T> Find(ObjectKind kind, int32_t id) {
    // Yields null when the catalogue holds nothing under that kind and ID, or when the object
    // found is not a T.
    return std::dynamic_pointer_cast<T>(runtime_.catalogue().Find(kind, id));
  }

 private:
  // Declared before store_ so that it is built first: store_'s constructor takes its catalogue,
  // and its callback makes objects on it.
  TestObjectRuntime runtime_;
  ObjectStore store_;
};

// Each test gets its own temporary directory, so the store file starts absent and every server a
// test builds shares the same file.
class StoredKindsTest : public ObjectCallTest {
 protected:
  // Writes the store file of `contents`.
  void WriteStore(const StoreContents& contents) {
    const std::string bytes = EncodeStore(contents);
    // A failed ASSERT here returns only from this helper; the caller carries on.
    ASSERT_TRUE(::orvex::testing::WriteFile(path_, bytes));
  }
  // Decodes the file as it now stands on disk.
  StoreContents ReadStore() { return DecodeStore(::orvex::testing::ReadFile(path_)); }
  // Returns the section holding `kind`. If none matches, it returns the first section, so
  // `contents` must hold at least one section and should hold one for every kind used.
  static StoreSection& SectionOf(StoreContents& contents, ObjectKind kind) {
    for (StoreSection& s : contents.sections) {
      if (s.kind == kind) return s;
    }
    return contents.sections[0];
  }
  // Adds the sample record of `kind` with ID 1 to `contents`, after `fill` has changed it.
  template <typename Fill>
  static void AddSample(StoreContents& contents, ObjectKind kind, Fill fill) {
    // Filed under ID 1 at the current record version. IDs count per kind, so samples of different
    // kinds can all be 1.
    StoredRecord record = ::orvex::testing::SampleRecord(kind, 1);
    fill(record);
    SectionOf(contents, kind)
        .entries.push_back({1, store_format::kRecordVersion, std::move(record)});
  }
  // A new object of `kind` on `server`.
  template <typename T>
  std::shared_ptr<T> Create(Server& server, ObjectKind kind) {
    // The object is not yet published, so it has no catalogue ID until Publish assigns one.
    return std::dynamic_pointer_cast<T>(NewObjectOfKind(server.runtime(), kind));
  }
  void Publish(AutomationObject& object) {
    ASSERT_EQ(Call(object, "Publish"), S_OK) << ErrorText();
  }
  // Every output of the call, as the client sees them.
  std::vector<Variant> Outputs(AutomationObject& object, std::string_view member) {
    // EXPECT rather than ASSERT, so a failing call still yields whatever outputs it left.
    EXPECT_EQ(Call(object, member), S_OK) << member;
    std::vector<Variant> all = out_.outputs;
    all.push_back(out_.result);
    return all;
  }

  ::orvex::testing::TempDir dir_;
  // Every server in a test uses this path, so a restarted server loads what the earlier one wrote.
  const std::string path_ = dir_.File("OrvexSvc.Dat");
};

TEST_F(StoredKindsTest, AJobKeepsEveryFieldItsLinksAndItsCreator) {
  std::vector<Variant> general, events, resources, predecessors, exit_codes, script;
  JobRecord before;
  ExitCodeTable before_codes;
  SecurityState security;
  {
    // This server lives only inside the block. Once it is destroyed, the file is all the restarted
    // server below has to go on.
    Server server(path_);
    auto event = Create<Event>(server, ObjectKind::kEvent);
    ASSERT_EQ(
        Call(*event, "SetProps",
             {Variant::FromI2(6), Text("Boot"), Text(""), Variant::FromI4(0), Variant::FromI4(0),
              Variant::FromDate(0), Variant::FromDate(46000), Variant::FromDate(46000),
              Variant::FromI4(1), Text(""), Variant::FromI4(0), Variant::FromI2(1),
              Variant::FromI2(1), Variant::FromI2(0), Variant::FromI4(0), Variant::FromI2(0)}),
        S_OK);
    Publish(*event);
    auto pool = Create<Resource>(server, ObjectKind::kResource);
    ASSERT_EQ(Call(*pool, "SetGeneralProps",
                   {Text("Tape"), Text(""), Variant::FromI2(1), Variant::FromI4(2),
                    Variant::FromI4(2), Text(""), Text(""), Text(""), Variant::FromI4(0),
                    Variant::FromI4(0), Variant::FromI4(1)}),
              S_OK);
    Publish(*pool);
    const auto job_named = [&](const std::string& name) {
      auto job = Create<Job>(server, ObjectKind::kJob);
      EXPECT_EQ(Call(*job, "SetGeneralProps",
                     {Text(name), Text("nightly \xC3\xA9"), Text("/usr/bin/backup"),
                      Text("--all \"x y\""), Text("corp\\Runner"), Text("p\xC3\xA4ss"),
                      Text("{ENTER}"), Variant::FromI2(2), Variant::FromI4(64), Variant::FromI4(90),
                      Text("/srv"), Variant::FromI4(0x1A3)}),
                S_OK)
          << ErrorText();
      return job;
    };
    // Job IDs count apart from events and resources. First is published as job 1, so Backup
    // becomes job 2, the ID looked up after the restart.
    auto first = job_named("First");
    Publish(*first);
    auto job = job_named("Backup");
    ASSERT_EQ(Put(*job, "RetryCount", Variant::FromI2(3)), S_OK);
    ASSERT_EQ(Put(*job, "RetryInterval", Variant::FromI4(15)), S_OK);
    ASSERT_EQ(Put(*job, "EnvironmentBlock", Text("A=1\nB=two")), S_OK);
    // A negative screen position, checked again after the restart.
    ASSERT_EQ(Put(*job, "ScreenPosX", Variant::FromI4(-30)), S_OK);
    ASSERT_EQ(Call(*job, "SetActiveScriptValues",
                   {Variant::FromI2(2), Variant::FromI2(1), Text("var x = 1;")}),
              S_OK);
    // Three exit codes. The first name's surrounding spaces are dropped when stored, as the check
    // after the block confirms.
    ASSERT_EQ(Call(*job, "SetExitCodes",
                   {I4Array({0, 3, -1}), I4Array({1, 2, 2}), BstrArray({" OK ", "Busy", "Crash"}),
                    BstrArray({"fine", "", "signal"}), Variant::FromBool(true)}),
              S_OK);
    // The links to the published event, the resource (taking 2 units) and the predecessor job are
    // what the load must restore.
    ASSERT_EQ(Call(*job, "AttachEvent", {Variant::FromDispatch(event)}), S_OK);
    ASSERT_EQ(Call(*job, "AttachResource", {Variant::FromDispatch(pool), Variant::FromI4(2)}),
              S_OK);
    ASSERT_EQ(Call(*job, "AttachPredecessorJob",
                   {Variant::FromDispatch(first), Variant::FromI4(6), Text("(0)(3)")}),
              S_OK);
    // SetOwner names one account, but the creator checked later comes from the caller of Publish,
    // not from the owner.
    ASSERT_EQ(Call(*job, "SetOwner", {Text("corp\\Alice")}), S_OK);
    ASSERT_EQ(Call(*job, "SetTrusteeAccess", {Text("corp\\bob"), Variant::FromI4(5)}), S_OK);
    {
      // Publish runs as this caller. Its account, spelled exactly as given here, becomes the job's
      // creator.
      const CallContext alice{.account = "CORP\\alice", .uid = 1000};
      ScopedCallContext as_alice(alice);
      Publish(*job);
    }
    // Captured while the first server still lives. After the restart, the job must match all of
    // it: record, exit codes, security state and the outputs of every getter.
    before = job->record();
    before_codes = job->exit_codes();
    security = job->security().state();
    general = Outputs(*job, "GetGeneralProps");
    events = Outputs(*job, "GetEventNames");
    resources = Outputs(*job, "GetResourceNames");
    predecessors = Outputs(*job, "GetPredecessorJobs");
    exit_codes = Outputs(*job, "GetExitCodes");
    script = Outputs(*job, "GetActiveScriptValues");
  }
  // The creator is the publishing caller's account, not the owner named through SetOwner.
  EXPECT_EQ(before.creator, "CORP\\alice");
  // " OK " was stored as "OK".
  EXPECT_EQ(before_codes.at(0).name, "OK");

  // No explicit save was made, so the file holds only what each change's own save wrote.
  Server restarted(path_);
  auto job = restarted.Find<Job>(ObjectKind::kJob, 2);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->record(), before);
  EXPECT_EQ(job->exit_codes(), before_codes);
  EXPECT_EQ(job->security().state(), security);
  EXPECT_EQ(Outputs(*job, "GetGeneralProps"), general);
  EXPECT_EQ(Outputs(*job, "GetEventNames"), events);
  EXPECT_EQ(Outputs(*job, "GetResourceNames"), resources);
  EXPECT_EQ(Outputs(*job, "GetPredecessorJobs"), predecessors);
  EXPECT_EQ(Outputs(*job, "GetExitCodes"), exit_codes);
  EXPECT_EQ(Outputs(*job, "GetActiveScriptValues"), script);
  ASSERT_EQ(Get(*job, "ScreenPosX"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(-30));
  // The next job continues above the highest stored ID.
  auto next = Create<Job>(restarted, ObjectKind::kJob);
  // Job IDs 1 and 2 came back from the file, so the next publish hands out 3.
  EXPECT_EQ(restarted.runtime().catalogue().Publish(next), 3);
}

TEST_F(StoredKindsTest, AJobLosesLinksToObjectsDeletedBeforeTheSave) {
  {
    Server server(path_);
    auto event = Create<Event>(server, ObjectKind::kEvent);
    event->set_name("Gone");
    server.runtime().catalogue().Publish(event);
    auto job = Create<Job>(server, ObjectKind::kJob);
    job->set_name("Orphan");
    ASSERT_EQ(Call(*job, "AttachEvent", {Variant::FromDispatch(event)}), S_OK);
    // The event leaves the catalogue while the job still links to it, before the job is published.
    server.runtime().catalogue().Remove(ObjectKind::kEvent, event->id());
    server.runtime().catalogue().Publish(job);
    // Saved explicitly once the removal is done, so the file is written after it.
    server.runtime().SaveObjectStore();
  }
  Server restarted(path_);
  auto job = restarted.Find<Job>(ObjectKind::kJob, 1);
  ASSERT_NE(job, nullptr);
  // The call returns 0: the link to the removed event did not come back after the save and load.
  EXPECT_EQ(Outputs(*job, "GetEventNames").back(), Variant::FromI4(0));
}

TEST_F(StoredKindsTest, APoolComesBackWithAllItsQuantityFree) {
  std::vector<Variant> general;
  {
    Server server(path_);
    auto pool = Create<Resource>(server, ObjectKind::kResource);
    ASSERT_EQ(Call(*pool, "SetGeneralProps",
                   {Text("Licences"), Text("floating \xC3\xA9"), Variant::FromI2(1),
                    Variant::FromI4(5), Variant::FromI4(5), Text(""), Text(""), Text(""),
                    Variant::FromI4(0), Variant::FromI4(0), Variant::FromI4(3)}),
              S_OK);
    ASSERT_EQ(Put(*pool, "ScreenPosY", Variant::FromI4(77)), S_OK);
    Publish(*pool);
    // Holder 9 takes 4 of the 5 units, and the save is made while they are held.
    ASSERT_TRUE(pool->TryAcquire(9, 4));
    server.runtime().SaveObjectStore();
    // 5 − 4 = 1 unit left free at save time.
    EXPECT_EQ(pool->record().current_qty, 1);
    general = Outputs(*pool, "GetGeneralProps");
  }
  Server restarted(path_);
  auto pool = restarted.Find<Resource>(ObjectKind::kResource, 1);
  ASSERT_NE(pool, nullptr);
  // Holdings are not restored, so the loaded pool has its whole maximum of 5 free again.
  EXPECT_EQ(pool->record().current_qty, 5);
  EXPECT_TRUE(pool->holdings().empty());
  std::vector<Variant> loaded = Outputs(*pool, "GetGeneralProps");
  general[3] = Variant::FromI4(5);  // CurrentQty := MaxQty
  EXPECT_EQ(loaded, general);
  ASSERT_EQ(Get(*pool, "ScreenPosY"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(77));
}

TEST_F(StoredKindsTest, AnAlertKeepsItsMailAndThePredecessorsThatStillExist) {
  std::vector<Variant> general;
  {
    Server server(path_);
    std::vector<std::shared_ptr<Job>> jobs;
    // Published in this order, the three become jobs 1, 2 and 3.
    for (const char* name : {"Extract", "Load", "Dropped"}) {
      auto job = Create<Job>(server, ObjectKind::kJob);
      job->set_name(name);
      server.runtime().catalogue().Publish(job);
      jobs.push_back(job);
    }
    auto alert = Create<Alert>(server, ObjectKind::kAlert);
    ASSERT_EQ(Call(*alert, "SetGeneralProps",
                   {Text("OnFailure"), Text("c"), Variant::FromI2(1), Variant::FromI4(3),
                    Variant::FromI4(0x1F), Text("Job failed"), Text("See below.\n"),
                    Text("ops@example.org;dba@example.org"), Text("orvex@example.org")}),
              S_OK);
    // Predecessors are attached by name, each with its own code and exit-code text, in matching
    // order.
    ASSERT_EQ(Call(*alert, "AttachMultiplePredecessorJobs",
                   {BstrArray({"Extract", "Load", "Dropped"}), I4Array({4, 0, 8}),
                    BstrArray({"", "(3)(17)", "(1)"}), Variant::FromBool(false)}),
              S_OK);
    Publish(*alert);
    // "Dropped" leaves the catalogue after the alert has linked it, so the save is made while the
    // alert still links a missing job.
    server.runtime().catalogue().Remove(ObjectKind::kJob, jobs[2]->id());
    server.runtime().SaveObjectStore();
    general = Outputs(*alert, "GetGeneralProps");
  }
  Server restarted(path_);
  auto alert = restarted.Find<Alert>(ObjectKind::kAlert, 1);
  ASSERT_NE(alert, nullptr);
  // The alert's general properties, mail subject, text, recipients and sender among them, come
  // back as set.
  EXPECT_EQ(Outputs(*alert, "GetGeneralProps"), general);
  const std::vector<Variant> predecessors = Outputs(*alert, "GetPredecessorJobs");
  // Only the two jobs still present come back, with their codes and texts in the same order as
  // attached.
  EXPECT_EQ(predecessors[0], BstrArray({"Extract", "Load"}));
  EXPECT_EQ(predecessors[1], I4Array({4, 0}));
  EXPECT_EQ(predecessors[2], BstrArray({"", "(3)(17)"}));
}

// Values that a store written elsewhere holds in its link maps, and the event links of an alert,
// are used by nothing here; a save after the load writes them back as they were read.
TEST_F(StoredKindsTest, ALoadedStoreKeepsTheValuesOfItsLinkMapsAcrossASave) {
  StoreContents written;
  // Each call adds that kind's sample record as ID 1, edited by the lambda.
  const auto add = [&](ObjectKind kind, auto fill) { AddSample(written, kind, fill); };
  add(ObjectKind::kEvent, [](StoredRecord&) {});
  add(ObjectKind::kJob, [](StoredRecord& r) {
    auto& job = std::get<StoredJob>(r);
    // The file holds event 1, and the value 5 beside it is what must survive.
    job.attached_events = {{1, 5}};
    job.attached_resources.clear();
    job.predecessor_jobs.clear();
    job.predecessor_exit_codes.clear();
  });
  add(ObjectKind::kAlert, [](StoredRecord& r) {
    auto& alert = std::get<StoredAlert>(r);
    // ID 77 matches no event in the file, yet both it and its value must be written back.
    alert.event_links = {{1, 9}, {77, 3}};
    alert.predecessor_jobs.clear();
    alert.predecessor_exit_codes.clear();
  });
  add(ObjectKind::kJobQueue, [](StoredRecord& r) {
    auto& queue = std::get<StoredJobQueue>(r);
    // The queue's job, alert and event links all point at ID 1 of their kinds, each with a value
    // of its own.
    queue.attached_jobs = {{1, 11}};
    queue.attached_alerts = {{1, 12}};
    queue.attached_events = {{1, 13}};
    queue.predecessor_queues.clear();
  });
  WriteStore(written);
  {
    Server server(path_);
    // A loaded queue shows the load accepted the written records.
    ASSERT_EQ(server.runtime().catalogue().Count(ObjectKind::kJobQueue), 1u);
    server.runtime().SaveObjectStore();
  }
  // The file written by the save must decode without its damage flag set.
  StoreContents saved = ReadStore();
  ASSERT_FALSE(saved.damage);
  const auto record = [&](ObjectKind kind) -> const StoredRecord& {
    return SectionOf(saved, kind).entries.at(0).record;
  };
  EXPECT_EQ(std::get<StoredJob>(record(ObjectKind::kJob)).attached_events, (StoreIdMap{{1, 5}}));
  EXPECT_EQ(std::get<StoredAlert>(record(ObjectKind::kAlert)).event_links,
            (StoreIdMap{{1, 9}, {77, 3}}));
  const auto& queue = std::get<StoredJobQueue>(record(ObjectKind::kJobQueue));
  EXPECT_EQ(queue.attached_jobs, (StoreIdMap{{1, 11}}));
  EXPECT_EQ(queue.attached_alerts, (StoreIdMap{{1, 12}}));
  EXPECT_EQ(queue.attached_events, (StoreIdMap{{1, 13}}));
}

TEST_F(StoredKindsTest, AStoredAlertWithALineBreakInItsSubjectMailsNothingAndCannotBeCopied) {
  StoreContents written;
  AddSample(written, ObjectKind::kJob, [](StoredRecord& r) {
    auto& job = std::get<StoredJob>(r);
    job.attached_events.clear();
    job.attached_resources.clear();
    job.predecessor_jobs.clear();
    job.predecessor_exit_codes.clear();
  });
  AddSample(written, ObjectKind::kAlert, [](StoredRecord& r) {
    auto& alert = std::get<StoredAlert>(r);
    // The subject holds a CR LF pair. Publish refuses such a subject, as the copy shows below, but
    // here it reaches the server through the file.
    alert.common.flags = kAlertEnabled;
    alert.common.owner.clear();
    alert.alert.type = kAlertTypeMail;
    alert.alert.msg_subject = "Hi\r\nBcc: everyone@example.org";
    alert.alert.msg_recipients = "ops@example.org";
    alert.alert.msg_from.clear();
    // The alert waits for job 1 to end in failure, with no exit-code text.
    alert.predecessor_jobs = {{1, kOutputFailure}};
    alert.predecessor_exit_codes = {{1, ""}};
    alert.event_links.clear();
  });
  WriteStore(written);
  Server server(path_);
  auto alert = server.Find<Alert>(ObjectKind::kAlert, 1);
  auto job = server.Find<Job>(ObjectKind::kJob, 1);
  ASSERT_TRUE(alert && job);
  // Gives job 1 the failure outcome the alert waits for.
  job->TEST_SetOutcome(kOutputFailure, 1);
  // Nothing listens there: a connection attempt would be reported as such.
  server.runtime().set_alert_mail(
      {.smtp_server = "127.0.0.1:1", .helo_name = "testhost", .timeouts = {}});
  ::orvex::testing::EventCapture reports;
  // There is a single report, and it is the subject's. Had a connection been tried, the refused
  // connection would have been reported as well.
  alert->ActivateAlert(OleDate(46001.75));
  EXPECT_EQ(reports.texts(),
            std::vector<std::string>{"Alert Error.  The message subject must not contain a line "
                                     "break.  No mail was sent."});

  // The loaded alert can still be cloned, and the copy can be renamed.
  ASSERT_EQ(Call(*alert, "Clone"), S_OK) << ErrorText();
  auto copy = ResultObject();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(Put(*copy, "Name", Text("Copy")), S_OK) << ErrorText();
  // Publishing the copy applies the subject check that the load did not, so it fails with the same
  // reason.
  EXPECT_EQ(Call(*copy, "Publish"), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "The message subject must not contain a line break.");
}

// --- Saves reuse the records of unchanged objects (RECORD VERSION AUDIT, scheduled_object.h).
// Whatever a change touches -- through a client, partly before a failure, or by the engine --
// the next save writes the bytes that encoding every record afresh gives.

// One object of every kind with every kind of link, published and saved once.
struct World {
  // spare_event is a second event for relinking; earlier_queue is the queue's predecessor.
  std::shared_ptr<Event> event, spare_event;
  std::shared_ptr<Resource> pool;
  std::shared_ptr<Job> first, job;
  std::shared_ptr<Alert> alert;
  std::shared_ptr<JobQueue> queue, earlier_queue;
};

// Whether a change asks for a save itself, or leaves its record to the next save.
enum class Saves { kItself, kLater };

class RecordCacheTest : public StoredKindsTest {
 protected:
  static Variant I2(int16_t v) { return Variant::FromI2(v); }
  static Variant I4(int32_t v) { return Variant::FromI4(v); }
  static Variant Object(const std::shared_ptr<AutomationObject>& o) {
    return Variant::FromDispatch(o);
  }
  // Stops the test at the first failing call and reports its error text.
  void Ok(AutomationObject& object, std::string_view member, std::vector<Variant> inputs = {}) {
    ASSERT_EQ(Call(object, member, std::move(inputs)), S_OK) << member << ": " << ErrorText();
  }
  // The sixteen values SetProps takes. Only the name and the begin date vary here, and a begin
  // date of 1e9 makes the call fail partway through.
  static std::vector<Variant> EventProps(std::string name, double begin_date) {
    return {I2(1),
            Text(std::move(name)),
            Text("every day"),
            I4(60),
            I4(5),
            Variant::FromDate(0.25),
            Variant::FromDate(begin_date),
            Variant::FromDate(46100),
            I4(1),
            Text(""),
            I4(0),
            I2(1),
            I2(1),
            I2(0),
            I4(0),
            I2(0)};
  }
  World Build(Server& server) {
    // Built without a save per change; one save at the end.
    server.runtime().set_object_store(nullptr);
    World w;
    w.event = Create<Event>(server, ObjectKind::kEvent);
    w.spare_event = Create<Event>(server, ObjectKind::kEvent);
    Ok(*w.event, "SetProps", EventProps("Daily", 46000));
    Ok(*w.spare_event, "SetProps", EventProps("Spare", 46000));
    w.pool = Create<Resource>(server, ObjectKind::kResource);
    Ok(*w.pool, "SetGeneralProps",
       {Text("Tape"), Text(""), I2(1), I4(4), I4(4), Text(""), Text(""), Text(""), I4(0), I4(0),
        I4(1)});
    const auto job_named = [&](const std::string& name) {
      auto job = Create<Job>(server, ObjectKind::kJob);
      Ok(*job, "SetGeneralProps",
         {Text(name), Text(""), Text("/usr/bin/backup"), Text("--all"), Text("corp\\Runner"),
          Text("pass"), Text(""), I2(1), I4(32), I4(0), Text("/srv"), I4(0x1)});
      return job;
    };
    w.first = job_named("First");
    w.job = job_named("Backup");
    w.alert = Create<Alert>(server, ObjectKind::kAlert);
    Ok(*w.alert, "SetGeneralProps",
       {Text("Mail"), Text(""), I2(kAlertTypeNoMail), I4(kAlertEnabled), I4(0), Text("s"),
        Text("t"), Text("ops@example.org"), Text("")});
    w.queue = Create<JobQueue>(server, ObjectKind::kJobQueue);
    w.earlier_queue = Create<JobQueue>(server, ObjectKind::kJobQueue);
    EXPECT_EQ(Put(*w.queue, "Name", Text("Night")), S_OK);
    EXPECT_EQ(Put(*w.earlier_queue, "Name", Text("Evening")), S_OK);
    // Publishing in this order gives per-kind IDs: Daily 1 and Spare 2, First 1 and Backup 2,
    // Night 1 and Evening 2.
    for (AutomationObject* o : std::initializer_list<AutomationObject*>{
             w.event.get(), w.spare_event.get(), w.pool.get(), w.first.get(), w.job.get(),
             w.alert.get(), w.queue.get(), w.earlier_queue.get()}) {
      Publish(*o);
    }
    // One of each link kind. The job gets an event, a resource (2 units), a predecessor and exit
    // codes; the alert gets a predecessor; the queue gets a job, an alert, an event and a
    // predecessor queue.
    Ok(*w.job, "AttachEvent", {Object(w.event)});
    Ok(*w.job, "AttachResource", {Object(w.pool), I4(2)});
    Ok(*w.job, "AttachPredecessorJob", {Object(w.first), I4(1), Text("(0)")});
    Ok(*w.job, "SetExitCodes",
       {I4Array({0}), I4Array({1}), BstrArray({"OK"}), BstrArray({"fine"}),
        Variant::FromBool(true)});
    Ok(*w.alert, "AttachPredecessorJob", {Object(w.first), I4(2), Text("(1)")});
    Ok(*w.queue, "AttachJob", {Object(w.job)});
    Ok(*w.queue, "AttachAlert", {Object(w.alert)});
    Ok(*w.queue, "AttachEvent", {Object(w.event)});
    Ok(*w.queue, "AttachPredecessorJobQueue", {Object(w.earlier_queue), I4(1)});
    server.runtime().set_object_store(&server.store());
    // A forced save writes everything built, so each case starts from a saved file whose records
    // the store can reuse.
    server.store().SaveLoadData(StoreAction::kForcedSave);
    return w;
  }
  // What a save asked for by any later change writes, against every record encoded afresh.
  void ExpectNextSaveCurrent(Server& server, std::string_view when) {
    // Counting writes shows the save really wrote rather than being skipped as having nothing to
    // do. Its bytes must then equal a fresh encoding of every record, so any stale reused record
    // shows up as a mismatch.
    const int64_t writes = server.store().writes();
    server.store().SaveLoadData(StoreAction::kSave);
    ASSERT_EQ(server.store().writes(), writes + 1) << when;
    EXPECT_TRUE(::orvex::testing::ReadFile(path_) == server.store().TEST_EncodeFresh()) << when;
  }
};

TEST_F(RecordCacheTest, EveryChangeReachesTheNextSave) {
  // Removes the object straight from the catalogue, with no client call, so nothing notifies the
  // objects linked to it.
  const auto deleted = [](Server& server, const std::shared_ptr<ScheduledObject>& object) {
    server.runtime().catalogue().Remove(object->kind(), object->id());
  };
  // Each case names a change, says whether it saves by itself, and makes the change on a freshly
  // built world.
  const struct {
    const char* what;
    Saves saves;  // whether the change asks for a save itself
    std::function<void(Server&, World&)> change;
  } cases[] = {
      {"a shared property put", Saves::kItself,
       [this](Server&, World& w) { EXPECT_EQ(Put(*w.queue, "Comment", Text("c")), S_OK); }},
      {"a name put", Saves::kItself,
       [this](Server&, World& w) { EXPECT_EQ(Put(*w.job, "Name", Text("Renamed")), S_OK); }},
      {"a screen position put", Saves::kItself,
       [this](Server&, World& w) { EXPECT_EQ(Put(*w.pool, "ScreenPosY", I4(9)), S_OK); }},
      {"an event's schedule field", Saves::kItself,
       [this](Server&, World& w) { EXPECT_EQ(Put(*w.event, "MinutePulseInterval", I4(7)), S_OK); }},
      {"an event's general properties", Saves::kItself,
       [this](Server&, World& w) { Ok(*w.event, "SetProps", EventProps("Hourly", 46001)); }},
      {"an event's general properties stored up to a bad date", Saves::kLater,
       [this](Server&, World& w) {
         // SetProps fails on the begin date after storing the fields before it. A failing call
         // asks for no save, so the next save must still pick up the partial change.
         EXPECT_EQ(Call(*w.event, "SetProps", EventProps("Half", 1e9)), E_INVALIDARG);
       }},
      {"a job's general properties", Saves::kItself,
       [this](Server&, World& w) {
         Ok(*w.job, "SetGeneralProps",
            {Text("Backup"), Text("n"), Text("/bin/true"), Text("-x"), Text("corp\\Other"),
             Text("p2"), Text(""), I2(1), I4(32), I4(5), Text("/tmp"), I4(0x3)});
       }},
      {"a job property put", Saves::kItself,
       [this](Server&, World& w) { EXPECT_EQ(Put(*w.job, "RetryCount", I2(4)), S_OK); }},
      {"a job's script values", Saves::kItself,
       [this](Server&, World& w) {
         Ok(*w.job, "SetActiveScriptValues", {I2(2), I2(1), Text("x = 1;")});
       }},
      {"a job's exit codes", Saves::kItself,
       [this](Server&, World& w) {
         Ok(*w.job, "SetExitCodes",
            {I4Array({3}), I4Array({2}), BstrArray({"Busy"}), BstrArray({""}),
             Variant::FromBool(false)});
       }},
      {"attaching and detaching a job's event", Saves::kItself,
       [this](Server&, World& w) {
         Ok(*w.job, "AttachEvent", {Object(w.spare_event)});
         Ok(*w.job, "DetachEvent", {Object(w.event)});
       }},
      {"detaching a job's resources", Saves::kItself,
       [this](Server&, World& w) { Ok(*w.job, "DetachAllResources"); }},
      {"a job's predecessors cut short by an unknown name", Saves::kLater,
       [this](Server&, World& w) {
         // The unknown name stops the call with an error; whatever it changed before that must
         // still reach the next save.
         EXPECT_NE(Call(*w.job, "AttachMultiplePredecessorJobs",
                        {BstrArray({"No such job"}), I4Array({1}), BstrArray({""}),
                         Variant::FromBool(true)}),
                   S_OK);
       }},
      {"detaching an alert's predecessor", Saves::kItself,
       [this](Server&, World& w) { Ok(*w.alert, "DetachPredecessorJob", {Object(w.first)}); }},
      {"an alert's message text", Saves::kItself,
       [this](Server&, World& w) { EXPECT_EQ(Put(*w.alert, "MsgText", Text("t")), S_OK); }},
      {"a queue's jobs, alerts and predecessor queues", Saves::kItself,
       [this](Server&, World& w) {
         Ok(*w.queue, "DetachJob", {Object(w.job)});
         Ok(*w.queue, "AttachJob", {Object(w.first)});
         Ok(*w.queue, "DetachAlert", {Object(w.alert)});
         Ok(*w.queue, "DetachAllPredecessorJobQueues");
       }},
      {"a queue's jobs cut short by an unknown name", Saves::kLater,
       [this](Server&, World& w) {
         EXPECT_NE(Call(*w.queue, "AttachMultipleJobs",
                        {BstrArray({"No such job"}), Variant::FromBool(true)}),
                   S_OK);
       }},
      {"the owner and the trustees", Saves::kItself,
       [this](Server&, World& w) {
         Ok(*w.event, "SetTrusteeAccess", {Text("corp\\bob"), I4(5)});
         Ok(*w.event, "SetOwner", {Text("corp\\alice")});
       }},
      {"a resource's counters", Saves::kItself,
       [this](Server&, World& w) {
         EXPECT_EQ(Put(*w.pool, "MaxQty", I4(6)), S_OK);
         EXPECT_EQ(Put(*w.pool, "Condition", I4(1)), S_OK);
       }},
      {"a resource turned to a performance counter that cannot be watched", Saves::kLater,
       [this](Server&, World& w) {
         EXPECT_NE(Call(*w.pool, "SetGeneralProps",
                        {Text("Tape"), Text(""), I2(2), I4(4), I4(4), Text("Processor"),
                         Text("_Total"), Text("% Processor Time"), I4(1), I4(50), I4(1)}),
                   S_OK);
       }},
      {"quantity taken and given back by the engine", Saves::kLater,
       [this](Server& server, World& w) {
         // Both states are checked: once with 3 units held by the job, and again after they are
         // released.
         ASSERT_TRUE(w.pool->TryAcquire(w.job->id(), 3));
         ExpectNextSaveCurrent(server, "before");
         w.pool->Release(w.job->id());
       }},
      {"a linked event deleted, then dropped by a client's read", Saves::kLater,
       [this, deleted](Server& server, World& w) {
         deleted(server, w.event);
         // The save between deletion and read checks the removal alone. The read, which drops the
         // stale link, is then checked by the final save.
         ExpectNextSaveCurrent(server, "before");
         Ok(*w.job, "GetEventNames");
       }},
      {"a predecessor deleted, then dropped by the engine", Saves::kLater,
       [this, deleted](Server& server, World& w) {
         deleted(server, w.first);
         ExpectNextSaveCurrent(server, "before");
         // Firing the alert makes the engine drop the deleted predecessor from the alert's links.
         w.alert->ActivateAlert(OleDate(46001.75));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no file, so its IDs and bytes depend only on Build and the change.
    std::remove(path_.c_str());
    Server server(path_);
    World world = Build(server);
    c.change(server, world);
    // A change that saves by itself must already have left the file current, before any further
    // save.
    if (c.saves == Saves::kItself) {
      EXPECT_TRUE(::orvex::testing::ReadFile(path_) == server.store().TEST_EncodeFresh())
          << "the change's own save";
    }
    // Even after that, a save asked for later must still write and match.
    ExpectNextSaveCurrent(server, "after the change");
  }
}

// Clients changing objects at once, each change saved by its own request: once they are done,
// the file holds every change, though saves ran while records changed under them.
TEST_F(RecordCacheTest, ChangesMadeDuringSavesReachTheFile) {
  Server server(path_);
  World w = Build(server);
  const std::vector<std::shared_ptr<ScheduledObject>> objects = {w.event, w.pool, w.job, w.alert,
                                                                 w.queue};
  // Five objects, each changed 40 times from its own thread, so a save requested by one client
  // runs while the others are changing records.
  constexpr int kChanges = 40;
  std::vector<std::thread> clients;
  for (const auto& object : objects) {
    // Captures the pointer by value, so each thread keeps its object alive.
    clients.emplace_back([object] {
      // Each thread has its own result rather than the fixture's out_, which all the threads would
      // otherwise share.
      DispatchResult out;
      for (int i = 0; i < kChanges; ++i) {
        // A failed ASSERT here ends only this thread's lambda.
        ASSERT_EQ(CallInto(out, *object, "Comment", {Text("change " + std::to_string(i))},
                           MemberKind::kPropertyPut),
                  S_OK);
      }
    });
  }
  for (auto& client : clients) client.join();
  // No save is left outstanding once every client has finished.
  EXPECT_EQ(server.store().pending(), 0);
  // The file matches a fresh encoding, so no change made while an earlier save was running went
  // missing.
  EXPECT_TRUE(::orvex::testing::ReadFile(path_) == server.store().TEST_EncodeFresh());
}

}  // namespace
}  // namespace orvex
