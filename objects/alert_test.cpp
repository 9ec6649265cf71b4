/*
 * Tests the alert object through the same dispatch calls a client makes: which checks Publish
 * applies and in what order, what each setter stores, saves, notifies and logs, how refused
 * changes leave everything as it was, how predecessor jobs are attached, replaced and dropped, who
 * may call what, and what Clone and CloneEx copy. Alerts are built by SetGeneralProps then
 * Publish, and predecessor jobs are fake published objects of job kind. Every MessageLogged event
 * is checked for the alert's run time, which stays the zero date because nothing activates these
 * alerts.
 */
#include "objects/alert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "automation/array_testing.h"
#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "automation/server/notification_queue.h"
#include "log/log_flags.h"
#include "objects/attach.h"
#include "objects/fake_object_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::BstrArray;
using testing::I4Array;

// Dispatch IDs of the two events the alert fires; Events rows hold the mask for PropertyChanged
// and the log flags for MessageLogged.
constexpr DISPID kMessageLogged = 1;
constexpr DISPID kPropertyChanged = 2;

// (dispid, mask or log flags, message text) of one event.
using Events = FiredEvents;
// (name, interface flags, exit-code list) of one predecessor.
using Row = std::tuple<std::string, int32_t, std::string>;

class AlertTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<Alert>();
  }

  // A mail alert with a subject and a recipient, published unless asked otherwise.
  std::shared_ptr<Alert> NewAlert(const std::string& name, bool publish = true) {
    // Flags 0 leaves it disabled; a subject and a recipient are what a mail alert needs to
    // publish. Unpublished, it is a draft whose changes save and fire nothing.
    auto alert = std::make_shared<Alert>(runtime_);
    EXPECT_EQ(
        Call(*alert, "SetGeneralProps",
             {Text(name), Text(""), Variant::FromI2(kAlertTypeMail), Variant::FromI4(0),
              Variant::FromI4(0), Text("Subject"), Text(""), Text("ops@example.org"), Text("")}),
        S_OK)
        << ErrorText();
    if (publish) {
      EXPECT_EQ(Call(*alert, "Publish"), S_OK) << ErrorText();
    }
    return alert;
  }
  std::shared_ptr<FakeObject> NewJob(const std::string& name) {
    // A published fake object of job kind; its name, which the listings read anew, is what the
    // rows show.
    return FakeObject::Published(runtime_, ObjectKind::kJob, name);
  }

  // GetPredecessorJobs returns the count and three parallel arrays as outputs; the loop stops at
  // the shortest, so a length mismatch fails the EXPECTs above instead of reading past an array.
  std::vector<Row> Predecessors(Alert& alert) {
    EXPECT_EQ(Call(alert, "GetPredecessorJobs"), S_OK);
    auto names = BstrElementsOf(out_.outputs.at(0)).value();
    auto flags = I4ElementsOf(out_.outputs.at(1)).value();
    auto lists = BstrElementsOf(out_.outputs.at(2)).value();
    EXPECT_EQ(out_.result, Variant::FromI4(static_cast<int32_t>(names.size())));
    // The three lists always describe the same predecessors.
    EXPECT_EQ(flags.size(), names.size());
    EXPECT_EQ(lists.size(), names.size());
    std::vector<Row> rows;
    for (size_t i = 0; i < names.size() && i < flags.size() && i < lists.size(); ++i) {
      rows.emplace_back(names[i], flags[i], lists[i]);
    }
    return rows;
  }
  HRESULT AttachPredecessor(Alert& alert, const std::shared_ptr<AutomationObject>& job,
                            int32_t flags, std::string list) {
    // Returns the HRESULT so refusals can be checked, with the error text left for ErrorText.
    return Call(alert, "AttachPredecessorJob",
                {Variant::FromDispatch(job), Variant::FromI4(flags), Text(std::move(list))});
  }

  // The events `recorder` received since the last Take; MessageLogged must carry the alert's
  // run time, not the clock's.
  static Events Take(EventRecorder& recorder) {
    // The third argument of MessageLogged must be the zero date, the alert's run time before any
    // activation; the last argument, the text, names the failing message.
    return recorder.Take([](const testing::RecordingSink::Event& event) {
      if (event.dispid != kMessageLogged) return;
      const Bstr* text = event.args.back().GetBstr();
      EXPECT_EQ(event.args.at(2), Variant::FromDate(0)) << (text ? text->str() : "");
    });
  }
};

