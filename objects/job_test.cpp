/*
 * Exercises the Job automation object through its dispatch interface. It covers defaults, the
 * order in which Publish and SetGeneralProps validate, each setter's checks with its change mask
 * and message, password scrambling and the owner rules, the guard while a job is busy, the exit
 * code table, the environment block, the creator, attached events, resources and predecessors, and
 * Clone and CloneEx. The JobTest fixture serves Job in runtime_ and builds jobs by SetGeneralProps
 * followed by an optional Publish. It puts FakeObject events and resources straight into the
 * catalogue. Refused calls are checked against a Snapshot of name, record and flags; accepted ones
 * against recorded events and runtime_.saves().
 */
#include "objects/job.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "automation/array_testing.h"
#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "automation/server/notification_queue.h"
#include "log/log_flags.h"
#include "objects/fake_object_testing.h"
#include "objects/svc_mgr_internal.h"
#include "store/password_scramble.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::BstrArray;
using testing::I4Array;

// DISPIDs of the two events a job fires; Changed and the recorders compare against these values.
constexpr DISPID kMessageLogged = 1;
constexpr DISPID kPropertyChanged = 2;
// One text shared by every member refused for a busy state, whichever member was called.
constexpr const char* kBusyText =
    "Operation not allowed when Job is Running, Pending Start or Pending Termination.";

// A value that is not a BSTR array becomes a one-element marker, so a mismatch shows readably in
// the failure message instead of comparing as an empty list.
std::vector<std::string> Strings(const Variant& value) {
  return BstrElementsOf(value).value_or(std::vector<std::string>{"<not a BSTR array>"});
}
Variant Obj(const std::shared_ptr<AutomationObject>& object) {
  return Variant::FromDispatch(object);
}

// The twelve values of SetGeneralProps, those of a job that passes validation by default.
struct General {
  std::string name = "Backup";
  std::string comment = "nightly";
  std::string application = "/usr/bin/backup";
  std::string parameters = "--all";
  std::string account = "CORP\\alice";
  std::string password = "s3cret";
  std::string key_strokes;
  int16_t window_state = 1;
  int32_t priority = 32;
  int32_t max_runtime = 0;
  std::string working_directory = "/srv";
  // 0x22 is also the Flags default of a new job. Its 0x2 bit is the one whose absence, as in 0x20,
  // lets any window state pass.
  int32_t flags = 0x22;

  // The order is SetGeneralProps' parameter order, with the password sixth (index 5, read by
  // outputs.at(5) below). GetGeneralProps returns the same order, so its outputs compare directly
  // with Args().
  std::vector<Variant> Args() const {
    const auto text = [](const std::string& s) { return Variant::FromBstr(Bstr(s)); };
    return {text(name),
            text(comment),
            text(application),
            text(parameters),
            text(account),
            text(password),
            text(key_strokes),
            Variant::FromI2(window_state),
            Variant::FromI4(priority),
            Variant::FromI4(max_runtime),
            text(working_directory),
            Variant::FromI4(flags)};
  }
};

using Seen = FiredEvents;

// PropertyChanged always comes first, carrying the mask as an I4 and empty text. MessageLogged at
// kLogInfo follows only for a non-empty message; ScreenPosX, for example, gives mask 0x10000 and
// no message. A mask of 0 still yields a PropertyChanged event, as every attach and detach below
// shows.
Seen Changed(uint32_t mask, const std::string& message) {
  Seen seen{{kPropertyChanged, static_cast<int32_t>(mask), ""}};
  if (!message.empty()) seen.emplace_back(kMessageLogged, kLogInfo, message);
  return seen;
}

class JobTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<Job>();
  }

  // Every job starts from General's values with only the name changed, so it passes validation.
  // EXPECT rather than ASSERT hands the job back even if a step fails. With publish false the job
  // stays a draft that can be edited before its first Publish.
  std::shared_ptr<Job> NewJob(const std::string& name, bool publish = true) {
    auto job = std::make_shared<Job>(runtime_);
    General general;
    general.name = name;
    EXPECT_EQ(Call(*job, "SetGeneralProps", general.Args()), S_OK) << ErrorText();
    if (publish) {
      EXPECT_EQ(Call(*job, "Publish"), S_OK) << ErrorText();
    }
    return job;
  }
  // With publish false the object is left out of the catalogue, the case that attach calls must
  // refuse; otherwise it is published there directly.
  std::shared_ptr<FakeObject> NewObject(ObjectKind kind, const std::string& name,
                                        bool publish = true) {
    auto object = std::make_shared<FakeObject>(runtime_, kind);
    object->set_name(name);
    if (publish) runtime_.catalogue().Publish(object);
    return object;
  }

  // What a refused call must leave alone.
  struct Snapshot {
    std::string name;
    JobRecord record;
    int32_t flags;
    bool operator==(const Snapshot&) const = default;
  };
  // Name, record and flags are read through separate accessors, so a refused call that touched any
  // of the three fails the defaulted comparison.
  static Snapshot Snap(const Job& job) { return {job.name(), job.record(), job.flags()}; }
};

// Reads every property of an unpublished job. GetActiveScriptValues gives engine 0, condition 0
// and an empty script, and GetExitCodes gives a count of 0. The not-implemented check runs on a
// separate, published job.
TEST_F(JobTest, ANewJobHasTheDefaultsAndOnlyTheScriptMembersAreNotImplemented) {
  Job job(runtime_);
  const struct {
    const char* property;
    Variant value;
  } defaults[] = {
      {"Flags", Variant::FromI4(0x22)},   {"InitialWindowState", Variant::FromI2(1)},
      {"Priority", Variant::FromI4(32)},  {"MaxRuntime", Variant::FromI4(0)},
      {"RetryCount", Variant::FromI2(0)}, {"RetryInterval", Variant::FromI4(0)},
      {"State", Variant::FromI4(0)},      {"ActiveOutputInterface", Variant::FromI4(0)},
      {"ExitCode", Variant::FromI4(0)},   {"ID", Variant::FromI4(0)},
      {"Home", Text("TESTHOST")},         {"Account", Text("")},
      {"KeyStrokes", Text("")},
  };
  for (const auto& d : defaults) {
    ASSERT_EQ(Get(job, d.property), S_OK) << d.property;
    EXPECT_EQ(out_.result, d.value) << d.property;
  }
  ASSERT_EQ(Call(job, "GetActiveScriptValues"), S_OK);
  EXPECT_EQ(out_.outputs, (std::vector<Variant>{Variant::FromI2(0), Variant::FromI2(0), Text("")}));
  ASSERT_EQ(Call(job, "GetExitCodes"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));

  auto published = NewJob("Probe");
  ExpectOnlyTheseAreNotImplemented(*published);
}

TEST_F(JobTest, PublishValidatesInOrder) {
  NewJob("Taken");
  auto job = std::make_shared<Job>(runtime_);
  // Everything wrong at once; each row mends what the previous failure named.
  JobRecord broken;
  broken.retry_count = 1;
  broken.initial_window_state = 9;
  broken.priority = 100;
  broken.script_condition = 5;
  broken.script_engine = 3;
  job->TEST_SetRecord(broken);
  // Publish is retried after each mend, so each failure is the first check still failing. The rows
  // therefore fix the order: name, uniqueness, application, working directory, account, password,
  // retry interval, window state, priority, script condition, script engine. The name is held
  // outside the record, so its mends call set_name; "taken" then clashes with the published
  // "Taken", showing uniqueness ignores case.
  const struct {
    const char* expected;
    std::function<void(JobRecord&)> mend;
  } steps[] = {
      {"The Job Name is invalid.", [&](JobRecord&) { job->set_name("taken"); }},
      {"Job Name is not unique.", [&](JobRecord&) { job->set_name("Mine"); }},
      {"The Application Name is invalid.", [](JobRecord& r) { r.application_name = "/bin/x"; }},
      {"The Working Directory must not be empty.", [](JobRecord& r) { r.working_directory = "/"; }},
      {"The Account Name is invalid.", [](JobRecord& r) { r.account = "alice"; }},
      {"The Password can not be empty.", [](JobRecord& r) { r.password = "pw"; }},
      {"The Error Retry Interval is invalid.", [](JobRecord& r) { r.retry_interval = 5; }},
      {"Initial Window State is invalid for an Interactive Job.",
       [](JobRecord& r) { r.initial_window_state = 3; }},
      {"Job Priority value is invalid.", [](JobRecord& r) { r.priority = 256; }},
      {"Scriptlet Execution Condition value is invalid.",
       [](JobRecord& r) { r.script_condition = 2; }},
      {"Scriptlet Engine value is invalid.", [](JobRecord& r) { r.script_engine = 4; }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.expected);
    EXPECT_EQ(Call(*job, "Publish"), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), step.expected);
    EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexJob");
    EXPECT_FALSE(job->published());
    JobRecord r = job->record();
    step.mend(r);
    job->TEST_SetRecord(r);
  }
  ASSERT_EQ(Call(*job, "Publish"), S_OK) << ErrorText();
  EXPECT_EQ(out_.result, Variant::FromI4(2));
}

