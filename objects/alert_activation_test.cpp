// The alert's activation against a scripted mail server on loopback: which predecessors match,
// one mail per matching predecessor and per outcome, the reports of each failure, and that the
// first failure ends an activation and the next activation tries again.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alert/smtp_testing.h"
#include "event_capture.h"
#include "log/log_flags.h"
#include "objects/alert.h"
#include "objects/job.h"
#include "objects/object_call_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::EventCapture;
using testing::ScriptedSmtpServer;
using testing::SmtpScript;

// Dispatch ID of the MessageLogged event; Logged keeps only events with it, so PropertyChanged and
// any other event never reach the comparisons.
constexpr DISPID kMessageLogged = 1;

// How often `needle` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // Each search restarts one character past the last hit, so overlapping hits count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Serving both kinds lets the tests make alerts and real jobs, whose outcomes the activation
// reads, through the runtime.
class AlertActivationTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<Alert>();
    runtime_.Serve<Job>();
  }

  // Made and published through the same dispatch calls a client would use; EXPECT rather than
  // ASSERT because gtest's fatal assertions only work in functions returning void.
  std::shared_ptr<Job> NewJob(const std::string& name) {
    auto job = std::make_shared<Job>(runtime_);
    const auto text = [](const std::string& t) { return Text(t); };
    EXPECT_EQ(Call(*job, "SetGeneralProps",
                   {text(name), text("nightly"), text("/usr/bin/backup"), text("--all"),
                    text("backup"), text("pw"), text(""), Variant::FromI2(1), Variant::FromI4(0x80),
                    Variant::FromI4(0), text("/srv"), Variant::FromI4(0x22)}),
              S_OK)
        << ErrorText();
    EXPECT_EQ(Call(*job, "Publish"), S_OK) << ErrorText();
    return job;
  }

  // An enabled alert of `type` that mails the job's name and exit code to two recipients.
  std::shared_ptr<Alert> NewAlert(int16_t type = kAlertTypeMail, int32_t flags = kAlertEnabled) {
    // The empty MsgFrom makes the sender come from the greeting name, as the first test's MAIL
    // lines show.
    auto alert = std::make_shared<Alert>(runtime_);
    EXPECT_EQ(Call(*alert, "SetGeneralProps",
                   {Text("Mailer"), Text(""), Variant::FromI2(type), Variant::FromI4(flags),
                    Variant::FromI4(kMailName | kMailExitCode), Text("Job ended"),
                    Text("See below."), Text("a@example.org, Bo <b@example.org>"), Text("")}),
              S_OK)
        << ErrorText();
    EXPECT_EQ(Call(*alert, "Publish"), S_OK) << ErrorText();
    return alert;
  }

  void Attach(Alert& alert, const std::shared_ptr<Job>& job, int32_t flags,
              const std::string& exit_codes = "") {
    ASSERT_EQ(Call(alert, "AttachPredecessorJob",
                   {Variant::FromDispatch(job), Variant::FromI4(flags), Text(exit_codes)}),
              S_OK)
        << ErrorText();
  }

  // Alert mail goes to `server` ("" turns it off), greeting as "testhost".
  void MailTo(const std::string& server) {
    // Short reply and I/O timeouts keep a case that reaches a silent or refusing server from
    // stalling the test.
    runtime_.set_alert_mail({.smtp_server = server,
                             .helo_name = "testhost",
                             .timeouts = {.reply = 2s, .io = 5s, .cc_pause = 1ms}});
  }

  // (log flags, text) of the messages the alert logged since the last call.
  static std::vector<std::pair<int32_t, std::string>> Logged(EventRecorder& recorder) {
    // Take empties the recorder, so each call sees only the events fired since the previous one.
    std::vector<std::pair<int32_t, std::string>> logged;
    for (const auto& [dispid, flags, text] : recorder.Take()) {
      if (dispid == kMessageLogged) logged.emplace_back(flags, text);
    }
    return logged;
  }

  // Passed to every activation; these tests check only what is mailed and logged, not the run
  // time.
  const OleDate now_{46001.75};
};