TEST_F(AlertTest, NoMemberIsAPlaceholder) {
  auto alert = NewAlert("A");
  ExpectOnlyTheseAreNotImplemented(*alert);
}

// The cases show the order: name, then uniqueness, which ignores case, then subject and recipients
// for the mail type only, then the type itself. Type -1 with a blank subject fails on the type,
// and a no-mail alert publishes with no subject or recipient.
TEST_F(AlertTest, PublishValidatesInOrder) {
  NewAlert("Taken");
  const struct {
    const char* name;
    int16_t type;
    const char* subject;
    const char* recipients;
    const char* failure;  // null: published
  } cases[] = {
      {"", 0, "", "", "You must specify a name for the Alert"},
      {"", kAlertTypeMail, "S", "R", "You must specify a name for the Alert"},
      {"tAKEN", 0, "", "", "Alert Name is not unique."},
      {"Mail1", kAlertTypeMail, "", "", "The Alert's Message Subject must not be blank"},
      {"Mail2", kAlertTypeMail, "", "ops@example.org",
       "The Alert's Message Subject must not be blank"},
      {"Mail3", kAlertTypeMail, "Subject", "", "The Alert must have at least one recipient"},
      {"Mail4", kAlertTypeMail, "Subject", "ops@example.org", nullptr},
      {"Quiet", kAlertTypeNoMail, "", "", nullptr},
      {"Zero", 0, "Subject", "ops@example.org", "Invalid Alert Type"},
      {"Three", 3, "Subject", "ops@example.org", "Invalid Alert Type"},
      {"Negative", -1, "", "", "Invalid Alert Type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = std::make_shared<Alert>(runtime_);
    // put_Name trims and refuses a blank or taken name, so the name is set directly to reach
    // Publish's own checks.
    alert->set_name(c.name);  // as a draft may carry it; put_Name would refuse some of these
    ASSERT_EQ(Put(*alert, "Type", Variant::FromI2(c.type)), S_OK);
    ASSERT_EQ(Put(*alert, "MsgSubject", Text(c.subject)), S_OK);
    ASSERT_EQ(Put(*alert, "MsgRecipients", Text(c.recipients)), S_OK);
    const HRESULT hr = Call(*alert, "Publish");
    if (c.failure == nullptr) {
      EXPECT_EQ(hr, S_OK) << ErrorText();
      EXPECT_TRUE(alert->published());
      continue;
    }
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(ErrorText(), c.failure);
    // The error's source is the class's program ID.
    EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexAlert");
    EXPECT_FALSE(alert->published());
  }
  // Taken, Mail4 and Quiet are the three published.
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kAlert), 3u);
}