// Each case changes one field of an unpublished default job and must still publish. A negative
// interval passes here with retry count 1, though the RetryInterval setter refuses -5. Window
// state 42 passes once flags 0x20 drop bit 0x2. An application ending in .LNK or .desktop needs no
// working directory.
TEST_F(JobTest, ValidationLetsThroughWhatOnlyLooksOdd) {
  const struct {
    const char* what;
    std::function<void(JobRecord&)> change;
    int32_t flags;
  } cases[] = {
      {"no retries, no interval", [](JobRecord& r) { r.retry_interval = 0; }, 0x22},
      {"a negative interval is not zero",
       [](JobRecord& r) { r.retry_count = 1, r.retry_interval = -1; }, 0x22},
      {"any window state for a job that is not interactive",
       [](JobRecord& r) { r.initial_window_state = 42; }, 0x20},
      {"a shortcut needs no working directory",
       [](JobRecord& r) { r.application_name = "C:/Links/Backup.LNK", r.working_directory = ""; },
       0x22},
      {"nor does a desktop entry",
       [](JobRecord& r) { r.application_name = "/a/b.desktop", r.working_directory = ""; }, 0x22},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drafts let the record be edited before the first Publish; the counter keeps the names
    // distinct.
    auto job = NewJob("Job" + std::to_string(n++), false);
    JobRecord r = job->record();
    c.change(r);
    job->TEST_SetRecord(r);
    // Flags are read through flags(), apart from record(), so they are set through the Flags
    // property rather than the record edit.
    ASSERT_EQ(Put(*job, "Flags", Variant::FromI4(c.flags)), S_OK);
    EXPECT_EQ(Call(*job, "Publish"), S_OK) << ErrorText();
  }
}

// The rows run in order on one job, so each sees what earlier rows left. The window-state refusals
// meet the default interactive flags 0x22, and the RetryInterval refusals come after RetryCount
// became 2. A refusal must leave the snapshot, the save count and the events untouched. A change
// must save exactly once and fire its mask bit with its message.
TEST_F(JobTest, EverySetterChecksItsValueAndAnnouncesItsChange) {
  // "Other" is published first so that " other " is refused as not unique once trimmed, despite
  // its capitals.
  NewJob("Other");
  auto job = NewJob("Backup");
  // Limits traced by the rows: a 16-character domain or a 256-character user name is too long.
  // 1024 keystrokes are refused while "DIR~" plus 1019 characters, 1023 in all, pass. A
  // 32768-character comment is refused. Masks run from 0x1 for Name to 0x2000 for MaxRuntime; both
  // screen positions share 0x10000, and SetActiveScriptValues fires mask 0.
  EventRecorder events(*job);
  const struct {
    const char* member;
    MemberKind kind;
    std::vector<Variant> inputs;
    HRESULT hr;
    std::string text;  // on failure: the error; on success: the message logged
    uint32_t mask;     // on success
  } cases[] = {
      // Refusals, each leaving the job as it was.
      {"Name", MemberKind::kPropertyPut, {Text("")}, E_INVALIDARG, "The Job Name is invalid.", 0},
      {"Name",
       MemberKind::kPropertyPut,
       {Text("   ")},
       E_INVALIDARG,
       "The Job Name is invalid.",
       0},
      {"Name",
       MemberKind::kPropertyPut,
       {Text(" other ")},
       E_INVALIDARG,
       "Job Name is not unique.",
       0},
      {"WorkingDirectory",
       MemberKind::kPropertyPut,
       {Text("")},
       E_INVALIDARG,
       "The Working Directory must not be empty.",
       0},
      {"ApplicationName",
       MemberKind::kPropertyPut,
       {Text("")},
       E_INVALIDARG,
       "The Application Name is invalid.",
       0},
      {"Account",
       MemberKind::kPropertyPut,
       {Text("")},
       E_INVALIDARG,
       "The Account Name is invalid.",
       0},
      {"Account",
       MemberKind::kPropertyPut,
       {Text(std::string(16, 'D') + "\\alice")},
       E_INVALIDARG,
       "The Account Name is too long: the domain may have at most 15 and the user name at most "
       "255 characters.",
       0},
      {"Account",
       MemberKind::kPropertyPut,
       {Text(std::string(256, 'u'))},
       E_INVALIDARG,
       "The Account Name is too long: the domain may have at most 15 and the user name at most "
       "255 characters.",
       0},
      {"Password",
       MemberKind::kPropertyPut,
       {Text("")},
       E_INVALIDARG,
       "The Password can not be empty.",
       0},
      {"KeyStrokes",
       MemberKind::kPropertyPut,
       {Text(std::string(1024, 'k'))},
       E_INVALIDARG,
       "The Keystrokes may have at most 1023 characters.",
       0},
      {"InitialWindowState",
       MemberKind::kPropertyPut,
       {Variant::FromI2(4)},
       E_INVALIDARG,
       "Initial Window State is invalid for Interactive Job.",
       0},
      {"InitialWindowState",
       MemberKind::kPropertyPut,
       {Variant::FromI2(0)},
       E_INVALIDARG,
       "Initial Window State is invalid for Interactive Job.",
       0},
      {"Priority",
       MemberKind::kPropertyPut,
       {Variant::FromI4(100)},
       E_INVALIDARG,
       "Job Priority value is invalid.",
       0},
      {"SetActiveScriptValues",
       MemberKind::kMethod,
       {Variant::FromI2(3), Variant::FromI2(7), Text("x")},
       E_INVALIDARG,
       "Scriptlet Engine value is invalid.",
       0},
      {"SetActiveScriptValues",
       MemberKind::kMethod,
       {Variant::FromI2(2), Variant::FromI2(3), Text("x")},
       E_INVALIDARG,
       "Scriptlet Execution Condition value is invalid.",
       0},
      {"Comment",
       MemberKind::kPropertyPut,
       {Text(std::string(32768, 'c'))},
       E_INVALIDARG,
       "The comment is longer than 32767 characters.",
       0},
      // Changes.
      {"Name", MemberKind::kPropertyPut, {Text("  Renamed ")}, S_OK, "Name Modified.", 0x1},
      {"Comment", MemberKind::kPropertyPut, {Text("weekly")}, S_OK, "Comment Modified.", 0x2},
      {"Flags",
       MemberKind::kPropertyPut,
       {Variant::FromI4(0x123)},
       S_OK,
       "Runtime Flags Modified.",
       0x4},
      {"RetryCount",
       MemberKind::kPropertyPut,
       {Variant::FromI2(2)},
       S_OK,
       "Retry Count Modified.",
       0x8},
      {"RetryInterval",
       MemberKind::kPropertyPut,
       {Variant::FromI4(0)},
       E_INVALIDARG,
       "The Error Retry Interval is invalid.",
       0},
      {"RetryInterval",
       MemberKind::kPropertyPut,
       {Variant::FromI4(-5)},
       E_INVALIDARG,
       "The Error Retry Interval is invalid.",
       0},
      {"RetryInterval",
       MemberKind::kPropertyPut,
       {Variant::FromI4(10)},
       S_OK,
       "Retry Interval Modified.",
       0x10},
      {"WorkingDirectory",
       MemberKind::kPropertyPut,
       {Text("/var")},
       S_OK,
       "Working Directory Modified.",
       0x20},
      {"ApplicationName",
       MemberKind::kPropertyPut,
       {Text("/usr/bin/other")},
       S_OK,
       "Application Name Modified.",
       0x40},
      {"ApplicationParameters",
       MemberKind::kPropertyPut,
       {Text("-x")},
       S_OK,
       "Application Parameters Modified.",
       0x80},
      {"Account", MemberKind::kPropertyPut, {Text("CORP\\bob")}, S_OK, "Account Modified.", 0x100},
      {"KeyStrokes",
       MemberKind::kPropertyPut,
       {Text("DIR~" + std::string(1019, 'K'))},
       S_OK,
       "Keystrokes Modified.",
       0x200},
      {"EnvironmentBlock",
       MemberKind::kPropertyPut,
       {Text("A=1\nB=2")},
       S_OK,
       "Environment Block Modified.",
       0x400},
      {"InitialWindowState",
       MemberKind::kPropertyPut,
       {Variant::FromI2(3)},
       S_OK,
       "Initial Window State Modified.",
       0x800},
      {"Priority",
       MemberKind::kPropertyPut,
       {Variant::FromI4(128)},
       S_OK,
       "Priority Modified.",
       0x1000},
      {"MaxRuntime",
       MemberKind::kPropertyPut,
       {Variant::FromI4(90)},
       S_OK,
       "Max Runtime Modified.",
       0x2000},
      {"ScreenPosX", MemberKind::kPropertyPut, {Variant::FromI4(10)}, S_OK, "", 0x10000},
      {"ScreenPosY", MemberKind::kPropertyPut, {Variant::FromI4(20)}, S_OK, "", 0x10000},
      {"SetActiveScriptValues",
       MemberKind::kMethod,
       {Variant::FromI2(2), Variant::FromI2(1), Text("WScript.Echo(1)")},
       S_OK,
       "Active Script Values Modified.",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " -> " + c.text);
    const Snapshot before = Snap(*job);
    const int saves = runtime_.saves();
    ASSERT_EQ(Call(*job, c.member, c.inputs, c.kind), c.hr);
    if (Failed(c.hr)) {
      EXPECT_EQ(ErrorText(), c.text);
      EXPECT_EQ(Snap(*job), before);
      EXPECT_EQ(runtime_.saves(), saves);
      EXPECT_EQ(events.Take(), Seen{});
    } else {
      EXPECT_EQ(runtime_.saves(), saves + 1);
      EXPECT_EQ(events.Take(), Changed(c.mask, c.text));
    }
  }
  // The name is stored trimmed and keystrokes in lower case, "DIR~" becoming "dir~"; the
  // KeyStrokes getter returns that stored form.
  const JobRecord r = job->record();
  EXPECT_EQ(job->name(), "Renamed");
  EXPECT_EQ(r.key_strokes, "dir~" + std::string(1019, 'k'));
  EXPECT_EQ(r.script, "WScript.Echo(1)");
  EXPECT_EQ(r.retry_interval, 10);
  EXPECT_EQ(r.initial_window_state, 3);
  ASSERT_EQ(Get(*job, "KeyStrokes"), S_OK);
  EXPECT_EQ(out_.result, Text(r.key_strokes));

  // A non-interactive job takes any window state; the working directory of a shortcut may be
  // emptied.
  ASSERT_EQ(Put(*job, "Flags", Variant::FromI4(0x20)), S_OK);
  EXPECT_EQ(Put(*job, "InitialWindowState", Variant::FromI2(-7)), S_OK);
  ASSERT_EQ(Put(*job, "ApplicationName", Text("/home/a/Backup.LNK")), S_OK);
  EXPECT_EQ(Put(*job, "WorkingDirectory", Text("")), S_OK);
}