TEST_F(AlertActivationTest, MatchingPredecessorsEachGetAMailOncePerOutcome) {
  auto by_flags = NewJob("ByFlags");
  auto by_code = NewJob("ByCode");
  auto no_match = NewJob("NoMatch");
  auto alert = NewAlert();
  // By flags: attached for failure, and the job fails with code 1. By code: attached for success
  // only, but 3 is in its list and it ends with code 3. No match: success flags and a list holding
  // 4, while it fails with 3.
  Attach(*alert, by_flags, kOutputFailure);
  Attach(*alert, by_code, kOutputSuccess, "(1)(3)");  // the code widens the flags
  Attach(*alert, no_match, kOutputSuccess, "(4)");
  // Each call starts a new outcome, even with the same values as the last one, as the third
  // activation relies on.
  by_flags->TEST_SetOutcome(kOutputFailure, 1);
  by_code->TEST_SetOutcome(kOutputFailure, 3);
  no_match->TEST_SetOutcome(kOutputFailure, 3);
  auto events = Record(*alert);

  // Two mails of two transactions each: one per recipient.
  {
    ScriptedSmtpServer server({}, 2);
    MailTo(server.address());
    alert->ActivateAlert(now_);
    const std::string received = server.Received();
    // One HELO per mail shows one connection per matching job; four MAIL commands show one
    // transaction per recipient per mail.
    EXPECT_EQ(Occurrences(received, "HELO testhost\r\n"), 2u);
    EXPECT_EQ(Occurrences(received, "MAIL from:<OrvexSvc@testhost>\r\n"), 4u);
    EXPECT_EQ(Occurrences(received, "RCPT to:<b@example.org>\r\n"), 2u);
    // The To header carries the recipient as written, display name included, while RCPT above has
    // only the bracketed address.
    EXPECT_EQ(Occurrences(received, "\r\nTo: Bo <b@example.org>\r\n"), 2u);
    // The body is the message text, a blank line, then only the property lines JobPropFlags
    // selected.
    EXPECT_EQ(Occurrences(received,
                          "See below.\r\n\r\nJOB PROPERTIES FOLLOW\r\n"
                          "[Job Name] ByFlags\r\n[Exit Code] 1\r\n"),
              2u);
    EXPECT_EQ(Occurrences(received, "[Job Name] ByCode\r\n[Exit Code] 3\r\n"), 2u);
    EXPECT_EQ(Occurrences(received, "NoMatch"), 0u);
  }
  using Logs = std::vector<std::pair<int32_t, std::string>>;
  // One Status log per mail, not per recipient transaction.
  EXPECT_EQ(Logged(*events),
            (Logs{{kLogStatus, "Alert Activated"}, {kLogStatus, "Alert Activated"}}));

  // The same outcomes again: nothing to tell, no connection (none would be answered).
  MailTo("127.0.0.1:1");
  // Nothing answers at that address, so an attempted send would log an Error; an empty log shows
  // both outcomes were already counted as mailed.
  alert->ActivateAlert(now_);
  EXPECT_EQ(Logged(*events), Logs{});

  // A new outcome of one of them is mailed.
  by_code->TEST_SetOutcome(kOutputFailure, 3);
  // One mail is expected: ByFlags's outcome is unchanged and was mailed before.
  ScriptedSmtpServer server;
  MailTo(server.address());
  alert->ActivateAlert(now_);
  EXPECT_EQ(Occurrences(server.Received(), "[Job Name] ByCode\r\n"), 2u);
  EXPECT_EQ(Logged(*events), (Logs{{kLogStatus, "Alert Activated"}}));
}