// Each setter of a published alert saves once, fires PropertyChanged with its own bit, then logs
// its Info text; both screen positions share one bit and log nothing.
TEST_F(AlertTest, EverySetterStoresNotifiesItsBitAndLogsItsText) {
  auto alert = NewAlert("Mail");
  auto events = Record(*alert);
  // Name is trimmed; a Comment with percent signs is stored as written, not used as a format.
  const struct {
    const char* member;
    Variant value;
    Variant stored;
    uint32_t mask;
    const char* modified;  // empty: logs nothing
  } cases[] = {
      {"Name", Text("  Nightly mail "), Text("Nightly mail"), 0x1, "Name Modified."},
      {"Comment", Text("100% %s"), Text("100% %s"), 0x2, "Comment Modified."},
      {"Flags", Variant::FromI4(0x7F), Variant::FromI4(0x7F), 0x4, "Runtime Flags Modified."},
      // Stored as given: only Publish checks the type.
      {"Type", Variant::FromI2(9), Variant::FromI2(9), 0x8, "Alert Type Modified."},
      // Bits without meaning (0x4, 0x8, high bits) are kept.
      {"JobPropFlags", Variant::FromI4(-1), Variant::FromI4(-1), 0x10,
       "Job Property Flags Modified."},
      {"MsgSubject", Text("Backup failed"), Text("Backup failed"), 0x20,
       "Message Subject Modified."},
      {"MsgText", Text("See below.\n"), Text("See below.\n"), 0x40, "Message Text Modified."},
      {"MsgRecipients", Text("a@x.org,b@x.org"), Text("a@x.org,b@x.org"), 0x80,
       "Message Recipients Modified."},
      {"MsgFrom", Text("sched@x.org"), Text("sched@x.org"), 0x100, "Message From Modified."},
      {"ScreenPosX", Variant::FromI4(-40), Variant::FromI4(-40), 0x200, ""},
      {"ScreenPosY", Variant::FromI4(300), Variant::FromI4(300), 0x200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const int saves = runtime_.saves();
    ASSERT_EQ(Put(*alert, c.member, c.value), S_OK) << ErrorText();
    EXPECT_EQ(runtime_.saves(), saves + 1);
    // PropertyChanged comes first, then MessageLogged; the mask is compared as a signed 32-bit
    // value.
    Events expected{{kPropertyChanged, static_cast<int32_t>(c.mask), ""}};
    if (*c.modified != '\0') expected.emplace_back(kMessageLogged, kLogInfo, c.modified);
    EXPECT_EQ(Take(*events), expected);
    // Reading back shows what was stored, not what was passed.
    ASSERT_EQ(Get(*alert, c.member), S_OK);
    EXPECT_EQ(out_.result, c.stored);
  }
}

// Each refusal returns E_INVALIDARG with its text and leaves no save, no event and no change
// behind.
TEST_F(AlertTest, RefusedSettersChangeNothing) {
  NewAlert("Other");
  auto alert = NewAlert("Mail");
  auto events = Record(*alert);
  const int saves = runtime_.saves();
  // A name of only blanks is empty once trimmed; " OTHER " trimmed matches Other without regard to
  // case; one character past kMaxTextLength is refused; a line break, even a lone CR, is refused
  // in subject, recipients and sender, since each ends up in a header or SMTP command line.
  const struct {
    const char* member;
    Variant value;
    const char* text;
  } cases[] = {
      {"Name", Text(" \t "), "You must specify a name for the Alert"},
      {"Name", Text(" OTHER "), "Alert Name is not unique."},
      {"MsgSubject", Text(std::string(kMaxTextLength + 1, 's')),
       "The message subject is longer than 32767 characters."},
      {"MsgRecipients", Text(std::string(kMaxTextLength + 1, 'r')),
       "The recipient list is longer than 32767 characters."},
      // A line break would end the header or SMTP command and start another.
      {"MsgSubject", Text("Hi\r\nBcc: all@example.org"),
       "The message subject must not contain a line break."},
      {"MsgRecipients", Text("a@example.org\nRCPT to:<b@example.org>"),
       "The recipient list must not contain a line break."},
      {"MsgFrom", Text("me@example.org\r"), "The sender address must not contain a line break."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Put(*alert, c.member, c.value), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), c.text);
  }
  // The message text may span lines, but the sender's line break refuses the whole call, so the
  // name and subject keep their values, as the next checks show.
  EXPECT_EQ(Call(*alert, "SetGeneralProps",
                 {Text("Mail"), Text(""), Variant::FromI2(kAlertTypeMail), Variant::FromI4(0),
                  Variant::FromI4(0), Text("Subject"), Text("multi\nline text is a body"),
                  Text("ops@example.org"), Text("x@y\nz")}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "The sender address must not contain a line break.");
  EXPECT_EQ(alert->name(), "Mail");
  ASSERT_EQ(Get(*alert, "MsgSubject"), S_OK);
  EXPECT_EQ(out_.result, Text("Subject"));
  EXPECT_EQ(runtime_.saves(), saves);
  EXPECT_EQ(Take(*events), Events{});
}

// SetGeneralProps fires one PropertyChanged with nine bits together, 0x1FF, and one log line
// instead of one per property.
TEST_F(AlertTest, GeneralPropertiesAreSetAndReadAsOne) {
  auto alert = NewAlert("Mail");
  NewAlert("Other");
  auto events = Record(*alert);
  const std::vector<Variant> values = {
      Text("  Backup watch "),   Text("mails the night shift"), Variant::FromI2(kAlertTypeNoMail),
      Variant::FromI4(0x3),      Variant::FromI4(0x1000FC),     Text("Backup %s"),
      Text("The backup ended."), Text("a@x.org, b@x.org"),      Text("")};
  ASSERT_EQ(Call(*alert, "SetGeneralProps", values), S_OK) << ErrorText();
  EXPECT_EQ(Take(*events),
            (Events{{kPropertyChanged, 0x1FF, ""},
                    {kMessageLogged, kLogInfo, "One or more General Properties have changed."}}));
  ASSERT_EQ(Call(*alert, "GetGeneralProps"), S_OK);
  std::vector<Variant> expected = values;
  // Only the name comes back changed, trimmed; JobPropFlags 0x1000FC is kept as given.
  expected[0] = Text("Backup watch");
  EXPECT_EQ(out_.outputs, expected);

  // A refused name leaves every field as it was.
  for (const auto& [name, text] : {std::pair{"other", "Alert Name is not unique."},
                                   std::pair{"", "You must specify a name for the Alert"}}) {
    std::vector<Variant> changed = values;
    changed[0] = Text(name);
    // The subject is changed too, so the later read proves a refused name stops every field, not
    // only the name.
    changed[5] = Text("changed");
    EXPECT_EQ(Call(*alert, "SetGeneralProps", changed), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), text);
  }
  ASSERT_EQ(Call(*alert, "GetGeneralProps"), S_OK);
  EXPECT_EQ(out_.outputs, expected);
  EXPECT_EQ(Take(*events), Events{});
}