TEST_F(JobTest, PasswordIsPlainInsideAndScrambledOutside) {
  auto job = NewJob("Backup");
  EventRecorder events(*job);
  const int saves = runtime_.saves();
  // Any bytes, NULs and characters outside the basic plane included, and longer than the key.
  const std::string password =
      std::string("p\0\xFF\xC3\xA9\xF0\x9F\x98\x80", 9) + std::string(60, 'x');
  ASSERT_EQ(Put(*job, "Password", Text(password)), S_OK);
  // The Password property stores the bytes exactly as given.
  EXPECT_EQ(job->record().password, password);
  // Saved, but no PropertyChanged and no message.
  EXPECT_EQ(runtime_.saves(), saves + 1);
  EXPECT_EQ(events.Take(), Seen{});

  // get_Password is called with an argument, here arbitrary text. PasswordScramble applied to its
  // output gives the plain password back, so applying the scramble twice returns the original.
  ASSERT_EQ(Call(*job, "get_Password", {Text("any code")}), S_OK);
  const std::string scrambled = out_.result.GetBstr()->str();
  EXPECT_NE(scrambled, password);
  EXPECT_EQ(PasswordScramble(std::string_view(scrambled)), password);
  ASSERT_EQ(Call(*job, "GetGeneralProps"), S_OK);
  // GetGeneralProps hands out the same scrambled form as its sixth output.
  EXPECT_EQ(out_.outputs.at(5), Text(scrambled));

  // The password given to SetGeneralProps is plain.
  General general;
  general.password = "plain";
  ASSERT_EQ(Call(*job, "SetGeneralProps", general.Args()), S_OK);
  EXPECT_EQ(job->record().password, "plain");
}

// Alice owns the job and bob is a trustee with access 3. Bob may change the comment but not
// Account or Password; rfind at position 0 checks that the error text begins with the refusal. An
// empty password, otherwise refused with E_INVALIDARG, also gets E_ACCESSDENIED from bob, so the
// owner check runs first.
TEST_F(JobTest, AccountAndPasswordNeedTheOwner) {
  auto job = NewJob("Backup");
  job->security().set_state(SecurityState{"TESTHOST\\alice", {{"TESTHOST\\bob", 3}}});
  CallContext bob;
  bob.account = "TESTHOST\\bob";
  bob.uid = 1001;
  CallContext alice;
  alice.account = "TESTHOST\\alice";
  alice.uid = 1000;
  {
    ScopedCallContext as_bob(bob);
    EXPECT_EQ(Put(*job, "Comment", Text("bob was here")), S_OK);
    for (const char* member : {"Account", "Password"}) {
      EXPECT_EQ(Put(*job, member, Text("CORP\\mallory")), E_ACCESSDENIED) << member;
      EXPECT_EQ(ErrorText().rfind("You may not perform this action", 0), 0u) << ErrorText();
    }
    // The owner check comes before the value check.
    EXPECT_EQ(Put(*job, "Password", Text("")), E_ACCESSDENIED);
  }
  ScopedCallContext as_alice(alice);
  EXPECT_EQ(Put(*job, "Account", Text("CORP\\alice")), S_OK);
  EXPECT_EQ(Put(*job, "Password", Text("new")), S_OK);
  EXPECT_EQ(job->record().password, "new");
}

// The owner is matched regardless of case ("ALICE" against "alice"). An administrator reads the
// scrambled password, even of an object without an owner. Anyone else, trustee included, gets an
// empty string from both get_Password and GetGeneralProps, and the call still returns S_OK.
TEST_F(JobTest, OnlyThoseWhoMaySetThePasswordReadIt) {
  auto job = NewJob("Backup");
  ASSERT_EQ(Put(*job, "Password", Text("s3cret")), S_OK);
  const std::string scrambled = PasswordScramble(std::string_view("s3cret"));
  const CallContext bob{.account = "TESTHOST\\bob", .uid = 1001};
  const CallContext alice{.account = "TESTHOST\\ALICE", .uid = 1000};  // any case
  const CallContext root{.account = "TESTHOST\\root", .administrator = true};
  const struct {
    std::string owner;
    const CallContext* caller;
    std::string seen;
  } cases[] = {
      {"TESTHOST\\alice", &alice, scrambled},
      {"TESTHOST\\alice", &root, scrambled},
      {"TESTHOST\\alice", &bob, ""},  // a trustee with READ and WRITE, not the owner
      {"", &bob, ""},                 // an object without an owner has no owner to be
      {"", &root, scrambled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner + " read by " + c.caller->account);
    job->security().set_state(SecurityState{c.owner, {{"TESTHOST\\bob", 3}}});
    ScopedCallContext call(*c.caller);
    ASSERT_EQ(Call(*job, "get_Password", {Text("")}), S_OK);
    EXPECT_EQ(out_.result, Text(c.seen));
    ASSERT_EQ(Call(*job, "GetGeneralProps"), S_OK);
    EXPECT_EQ(out_.outputs.at(5), Text(c.seen));
  }
  // Clone copies the real password, whoever asks.
  ScopedCallContext call(bob);
  ASSERT_EQ(Call(*job, "Clone"), S_OK) << ErrorText();
  auto copy = std::dynamic_pointer_cast<Job>(ResultObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->record().password, "s3cret");
}