// Each case stops at a different early exit: the type check in SendMails, the enabled check in
// ActivateAlert, an empty predecessor list, and a predecessor that does not match.
TEST_F(AlertActivationTest, OnlyAnEnabledMailAlertWithAMatchSends) {
  auto job = NewJob("Job");
  job->TEST_SetOutcome(kOutputFailure, 1);
  // Catches event reports; a connection attempt to the dead address would add a Warning.
  EventCapture reports;
  MailTo("127.0.0.1:1");  // nothing listens: a connection would be reported
  const struct {
    const char* what;
    int16_t type;
    int32_t flags;
    int32_t attach_flags;  // 0: no predecessor
  } cases[] = {
      {"an alert without mail", kAlertTypeNoMail, kAlertEnabled, kOutputFailure},
      {"a disabled alert", kAlertTypeMail, 0, kOutputFailure},
      {"an alert without predecessors", kAlertTypeMail, kAlertEnabled, 0},
      {"a predecessor that does not match", kAlertTypeMail, kAlertEnabled, kOutputSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto alert = NewAlert(c.type, c.flags);
    if (c.attach_flags != 0) Attach(*alert, job, c.attach_flags);
    auto events = Record(*alert);
    alert->ActivateAlert(now_);
    EXPECT_EQ(Logged(*events).size(), 0u);
    // Publish refuses a second alert of the same name, so removing this one frees the name Mailer
    // for the next case's NewAlert.
    runtime_.catalogue().Remove(ObjectKind::kAlert, alert->id());
  }
  EXPECT_EQ(reports.records().size(), 0u);
}

TEST_F(AlertActivationTest, TheFirstFailureIsReportedAndEndsTheActivationAndTheNextTriesAgain) {
  auto first = NewJob("First");
  auto second = NewJob("Second");
  first->TEST_SetOutcome(kOutputFailure, 1);
  second->TEST_SetOutcome(kOutputFailure, 1);

  auto refused = TcpListener::ListenOnLoopback();
  ASSERT_TRUE(refused.ok());
  const std::string closed_port = "127.0.0.1:" + std::to_string(refused->port());
  // Replacing the listener with an error status closes it, leaving a loopback port that was just
  // bound and now refuses connections.
  refused = Status::Error("closed");  // nothing listens there any more

  // A script that changes the reply to one SMTP verb and leaves the other verbs as the scripted
  // server's default script has them.
  const auto with = [](const std::string& verb, const std::string& reply) {
    SmtpScript script;
    script.replies[verb] = reply;
    return script;
  };
  // Mail off fails before any connection; the unresolvable host is a name under the reserved
  // .invalid domain; the last four refuse one step of the dialogue. Each text is compared as
  // ActivationFailure both reports and logs it.
  const struct {
    const char* what;
    std::optional<SmtpScript> script;  // nullopt: `server` below
    std::string server;
    std::string text;
  } cases[] = {
      {"mail off", std::nullopt, "",
       "Alert Error.  SMTP Server name is invalid or not specified in the registry."},
      {"no connection", std::nullopt, closed_port,
       "ActivateAlert : The connection to the SMTP Host '" + closed_port + "' failed"},
      {"unresolvable", std::nullopt, std::string(64, 'x') + ".invalid",
       "ActivateAlert : Unable to resolve SMTP Host '" + std::string(64, 'x') +
           ".invalid' to an IP address"},
      {"HELO refused", with("HELO", "554 go away\r\n"), "",
       "ActivateAlert : There was a problem with the SMTP Server's response code"},
      {"MAIL refused", with("MAIL", "451 later\r\n"), "",
       "ActivateAlert : There was no response from the SMTP Server"},
      {"RCPT refused", with("RCPT", "550 no such user\r\n"), "",
       "ActivateAlert : There was a problem with the server RCPT command"},
      {"DATA answered with 250", with("DATA", "250 ok\r\n"), "",
       "ActivateAlert : The SMTP Server did not return a 354 reply code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto alert = NewAlert();
    Attach(*alert, first, kOutputFailure);
    Attach(*alert, second, kOutputFailure);
    auto events = Record(*alert);
    EventCapture reports;
    {
      // The scripted server lives only in this block, so it is gone before the retry's server
      // starts.
      std::optional<ScriptedSmtpServer> server;
      if (c.script) server.emplace(*c.script);
      MailTo(server ? server->address() : c.server);
      alert->ActivateAlert(now_);
    }
    // One report for the first predecessor; the second was not tried.
    EXPECT_EQ(reports.Count(EventType::kWarning, c.text), 1);
    EXPECT_EQ(reports.records().size(), 1u);
    using Logs = std::vector<std::pair<int32_t, std::string>>;
    EXPECT_EQ(Logged(*events), (Logs{{kLogError, c.text}}));

    // The next activation tries both again.
    ScriptedSmtpServer server({}, 2);
    MailTo(server.address());
    alert->ActivateAlert(now_);
    // Failed mails were not recorded as mailed, so both jobs are mailed now: four end-of-data
    // markers are two mails of two transactions each.
    EXPECT_EQ(Occurrences(server.Received(), "\r\n.\r\n"), 4u);
    EXPECT_EQ(Logged(*events),
              (Logs{{kLogStatus, "Alert Activated"}, {kLogStatus, "Alert Activated"}}));
    // Frees the name Mailer so the next case's NewAlert can publish again.
    runtime_.catalogue().Remove(ObjectKind::kAlert, alert->id());
  }
}

}  // namespace
}  // namespace orvex