// Attaching a job already in the list replaces its flags and exit-code list in place: Build keeps
// the first row, now with 0xC, the failure and terminated flags together, and list (0). Each
// attach fires PropertyChanged with mask 0 and logs its text.
TEST_F(AlertTest, PredecessorsKeepFlagsAndExitCodesTogether) {
  auto alert = NewAlert("Mail");
  auto build = NewJob("Build");
  auto test = NewJob("Test");
  auto events = Record(*alert);

  ASSERT_EQ(AttachPredecessor(*alert, build, kOutputSuccess, ""), S_OK);
  ASSERT_EQ(AttachPredecessor(*alert, test, kOutputFailure, "(3)(5)"), S_OK);
  ASSERT_EQ(AttachPredecessor(*alert, build, kOutputFailure | kOutputTerminated, "(0)"), S_OK);
  EXPECT_EQ(Predecessors(*alert), (std::vector<Row>{{"Build", 0xC, "(0)"}, {"Test", 4, "(3)(5)"}}));
  EXPECT_EQ(Take(*events), (Events{{kPropertyChanged, 0, ""},
                                   {kMessageLogged, kLogInfo, "New Predecessor Job Attached."},
                                   {kPropertyChanged, 0, ""},
                                   {kMessageLogged, kLogInfo, "New Predecessor Job Attached."},
                                   {kPropertyChanged, 0, ""},
                                   {kMessageLogged, kLogInfo, "New Predecessor Job Attached."}}));

  // Detaching takes the flags and the exit-code list with the job: attached again, it starts
  // from what the new attach gives.
  ASSERT_EQ(Call(*alert, "DetachPredecessorJob", {Variant::FromDispatch(test)}), S_OK);
  EXPECT_EQ(Predecessors(*alert), (std::vector<Row>{{"Build", 0xC, "(0)"}}));
  // kOutputUnknown reads back as 1, with an empty list.
  ASSERT_EQ(AttachPredecessor(*alert, test, kOutputUnknown, ""), S_OK);
  EXPECT_EQ(Predecessors(*alert), (std::vector<Row>{{"Build", 0xC, "(0)"}, {"Test", 1, ""}}));

  // With delete_existing true the list is replaced; names are found with blanks trimmed and
  // without regard to case, rows follow the arrays' order and show the jobs' own names, and the
  // result counts the attached jobs.
  ASSERT_EQ(Call(*alert, "AttachMultiplePredecessorJobs",
                 {BstrArray({"test", " BUILD "}), I4Array({2, 4}), BstrArray({"(1)", "(2)"}),
                  Variant::FromBool(true)}),
            S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  EXPECT_EQ(Predecessors(*alert), (std::vector<Row>{{"Test", 2, "(1)"}, {"Build", 4, "(2)"}}));

  ASSERT_EQ(Call(*alert, "DetachAllPredecessorJobs"), S_OK);
  EXPECT_EQ(Predecessors(*alert), std::vector<Row>{});
  EXPECT_EQ(Take(*events),
            (Events{{kPropertyChanged, 0, ""},
                    {kMessageLogged, kLogInfo, "Predecessor Job Detached."},
                    {kPropertyChanged, 0, ""},
                    {kMessageLogged, kLogInfo, "New Predecessor Job Attached."},
                    {kPropertyChanged, 0, ""},
                    {kMessageLogged, kLogInfo, "Multiple Predecessor Jobs Attached."},
                    {kPropertyChanged, 0, ""},
                    {kMessageLogged, kLogInfo, "All Predecessor Jobs Detached."}}));
}

// A draft job is refused as not published, an object of another kind as not a job, and a batch
// naming the draft is refused too.
TEST_F(AlertTest, PredecessorRefusalsAndDeletedJobs) {
  auto alert = NewAlert("Mail");
  auto other_alert = NewAlert("Other");
  auto draft = std::make_shared<FakeObject>(runtime_, ObjectKind::kJob);
  draft->set_name("Draft");
  EXPECT_EQ(AttachPredecessor(*alert, draft, 2, ""), E_ACCESSDENIED);
  EXPECT_EQ(ErrorText(), "The Predecessor Job must be Published before it may be used");
  EXPECT_EQ(AttachPredecessor(*alert, other_alert, 2, ""), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Unable to attach predecessor Job.");
  EXPECT_EQ(Call(*alert, "AttachMultiplePredecessorJobs",
                 {BstrArray({"Draft"}), I4Array({2}), BstrArray({""}), Variant::FromBool(false)}),
            E_INVALIDARG);

  auto build = NewJob("Build");
  auto test = NewJob("Test");
  ASSERT_EQ(AttachPredecessor(*alert, build, 2, "(1)"), S_OK);
  ASSERT_EQ(AttachPredecessor(*alert, test, 4, "(2)"), S_OK);
  // A removed job drops out of the listing, and a renamed one shows its new name.
  runtime_.catalogue().Remove(ObjectKind::kJob, build->id());
  test->set_name("Test 2");  // names are read anew, not kept
  EXPECT_EQ(Predecessors(*alert), (std::vector<Row>{{"Test 2", 4, "(2)"}}));
}

// Log history needs a server log, here in a temporary directory; the Flags change below is the one
// message replay later finds.
TEST_F(AlertTest, RightsOfTheCallerAndLogReplay) {
  ::orvex::testing::TempDir dir;
  runtime_.set_server_log(
      std::make_unique<ServerLog>(dir.File("OrvexSvrLog.Dat"), dir.File("scratch")));
  ASSERT_TRUE(runtime_.server_log()->ServerLogInit());
  auto alert = NewAlert("Mail");
  auto job = NewJob("Build");
  // The LogHistory bit writes the alert's messages to the server log, this one included.
  ASSERT_EQ(Put(*alert, "Flags", Variant::FromI4(kAlertEnabled | kAlertLogHistory)), S_OK);
  // An owner plus one read-only trustee; the next block calls as that trustee, then the test calls
  // as an account with no entry.
  alert->security().set_state({"TESTHOST\\alice", {{"TESTHOST\\bob", kAccessRead}}});
  const auto replay = [&] {
    return Call(*alert, "ReplayLog",
                {Variant::FromI4(0), Variant::FromDate(0), Variant::FromDate(0)});
  };
  {
    const CallContext bob{.account = "TESTHOST\\bob", .uid = 1001};
    ScopedCallContext as_bob(bob);
    // Read access allows the getters and the listing; every change, predecessors included, is
    // refused.
    EXPECT_EQ(Get(*alert, "MsgSubject"), S_OK);
    EXPECT_EQ(Call(*alert, "GetGeneralProps"), S_OK);
    EXPECT_EQ(Call(*alert, "GetPredecessorJobs"), S_OK);
    EXPECT_EQ(Put(*alert, "MsgSubject", Text("x")), E_ACCESSDENIED);
    EXPECT_EQ(Put(*alert, "JobPropFlags", Variant::FromI4(1)), E_ACCESSDENIED);
    EXPECT_EQ(AttachPredecessor(*alert, job, 2, ""), E_ACCESSDENIED);
    EXPECT_EQ(Call(*alert, "DetachAllPredecessorJobs"), E_ACCESSDENIED);
  }
  const CallContext eve{.account = "TESTHOST\\eve", .uid = 1002};
  ScopedCallContext as_eve(eve);
  // An account with no entry cannot even read a property.
  EXPECT_EQ(Get(*alert, "Type"), E_ACCESSDENIED);
  // Replaying an alert's log needs no right.
  ASSERT_EQ(replay(), S_OK);
  ASSERT_EQ(out_.result, Variant::FromI4(1));
  EXPECT_EQ(out_.outputs[2].array()->BstrElements().value()[0].str(), "Runtime Flags Modified.");
  // The replayed entry carries the alert's run time, the zero date, not the clock's.
  EXPECT_EQ(out_.outputs[1].array()->DateElements().value()[0], 0.0);  // the alert's run time

  runtime_.server_log()->ServerLogClose();
  runtime_.set_server_log(nullptr);
  // Without a server log, replay fails with E_ABORT and result -1.
  EXPECT_EQ(replay(), E_ABORT);
  EXPECT_EQ(out_.result, Variant::FromI4(-1));
  EXPECT_EQ(ErrorText(), "OrvexSvc unable to retrieve Object Log events from ServerLog.");
  EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexAlert");
}

TEST_F(AlertTest, CloneCopiesEverythingButTheNameCloneExOnlyTheGeneralProperties) {
  // Unpublished, so that CloneEx on this server may give the copy the same name.
  auto alert = NewAlert("Mail", false);
  auto build = NewJob("Build");
  // Every general field is set, so the comparisons show which ones each kind of clone keeps.
  const std::vector<Variant> general = {
      Text("Mail"),       Text("comment"),       Variant::FromI2(kAlertTypeMail),
      Variant::FromI4(1), Variant::FromI4(0x80), Text("Subject"),
      Text("Body"),       Text("ops@x.org"),     Text("me@x.org")};
  ASSERT_EQ(Call(*alert, "SetGeneralProps", general), S_OK);
  ASSERT_EQ(Put(*alert, "ScreenPosX", Variant::FromI4(12)), S_OK);
  ASSERT_EQ(AttachPredecessor(*alert, build, 4, "(9)"), S_OK);
  alert->security().set_state({"TESTHOST\\alice", {{"Everyone", kAccessRead}}});

  // Clone gives an unpublished copy with a blank name and every other general field, the screen
  // position, the predecessors and the full security state.
  ASSERT_EQ(Call(*alert, "Clone"), S_OK) << ErrorText();
  auto copy = std::dynamic_pointer_cast<Alert>(ResultObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->published());
  ASSERT_EQ(Call(*copy, "GetGeneralProps"), S_OK);
  std::vector<Variant> unnamed = general;
  unnamed[0] = Text("");
  EXPECT_EQ(out_.outputs, unnamed);
  ASSERT_EQ(Get(*copy, "ScreenPosX"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(12));
  EXPECT_EQ(Predecessors(*copy), (std::vector<Row>{{"Build", 4, "(9)"}}));
  EXPECT_EQ(copy->security().state(), alert->security().state());
  // The copy's list is its own.
  ASSERT_EQ(Call(*copy, "DetachAllPredecessorJobs"), S_OK);
  EXPECT_EQ(Predecessors(*alert).size(), 1u);

  // CloneEx to this server keeps the name as well but no predecessors, and of the security only
  // the owner: the trustees are empty.
  ASSERT_EQ(Call(*alert, "CloneEx", {Text("testhost")}), S_OK) << ErrorText();
  auto remote = std::dynamic_pointer_cast<Alert>(ResultObject());
  ASSERT_NE(remote, nullptr);
  EXPECT_FALSE(remote->published());
  ASSERT_EQ(Call(*remote, "GetGeneralProps"), S_OK);
  EXPECT_EQ(out_.outputs, general);
  EXPECT_EQ(Predecessors(*remote), std::vector<Row>{});
  EXPECT_EQ(remote->security().owner(), "TESTHOST\\alice");
  EXPECT_TRUE(remote->security().state().trustees.empty());
}

// The host name matches this server without regard to case; an unnamed alert, or a published one
// whose name is taken, cannot be copied here.
TEST_F(AlertTest, CloneExOnThisServerNeedsANameTheCopyMayTake) {
  auto unnamed = std::make_shared<Alert>(runtime_);
  auto published = NewAlert("Mail");
  for (auto* alert : {unnamed.get(), published.get()}) {
    EXPECT_EQ(Call(*alert, "CloneEx", {Text("TESTHOST")}), E_FAIL);
    EXPECT_EQ(ErrorText(), "Unable to Clone Alert.");
  }
}

// Before Publish, property changes and predecessor edits save nothing and fire nothing; Publish
// saves once, and after it changes notify and log.
TEST_F(AlertTest, ChangesBeforePublishAreSilent) {
  auto alert = NewAlert("Draft", false);
  auto job = NewJob("Build");
  auto events = Record(*alert);
  ASSERT_EQ(Put(*alert, "MsgText", Text("draft")), S_OK);
  ASSERT_EQ(Put(*alert, "Type", Variant::FromI2(kAlertTypeNoMail)), S_OK);
  ASSERT_EQ(AttachPredecessor(*alert, job, 2, ""), S_OK);
  ASSERT_EQ(Call(*alert, "DetachAllPredecessorJobs"), S_OK);
  EXPECT_EQ(Take(*events), Events{});
  EXPECT_EQ(runtime_.saves(), 0);

  ASSERT_EQ(Call(*alert, "Publish"), S_OK);
  EXPECT_EQ(runtime_.saves(), 1);
  ASSERT_EQ(Put(*alert, "MsgText", Text("final")), S_OK);
  EXPECT_EQ(Take(*events), (Events{{kPropertyChanged, 0x40, ""},
                                   {kMessageLogged, kLogInfo, "Message Text Modified."}}));
}

}  // namespace
}  // namespace orvex