// Every state from kJobUnknown to kJobRunningScript is visited. Only pending start, running and
// pending termination count as busy, so kJobRunningScript, which RunScript refuses, does not block
// these members. In a busy state every guarded member gets E_ACCESSDENIED with kBusyText and
// leaves the snapshot unchanged. Otherwise each succeeds in list order, so each detach follows its
// attach.
TEST_F(JobTest, WhileBusyOnlyFlagsScreenPositionAndOwnerMayChange) {
  auto job = NewJob("Backup");
  auto event = NewObject(ObjectKind::kEvent, "Daily");
  auto resource = NewObject(ObjectKind::kResource, "Tape");
  auto predecessor = NewJob("Before");
  const struct {
    const char* member;
    MemberKind kind;
    std::vector<Variant> inputs;
  } guarded[] = {
      {"Name", MemberKind::kPropertyPut, {Text("Backup2")}},
      {"Comment", MemberKind::kPropertyPut, {Text("c")}},
      {"WorkingDirectory", MemberKind::kPropertyPut, {Text("/x")}},
      {"ApplicationName", MemberKind::kPropertyPut, {Text("/bin/y")}},
      {"ApplicationParameters", MemberKind::kPropertyPut, {Text("-v")}},
      {"Account", MemberKind::kPropertyPut, {Text("CORP\\bob")}},
      {"Password", MemberKind::kPropertyPut, {Text("pw")}},
      {"KeyStrokes", MemberKind::kPropertyPut, {Text("a")}},
      {"EnvironmentBlock", MemberKind::kPropertyPut, {Text("A=1")}},
      {"InitialWindowState", MemberKind::kPropertyPut, {Variant::FromI2(2)}},
      {"Priority", MemberKind::kPropertyPut, {Variant::FromI4(64)}},
      {"MaxRuntime", MemberKind::kPropertyPut, {Variant::FromI4(5)}},
      {"RetryCount", MemberKind::kPropertyPut, {Variant::FromI2(1)}},
      {"RetryInterval", MemberKind::kPropertyPut, {Variant::FromI4(5)}},
      {"SetActiveScriptValues",
       MemberKind::kMethod,
       {Variant::FromI2(2), Variant::FromI2(1), Text("x")}},
      {"SetExitCodes",
       MemberKind::kMethod,
       {I4Array({0}), I4Array({1}), BstrArray({"OK"}), BstrArray({""}), Variant::FromBool(false)}},
      {"SetGeneralProps", MemberKind::kMethod,
       [] {
         General g;
         g.comment = "changed";
         return g.Args();
       }()},
      // Nothing changes but the password: the mask is 0, not the flags alone.
      {"SetGeneralProps", MemberKind::kMethod,
       [] {
         General g;
         g.password = "other";
         return g.Args();
       }()},
      {"AttachEvent", MemberKind::kMethod, {Obj(event)}},
      {"DetachEvent", MemberKind::kMethod, {Obj(event)}},
      {"DetachAllEvents", MemberKind::kMethod, {}},
      {"AttachMultipleEvents",
       MemberKind::kMethod,
       {BstrArray({"Daily"}), Variant::FromBool(false)}},
      {"AttachResource", MemberKind::kMethod, {Obj(resource), Variant::FromI4(1)}},
      {"DetachResource", MemberKind::kMethod, {Obj(resource)}},
      {"DetachAllResources", MemberKind::kMethod, {}},
      {"AttachMultipleResources",
       MemberKind::kMethod,
       {BstrArray({"Tape"}), I4Array({2}), Variant::FromBool(false)}},
      {"AttachPredecessorJob",
       MemberKind::kMethod,
       {Obj(predecessor), Variant::FromI4(2), Text("")}},
      {"DetachPredecessorJob", MemberKind::kMethod, {Obj(predecessor)}},
      {"DetachAllPredecessorJobs", MemberKind::kMethod, {}},
      {"AttachMultiplePredecessorJobs",
       MemberKind::kMethod,
       {BstrArray({"Before"}), I4Array({2}), BstrArray({"(0)"}), Variant::FromBool(false)}},
      {"SetTrusteeAccess", MemberKind::kMethod, {Text("CORP\\bob"), Variant::FromI4(1)}},
      {"RemoveTrusteeAccess", MemberKind::kMethod, {Text("CORP\\bob")}},
      {"RemoveAllTrusteeAccess", MemberKind::kMethod, {}},
      {"SetMultipleTrusteeAccess",
       MemberKind::kMethod,
       {BstrArray({"CORP\\bob"}), I4Array({1}), Variant::FromBool(false)}},
  };
  for (int32_t state = kJobUnknown; state <= kJobRunningScript; ++state) {
    SCOPED_TRACE("state " + std::to_string(state));
    job->TEST_SetState(state);
    const bool busy =
        state == kJobPendingStart || state == kJobRunning || state == kJobPendingTermination;
    for (const auto& g : guarded) {
      SCOPED_TRACE(g.member);
      const Snapshot before = Snap(*job);
      const HRESULT hr = Call(*job, g.member, g.inputs, g.kind);
      if (busy) {
        EXPECT_EQ(hr, E_ACCESSDENIED);
        EXPECT_EQ(ErrorText(), kBusyText);
        EXPECT_EQ(Snap(*job), before);
      } else {
        EXPECT_EQ(hr, S_OK) << ErrorText();
      }
    }
    if (!busy) {
      // The non-busy pass renamed the job and changed the other fields; the baseline restores
      // General's values. kJobUnknown comes first and is not busy, so the baseline is in place
      // before any busy state is reached.
      ASSERT_EQ(Call(*job, "SetGeneralProps", General().Args()), S_OK);  // the baseline
    }
    // Never refused for being busy.
    EXPECT_EQ(Put(*job, "Flags", Variant::FromI4(0x23)), S_OK);
    EXPECT_EQ(Put(*job, "ScreenPosX", Variant::FromI4(state)), S_OK);
    EXPECT_EQ(Put(*job, "ScreenPosY", Variant::FromI4(state)), S_OK);
    EXPECT_EQ(Call(*job, "SetOwner", {Text("CORP\\alice")}), S_OK);
    // Flags alone through the general setter.
    General flags_only;
    flags_only.flags = 0x2A;
    EXPECT_EQ(Call(*job, "SetGeneralProps", flags_only.Args()), S_OK) << ErrorText();
    EXPECT_EQ(job->flags(), 0x2A);
    // The owner is emptied before the next state, and General() then changes the flags alone, back
    // to 0x22, which keeps the baseline for the next iteration.
    ASSERT_EQ(Call(*job, "SetOwner", {Variant::FromBstr(Bstr())}), S_OK);
    ASSERT_EQ(Call(*job, "SetGeneralProps", General().Args()), S_OK);  // again the flags alone
  }
}

// current is never reset, so each row is compared with what the previous row sent. Every call,
// mask 0 included, fires PropertyChanged and "General Properties Modified.". Surrounding blanks do
// not count as a name change, but capitals do: "BACKUP2" after "Backup2" sets 0x1. Keystrokes
// "abc" after "ABC" set nothing because they are stored in lower case. The last row resets to
// defaults named "Third", which differs from the accumulated values in every field, so every bit
// appears.
TEST_F(JobTest, GeneralPropsReportWhatChanged) {
  auto job = NewJob("Backup");
  EventRecorder events(*job);
  General current;
  const struct {
    const char* what;
    std::function<void(General&)> change;
    uint32_t mask;
  } cases[] = {
      {"nothing", [](General&) {}, 0},
      {"name only by its blanks", [](General& g) { g.name = "  Backup "; }, 0},
      {"name", [](General& g) { g.name = "Backup2"; }, 0x1},
      {"name in other capitals", [](General& g) { g.name = "BACKUP2"; }, 0x1},
      {"comment", [](General& g) { g.comment = "weekly"; }, 0x2},
      {"flags", [](General& g) { g.flags = 0x23; }, 0x4},
      {"working directory", [](General& g) { g.working_directory = "/var"; }, 0x20},
      {"application", [](General& g) { g.application = "/bin/b"; }, 0x40},
      {"parameters", [](General& g) { g.parameters = ""; }, 0x80},
      {"account", [](General& g) { g.account = "CORP\\bob"; }, 0x100},
      {"password, which has no bit", [](General& g) { g.password = "other"; }, 0},
      {"keystrokes", [](General& g) { g.key_strokes = "ABC"; }, 0x200},
      {"keystrokes in other capitals", [](General& g) { g.key_strokes = "abc"; }, 0},
      {"window state", [](General& g) { g.window_state = 2; }, 0x800},
      {"priority", [](General& g) { g.priority = 64; }, 0x1000},
      {"max runtime", [](General& g) { g.max_runtime = 30; }, 0x2000},
      {"everything",
       [](General& g) {
         g = General();
         g.name = "Third";
       },
       0x1 | 0x2 | 0x4 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x800 | 0x1000 | 0x2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(current);
    ASSERT_EQ(Call(*job, "SetGeneralProps", current.Args()), S_OK) << ErrorText();
    EXPECT_EQ(events.Take(), Changed(c.mask, "General Properties Modified."));
  }
  // GetGeneralProps returns the last values sent, with only the password scrambled.
  ASSERT_EQ(Call(*job, "GetGeneralProps"), S_OK);
  General expected = current;
  expected.password = PasswordScramble(std::string_view(current.password));
  EXPECT_EQ(out_.outputs, expected.Args());
}

// Each row builds General afresh with two faults and expects the error of the one checked first.
// Every row is refused, so the held values stay the defaults throughout. The rows give the order:
// name, uniqueness, application, working directory, account, password, window state, priority,
// account length, keystroke length. The shortcut and window-state rows are refused because the
// check reads the held application and the held flags 0x22.
TEST_F(JobTest, GeneralPropsCheckInOrderAgainstWhatWasHeldBefore) {
  NewJob("Taken");
  auto job = NewJob("Backup");
  const struct {
    const char* expected;
    std::function<void(General&)> change;
  } refusals[] = {
      {"The Job Name is invalid.", [](General& g) { g.name = "", g.application = ""; }},
      {"Job Name is not unique.", [](General& g) { g.name = "TAKEN", g.application = ""; }},
      {"The Application Name is invalid.", [](General& g) { g.application = "", g.account = ""; }},
      {"The Working Directory must not be empty.",
       // The new application is a shortcut, but the one held before is not.
       [](General& g) { g.application = "/a/b.lnk", g.working_directory = "", g.account = ""; }},
      {"The Account Name is invalid.", [](General& g) { g.account = "", g.password = ""; }},
      {"The Password can not be empty.", [](General& g) { g.password = "", g.priority = 7; }},
      {"Initial Window State is invalid for an Interactive Job.",
       // The new flags are not interactive, but those held before are.
       [](General& g) { g.window_state = 9, g.flags = 0, g.priority = 7; }},
      {"Job Priority value is invalid.",
       [](General& g) { g.priority = 7, g.account = std::string(16, 'D') + "\\x"; }},
      {"The Account Name is too long: the domain may have at most 15 and the user name at most 255 "
       "characters.",
       [](General& g) {
         g.account = std::string(16, 'D') + "\\x", g.key_strokes = std::string(1024, 'a');
       }},
      {"The Keystrokes may have at most 1023 characters.",
       [](General& g) { g.key_strokes = std::string(1024, 'a'); }},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.expected);
    General general;
    r.change(general);
    const Snapshot before = Snap(*job);
    EXPECT_EQ(Call(*job, "SetGeneralProps", general.Args()), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), r.expected);
    EXPECT_EQ(Snap(*job), before);
  }

  // What was held before decides the other way round too.
  General shortcut;
  shortcut.application = "/home/a/Backup.LNK";
  shortcut.flags = 0x20;
  ASSERT_EQ(Call(*job, "SetGeneralProps", shortcut.Args()), S_OK);
  General after = shortcut;
  after.application = "/usr/bin/backup";
  after.working_directory = "";
  after.window_state = 9;
  after.flags = 0x22;
  ASSERT_EQ(Call(*job, "SetGeneralProps", after.Args()), S_OK) << ErrorText();
  EXPECT_EQ(job->record().initial_window_state, 9);
}

TEST_F(JobTest, ExitCodeTableThroughFourArrays) {
  auto job = NewJob("Backup");
  EventRecorder events(*job);
  const auto set = [&](Variant codes, Variant types, Variant names, Variant comments,
                       bool delete_existing) {
    return Call(*job, "SetExitCodes",
                {std::move(codes), std::move(types), std::move(names), std::move(comments),
                 Variant::FromBool(delete_existing)});
  };
  // Three entries at lower bound 3. Names are trimmed (" OK " becomes "OK") while comments keep
  // their blanks (" kept "). The result is the entry count, 3, and the change fires mask 0x8000.
  ASSERT_EQ(set(I4Array({0, 1, -1}, 3), I4Array({1, 2, 9}, 3),
                BstrArray({" OK ", "Failed", "Odd"}, 3), BstrArray({" kept ", "", ""}, 3), false),
            S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(3));
  EXPECT_EQ(events.Take(), Changed(0x8000, "Exit Codes Modified."));
  // An existing code is replaced; the others stay.
  ASSERT_EQ(set(I4Array({1}), I4Array({1}), BstrArray({"Warning"}), BstrArray({"fine"}), false),
            S_OK);
  EXPECT_EQ(events.Take(), Changed(0x8000, "Exit Codes Modified."));
  // Code 1 was replaced in place, so the table keeps its order 0, 1, -1, with type and texts of
  // code 1 updated.
  ASSERT_EQ(Call(*job, "GetExitCodes"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(3));
  EXPECT_EQ(out_.outputs, (std::vector<Variant>{I4Array({0, 1, -1}), I4Array({1, 1, 9}),
                                                BstrArray({"OK", "Warning", "Odd"}),
                                                BstrArray({" kept ", "fine", ""})}));

  // An array of VARIANTs, passed where the names must be strings.
  const Variant variants = Variant::FromArray(SafeArray::FromVariants({Text("x")}).value());
  const char* kTypes = "Invalid Array(s) specified in COrvexJob::SetExitCodes";
  const char* kBounds = "Number of elements in input SAFEARRAYs is not self-consistent!";
  const struct {
    const char* what;
    std::vector<Variant> arrays;
    const char* text;
  } bad[] = {
      {"names of VARIANTs", {I4Array({2}), I4Array({1}), variants, BstrArray({""})}, kTypes},
      {"codes as text", {BstrArray({"2"}), I4Array({1}), BstrArray({""}), BstrArray({""})}, kTypes},
      {"a missing array", {I4Array({2}), Variant(), BstrArray({""}), BstrArray({""})}, kTypes},
      {"one element short",
       {I4Array({2, 3}), I4Array({1, 1}), BstrArray({""}), BstrArray({"", ""})},
       kBounds},
      {"another lower bound",
       {I4Array({2}), I4Array({1}, 1), BstrArray({""}), BstrArray({""})},
       kBounds},
  };
  // delete_existing is true in every bad row, yet the table stays whole, so all four arrays are
  // checked before anything is deleted. Element type faults or a missing array give one text. A
  // differing count or a lower bound of 1 against 0 give the other.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    const Snapshot before = Snap(*job);
    EXPECT_EQ(set(b.arrays[0], b.arrays[1], b.arrays[2], b.arrays[3], true), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), b.text);
    EXPECT_EQ(Snap(*job), before);  // not even emptied
    EXPECT_EQ(events.Take(), Seen{});
  }

  // Four empty arrays with fvDeleteExisting empty the table; only VARIANT_TRUE deletes.
  ASSERT_EQ(
      Call(*job, "SetExitCodes",
           {I4Array({}), I4Array({}), BstrArray({}), BstrArray({}), Variant::FromVariantBool(1)}),
      S_OK);
  // VARIANT_TRUE is -1, so a VARIANT_BOOL of 1 deletes nothing and the three entries stay.
  EXPECT_EQ(job->exit_codes().size(), 3u);
  // With true, the empty arrays clear the table: the result is 0 and GetExitCodes returns an empty
  // code array.
  ASSERT_EQ(set(I4Array({}), I4Array({}), BstrArray({}), BstrArray({}), true), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
  EXPECT_TRUE(job->exit_codes().empty());
  ASSERT_EQ(Call(*job, "GetExitCodes"), S_OK);
  EXPECT_EQ(out_.outputs.at(0), I4Array({}));
}

TEST_F(JobTest, TheExitCodeTableIsBounded) {
  auto job = NewJob("Backup");
  // Builds count consecutive codes from first, each of type 1 with empty name and comment.
  const auto set = [&](int32_t first, size_t count, bool delete_existing) {
    std::vector<int32_t> codes;
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      codes.push_back(first + static_cast<int32_t>(i));
      names.emplace_back("");
    }
    return Call(*job, "SetExitCodes",
                {I4Array(codes), I4Array(std::vector<int32_t>(count, 1)), BstrArray(names),
                 BstrArray(names), Variant::FromBool(delete_existing)});
  };
  ASSERT_EQ(set(0, kMaxExitCodes, true), S_OK);
  const Snapshot full = Snap(*job);
  // With the table full (kMaxExitCodes, 1024 by the message), a new code 1024 is refused.
  // kMaxExitCodes + 1 codes are refused even with delete, so the limit is checked on the input
  // before the table is emptied. Codes 5 to 14 are all present, so they only replace entries and
  // pass.
  const std::string too_many = "A job may have at most 1024 exit codes.";
  EXPECT_EQ(set(int32_t{kMaxExitCodes}, 1, false), E_INVALIDARG) << "one more";
  EXPECT_EQ(ErrorText(), too_many);
  EXPECT_EQ(set(0, kMaxExitCodes + 1, true), E_INVALIDARG) << "more, even replacing all";
  EXPECT_EQ(Snap(*job), full);
  EXPECT_EQ(set(5, 10, false), S_OK) << "codes it has already take no new place";

  // An entry's texts are bounded like the object's other texts.
  const std::string longest(kMaxTextLength, 'n');
  // A name one character longer than kMaxTextLength is refused with the 32767-character text.
  EXPECT_EQ(Call(*job, "SetExitCodes",
                 {I4Array({1}), I4Array({1}), BstrArray({longest + "n"}), BstrArray({""}),
                  Variant::FromBool(false)}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "An exit code's name is longer than 32767 characters.");
}

// With no block stored, the getter builds one from the service's environment as NAME=value lines
// with no trailing newline. Wrapping it in newlines lets the search match a whole line even when
// the probe variable comes first or last.
TEST_F(JobTest, EnvironmentBlockFallsBackToTheServiceEnvironment) {
  testing::ScopedEnv probe("ORVEX_JOB_ENV_PROBE", "42");
  auto job = NewJob("Backup");
  ASSERT_EQ(Get(*job, "EnvironmentBlock"), S_OK);
  const std::string block = out_.result.GetBstr()->str();
  EXPECT_NE(("\n" + block + "\n").find("\nORVEX_JOB_ENV_PROBE=42\n"), std::string::npos);
  EXPECT_NE(block.back(), '\n');
  EXPECT_TRUE(job->record().environment_block.empty());  // handed out, not stored

  // Once a block is stored, the getter returns it as stored.
  ASSERT_EQ(Put(*job, "EnvironmentBlock", Text("PATH=/bin\nLANG=C")), S_OK);
  ASSERT_EQ(Get(*job, "EnvironmentBlock"), S_OK);
  EXPECT_EQ(out_.result, Text("PATH=/bin\nLANG=C"));
}

// Publishing under carol's call context records her as creator and makes her the owner. A job
// published with no call context gets an empty creator, and so does a Clone.
TEST_F(JobTest, CreatorIsThePublishingCallerAndNeverCopied) {
  auto job = NewJob("Backup", false);
  CallContext carol;
  carol.account = "TESTHOST\\carol";
  carol.uid = 1002;
  {
    ScopedCallContext as_carol(carol);
    ASSERT_EQ(Call(*job, "Publish"), S_OK);
  }
  EXPECT_EQ(job->record().creator, "TESTHOST\\carol");
  EXPECT_EQ(job->security().owner(), "TESTHOST\\carol");  // a client's object is its own
  ASSERT_EQ(Call(*job, "Publish"), S_OK);                 // already published: nothing changes
  EXPECT_EQ(job->record().creator, "TESTHOST\\carol");

  auto engine_made = NewJob("Engine");  // no call context
  EXPECT_EQ(engine_made->record().creator, "");

  ASSERT_EQ(Call(*job, "Clone"), S_OK);
  auto copy = std::dynamic_pointer_cast<Job>(ResultObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->record().creator, "");
}

// The getters read what the hooks set: kJobFailed reads as 5 and kOutputFailure as 4. 0xC0000005
// comes back as the same 32 bits in a signed I4, a negative number.
TEST_F(JobTest, RunTimeFieldsAreReadAsTheEngineLeavesThem) {
  auto job = NewJob("Backup");
  job->TEST_SetState(kJobFailed);
  job->TEST_SetOutcome(kOutputFailure, 0xC0000005u);
  ASSERT_EQ(Get(*job, "State"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(5));
  ASSERT_EQ(Get(*job, "ActiveOutputInterface"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(4));
  ASSERT_EQ(Get(*job, "ExitCode"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(static_cast<int32_t>(0xC0000005u)));

  // The service manager's deletion reads the same state.
  auto manager = std::make_shared<SvcMgrInternal>(runtime_);
  job->TEST_SetState(kJobRunning);
  EXPECT_EQ(Call(*manager, "DeleteJob", {Text("Backup")}), E_ACCESSDENIED);
  EXPECT_NE(runtime_.catalogue().Find(ObjectKind::kJob, job->id()), nullptr);
  job->TEST_SetState(kJobSuccessful);
  EXPECT_EQ(Call(*manager, "DeleteJob", {Text("Backup")}), S_OK);
  EXPECT_EQ(runtime_.catalogue().Find(ObjectKind::kJob, job->id()), nullptr);
}

TEST_F(JobTest, SingleAttachAndDetachRefusals) {
  auto job = NewJob("Backup");
  auto draft_event = NewObject(ObjectKind::kEvent, "DraftEvent", false);
  auto draft_resource = NewObject(ObjectKind::kResource, "DraftTape", false);
  auto draft_job = NewJob("DraftJob", false);
  auto event = NewObject(ObjectKind::kEvent, "Daily");
  auto deleted_resource = NewObject(ObjectKind::kResource, "Gone");
  CoDisconnectObject(*deleted_resource);  // what deleting it through the service manager does
  // A null dispatch, refused like an object of the wrong kind.
  const Variant none = Variant::FromDispatch(nullptr);
  const struct {
    const char* member;
    std::vector<Variant> inputs;
    HRESULT hr;
    const char* text;  // empty: none set
  } cases[] = {
      {"AttachEvent",
       {Obj(draft_event)},
       E_ACCESSDENIED,
       "The Event must be Published before it may be used"},
      {"AttachEvent", {none}, E_INVALIDARG, "Unable to get Interface for Event object."},
      {"DetachEvent", {Obj(job)}, E_INVALIDARG, "Unable to get Interface for Event object."},
      {"AttachResource",
       {Obj(draft_resource), Variant::FromI4(1)},
       E_ACCESSDENIED,
       "The Resource must be Published before it may be used"},
      {"AttachResource",
       {Obj(event), Variant::FromI4(1)},
       E_INVALIDARG,
       "Unable to get Interface for Resource object."},
      {"AttachResource",
       {Obj(deleted_resource), Variant::FromI4(1)},
       RPC_E_DISCONNECTED,
       "Unable to get Resource ID from Orvex Server."},
      {"DetachResource",
       {Obj(draft_resource)},
       E_ACCESSDENIED,
       "The Resource must be Published before it may be used"},
      {"AttachPredecessorJob",
       {Obj(draft_job), Variant::FromI4(2), Text("")},
       E_ACCESSDENIED,
       "The Predecessor Job must be Published before it may be used"},
      {"AttachPredecessorJob",
       {Obj(event), Variant::FromI4(2), Text("")},
       E_INVALIDARG,
       "Unable to attach predecessor Job."},
      {"DetachPredecessorJob", {Obj(event)}, E_INVALIDARG, "Unable to detach predecessor Job."},
      {"AttachPredecessorJob", {Obj(job), Variant::FromI4(2), Text("")}, E_ACCESSDENIED, ""},
  };
  // Unpublished targets give E_ACCESSDENIED with "must be Published". A null dispatch or an object
  // of another kind gives E_INVALIDARG, and a disconnected resource gives RPC_E_DISCONNECTED.
  // Attaching the job as its own predecessor is refused with no error text. None of the calls
  // saves, and no predecessor ends up attached.
  const int saves = runtime_.saves();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.text);
    EXPECT_EQ(Call(*job, c.member, c.inputs), c.hr);
    EXPECT_EQ(ErrorText(), c.text);
  }
  EXPECT_EQ(runtime_.saves(), saves);
  ASSERT_EQ(Call(*job, "GetPredecessorJobs"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
}

TEST_F(JobTest, MultipleAttachRefusals) {
  auto job = NewJob("Backup");
  NewObject(ObjectKind::kEvent, "Daily");
  NewObject(ObjectKind::kResource, "Tape");
  NewJob("Before");
  const Variant no = Variant::FromBool(false);
  const struct {
    const char* member;
    std::vector<Variant> inputs;
    const char* text;
  } cases[] = {
      {"AttachMultipleEvents",
       {I4Array({1}), no},
       "Invalid VARIANT received in IOrvexJob::AttachMultipleEvents()"},
      {"AttachMultipleEvents",
       {BstrArray({"Daily", "Weekly"}), no},
       "Event called 'Weekly' does not exist on Orvex Server, or\n.caller does not have needed "
       "Trustee rights on the Event object."},
      {"AttachMultipleResources",
       {Text("Tape"), I4Array({1}), no},
       "Invalid ResourceName SAFEARRAY received in IOrvexJob::AttachMultipleResources()"},
      {"AttachMultipleResources",
       {BstrArray({"Tape"}), BstrArray({"1"}), no},
       "Invalid ResourceQty SAFEARRAY received in IOrvexJob::AttachMultipleResources()"},
      {"AttachMultipleResources",
       {BstrArray({"Tape"}), I4Array({1, 2}), no},
       "Parameter Array bounds do not match in IOrvexJob::AttachMultipleResources()"},
      {"AttachMultipleResources",
       {BstrArray({"Tape"}, 1), I4Array({1}), no},
       "Parameter Array bounds do not match in IOrvexJob::AttachMultipleResources()"},
      {"AttachMultipleResources",
       {BstrArray({"Disk"}), I4Array({1}), no},
       "Resource called 'Disk' does not exist on Orvex Server,\nor caller does not have needed "
       "Trustee rights on the object."},
      {"AttachMultiplePredecessorJobs",
       {I4Array({1}), I4Array({2}), BstrArray({""}), no},
       "Invalid JobNames Array received in IOrvexJob::AttachMultiplePredecessorJobs()"},
      {"AttachMultiplePredecessorJobs",
       {BstrArray({"Before"}), BstrArray({"2"}), BstrArray({""}), no},
       "Invalid Interface Flags array received in IOrvexJob::AttachMultiplePredecessorJobs()"},
      {"AttachMultiplePredecessorJobs",
       {BstrArray({"Before"}), I4Array({2}), I4Array({0}), no},
       "Invalid Predecessor Job Exit Code List array received in "
       "IOrvexJob::AttachMultiplePredecessorJobs()"},
      {"AttachMultiplePredecessorJobs",
       {BstrArray({"Before"}), I4Array({2, 4}), BstrArray({""}), no},
       "Number of Job Names, Interface Flags, and Exit Code Lists MUST match."},
      {"AttachMultiplePredecessorJobs",
       {BstrArray({"After"}), I4Array({2}), BstrArray({""}), no},
       "Job called 'After' does not exist on Orvex Server,\nor caller does not have needed "
       "Trustee rights on the object."},
  };
  // Every row returns E_INVALIDARG. Names must come as BSTR arrays, quantities and interface flags
  // as I4 arrays, and exit code lists as BSTR arrays. Arrays of different counts or lower bounds
  // (1 against 0) are refused. In the second row "Daily" precedes the unknown "Weekly".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Call(*job, c.member, c.inputs), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), c.text);
  }
  // What came before the unknown name stays attached, unsaved.
  ASSERT_EQ(Call(*job, "GetEventNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"Daily"});
}

TEST_F(JobTest, AttachedListsWithTheirValuesAndMessages) {
  auto job = NewJob("Backup");
  auto daily = NewObject(ObjectKind::kEvent, "Daily");
  NewObject(ObjectKind::kEvent, "Weekly");
  auto tape = NewObject(ObjectKind::kResource, "Tape");
  auto counter = NewObject(ObjectKind::kResource, "Load");
  counter->set_type(kResourceSystem);
  auto first = NewJob("First");
  auto second = NewJob("Second");
  // Each attach or detach fires PropertyChanged with mask 0 and its own message. "daily" in the
  // multiple attach names the already attached Daily, so detaching Daily leaves only Weekly. Tape,
  // attached with 2 and then with 3, keeps its first place and takes the later quantity, with Load
  // (50) after it. Types come from the resource objects, Load having been set to system.
  EventRecorder events(*job);
  const struct {
    const char* member;
    std::vector<Variant> inputs;
    const char* message;
  } changes[] = {
      {"AttachEvent", {Obj(daily)}, "New Event Attached."},
      {"AttachMultipleEvents",
       {BstrArray({"Weekly", "daily"}), Variant::FromBool(false)},
       "Multiple Events Attached."},
      {"DetachEvent", {Obj(daily)}, "Event Detached."},
      {"AttachResource", {Obj(tape), Variant::FromI4(2)}, "New Resource Attached."},
      {"AttachMultipleResources",
       {BstrArray({"Load", "Tape"}, 4), I4Array({50, 3}, 4), Variant::FromBool(false)},
       "Multiple Resources Attached."},
      {"AttachPredecessorJob",
       {Obj(first), Variant::FromI4(kOutputSuccess), Text("(0)(3)")},
       "New Predecessor Job Attached."},
      {"AttachMultiplePredecessorJobs",
       {BstrArray({"Second"}), I4Array({kOutputFailure}), BstrArray({""}),
        Variant::FromBool(false)},
       "Multiple Predecessor Jobs Attached."},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.member);
    ASSERT_EQ(Call(*job, c.member, c.inputs), S_OK) << ErrorText();
    EXPECT_EQ(events.Take(), Changed(0, c.message));
  }
  ASSERT_EQ(Call(*job, "GetEventNames"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), std::vector<std::string>{"Weekly"});
  ASSERT_EQ(Call(*job, "GetResourceNames"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  EXPECT_EQ(Strings(out_.outputs[0]), (std::vector<std::string>{"Tape", "Load"}));
  EXPECT_EQ(out_.outputs[1], I4Array({3, 50}));  // the multiple attach replaced Tape's quantity
  EXPECT_EQ(out_.outputs[2], I4Array({kResourceUserDefined, kResourceSystem}));
  ASSERT_EQ(Call(*job, "GetPredecessorJobs"), S_OK);
  EXPECT_EQ(Strings(out_.outputs[0]), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(out_.outputs[1], I4Array({kOutputSuccess, kOutputFailure}));
  EXPECT_EQ(Strings(out_.outputs[2]), (std::vector<std::string>{"(0)(3)", ""}));

  // Detaching a predecessor forgets that it was satisfied.
  job->TEST_MarkPredecessorSatisfied(first->id());
  job->TEST_MarkPredecessorSatisfied(second->id());
  ASSERT_EQ(Call(*job, "DetachPredecessorJob", {Obj(first)}), S_OK);
  EXPECT_EQ(job->TEST_satisfied_predecessors(), std::set<int32_t>{second->id()});
  ASSERT_EQ(Call(*job, "AttachMultiplePredecessorJobs",
                 {BstrArray({"First"}), I4Array({2}), BstrArray({""}), Variant::FromBool(true)}),
            S_OK);
  EXPECT_EQ(job->TEST_satisfied_predecessors(), std::set<int32_t>{});
  job->TEST_MarkPredecessorSatisfied(first->id());
  // Discards pending events so that each detach below is compared only with its own.
  events.Take();
  for (const auto& [member, message] : std::vector<std::pair<const char*, const char*>>{
           {"DetachAllEvents", "All Events Detached."},
           {"DetachResource", "Resource Detached."},
           {"DetachAllResources", "All Resources Detached."},
           {"DetachAllPredecessorJobs", "All Predecessor Jobs Detached."}}) {
    SCOPED_TRACE(member);
    // Only DetachResource names an object; the others take no argument.
    const std::vector<Variant> inputs = std::string_view(member) == "DetachResource"
                                            ? std::vector<Variant>{Obj(tape)}
                                            : std::vector<Variant>{};
    ASSERT_EQ(Call(*job, member, inputs), S_OK);
    EXPECT_EQ(events.Take(), Changed(0, message));
  }
  // After the detach-all calls no satisfied predecessor remains and the resource count is 0.
  EXPECT_EQ(job->TEST_satisfied_predecessors(), std::set<int32_t>{});
  ASSERT_EQ(Call(*job, "GetResourceNames"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
}

TEST_F(JobTest, CloneCopiesEverythingButIdentityCreatorAndRunState) {
  auto source = NewJob("Backup");
  auto event = NewObject(ObjectKind::kEvent, "Daily");
  auto tape = NewObject(ObjectKind::kResource, "Tape");
  auto before = NewJob("Before");
  ASSERT_EQ(Call(*source, "AttachEvent", {Obj(event)}), S_OK);
  ASSERT_EQ(Call(*source, "AttachResource", {Obj(tape), Variant::FromI4(2)}), S_OK);
  ASSERT_EQ(Call(*source, "AttachPredecessorJob", {Obj(before), Variant::FromI4(6), Text("(1)")}),
            S_OK);
  ASSERT_EQ(Call(*source, "SetExitCodes",
                 {I4Array({0}), I4Array({1}), BstrArray({"OK"}), BstrArray({"c"}),
                  Variant::FromBool(true)}),
            S_OK);
  ASSERT_EQ(Call(*source, "SetActiveScriptValues",
                 {Variant::FromI2(2), Variant::FromI2(1), Text("x = 1;")}),
            S_OK);
  ASSERT_EQ(Put(*source, "EnvironmentBlock", Text("A=1")), S_OK);
  ASSERT_EQ(Put(*source, "RetryCount", Variant::FromI2(2)), S_OK);
  ASSERT_EQ(Put(*source, "RetryInterval", Variant::FromI4(15)), S_OK);
  ASSERT_EQ(Put(*source, "ScreenPosX", Variant::FromI4(7)), S_OK);
  ASSERT_EQ(Call(*source, "SetTrusteeAccess", {Text("corp\\Bob"), Variant::FromI4(3)}), S_OK);
  source->TEST_SetState(kJobFailed);
  source->TEST_SetOutcome(kOutputFailure, 3);
  source->TEST_MarkPredecessorSatisfied(before->id());

  // The copy is unpublished and nameless but shares record, flags and security state. It starts in
  // kJobUnknown with output interface 0 and no satisfied predecessors, despite the source's failed
  // state, outcome and marked predecessor. It keeps the screen position, and each list holds the
  // same single entry.
  ASSERT_EQ(Call(*source, "Clone"), S_OK) << ErrorText();
  auto copy = std::dynamic_pointer_cast<Job>(ResultObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->published());
  EXPECT_EQ(copy->name(), "");
  EXPECT_EQ(copy->record(), source->record());  // the source was published without a caller
  EXPECT_EQ(copy->flags(), source->flags());
  EXPECT_EQ(copy->security().state(), source->security().state());
  EXPECT_EQ(copy->state(), kJobUnknown);
  EXPECT_EQ(copy->active_output_interface(), 0);
  EXPECT_EQ(copy->TEST_satisfied_predecessors(), std::set<int32_t>{});
  ASSERT_EQ(Get(*copy, "ScreenPosX"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(7));
  for (const char* list : {"GetEventNames", "GetResourceNames", "GetPredecessorJobs"}) {
    ASSERT_EQ(Call(*source, list), S_OK);
    const DispatchResult from_source = out_;
    ASSERT_EQ(Call(*copy, list), S_OK);
    EXPECT_EQ(out_.outputs, from_source.outputs) << list;
    EXPECT_EQ(out_.result, Variant::FromI4(1)) << list;
  }
}

TEST_F(JobTest, CloneExFillsTheCopyThroughItsInterfaceAndNamesTheFailedStep) {
  auto source = NewJob("Backup", false);
  ASSERT_EQ(Call(*source, "SetExitCodes",
                 {I4Array({0, 4}), I4Array({1, 2}), BstrArray({"OK", "Bad"}),
                  BstrArray({"", "no disk"}), Variant::FromBool(true)}),
            S_OK);
  ASSERT_EQ(Call(*source, "SetActiveScriptValues",
                 {Variant::FromI2(4), Variant::FromI2(2), Text("print 1;")}),
            S_OK);
  ASSERT_EQ(Put(*source, "EnvironmentBlock", Text("A=1")), S_OK);
  ASSERT_EQ(Put(*source, "KeyStrokes", Text("~")), S_OK);
  ASSERT_EQ(Put(*source, "RetryCount", Variant::FromI2(3)), S_OK);
  ASSERT_EQ(Put(*source, "RetryInterval", Variant::FromI4(20)), S_OK);
  ASSERT_EQ(Call(*source, "SetOwner", {Text("corp\\Alice")}), S_OK);

  // CloneEx is given the host name in lower case. The copy keeps the name "Backup", the record and
  // the owner, which reads back as "CORP\\alice" from "corp\\Alice".
  ASSERT_EQ(Call(*source, "CloneEx", {Text("testhost")}), S_OK) << ErrorText();
  auto copy = std::dynamic_pointer_cast<Job>(ResultObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name(), "Backup");
  EXPECT_EQ(copy->record(), source->record());
  EXPECT_EQ(copy->security().owner(), "CORP\\alice");

  const struct {
    const char* text;
    std::function<void(JobRecord&)> spoil;
  } failures[] = {
      {"Unable to Clone Job.", [](JobRecord& r) { r.password.clear(); }},
      {"Unable to clone Job Environment Block.",
       [](JobRecord& r) { r.environment_block = std::string(40000, 'e'); }},
      {"Unable to clone Job ActiveScript values.", [](JobRecord& r) { r.script_engine = 3; }},
      {"Unable to Clone Job.", [](JobRecord& r) { r.retry_interval = 0; }},
  };
  // Each row spoils one field of the good record; CloneEx then returns E_FAIL, names the failing
  // step and yields no object. An empty password and a zero retry interval with retry count 3 give
  // the general text. A 40000-character environment block and engine 3 name their own steps.
  const JobRecord good = source->record();
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    JobRecord spoiled = good;
    f.spoil(spoiled);
    source->TEST_SetRecord(spoiled);
    EXPECT_EQ(Call(*source, "CloneEx", {Text("TESTHOST")}), E_FAIL);
    EXPECT_EQ(ErrorText(), f.text);
    EXPECT_EQ(ResultObject(), nullptr);
  }
}

}  // namespace
}  // namespace orvex
