// The alert's activation by its queue's alert pass, and the mails it sends.
//
// An enabled alert with predecessor jobs looks at each predecessor in turn. One that matches
// (its outcome shares a bit with the interface flags, or it has an outcome and its exit code is
// in the exit-code list) gets one mail from a mail alert; the first failure ends the
// activation. Failures are reported at Warning, set as the error and logged on the alert as an
// Error; success logs "Alert Activated" as a Status.
//
// Each outcome of a predecessor is mailed about once: a job's outcome stands until its next run,
// and a queue processes its alerts every minute, so without this a job that failed once would
// send a mail a minute until it ran again. A failed mail is not counted, so the next activation
// tries again.
//
// The mail dialogue runs under the activation lock only: the record is copied out under the
// object's lock, so a slow mail server never holds up clients' calls on the alert.
#include "alert/alert_mail.h"
#include "alert/smtp_client.h"
#include "log/log_flags.h"
#include "objects/alert.h"
#include "objects/job.h"
#include "platform/event_log.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexAlert";

constexpr std::string_view kMailOffText =
    "Alert Error.  SMTP Server name is invalid or not specified in the registry.";

}  // namespace

void Alert::ActivateAlert(OleDate now) {
  if (runtime().catalogue().Find(ObjectKind::kAlert, id()) == nullptr) return;
  MutexLock serial(activation_lock_);
  if ((flags() & kAlertEnabled) == 0) return;
  // Predecessors whose job is gone are dropped here, from both lists.
  const Predecessors predecessors = predecessors_.Live(*this);
  if (predecessors.empty()) return;
  {
    MutexLock hold(lock());
    current_run_time_ = now;
  }
  SendMails(predecessors);
}

HRESULT Alert::SendMails(const Predecessors& predecessors) {
  AlertRecord record;
  {
    MutexLock hold(lock());
    record = record_;
  }
  for (const auto& [object, link] : predecessors) {
    const auto* job = dynamic_cast<const Job*>(object.get());
    if (job == nullptr) continue;
    // The count first: an outcome that lands between the reads is mailed at the next activation.
    const uint64_t outcome = job->outcome_serial();
    if (!PredecessorSatisfied(link, job->active_output_interface(), job->exit_code())) continue;
    if (record.type != kAlertTypeMail) continue;
    const auto mailed = mailed_outcomes_.find(job->id());
    if (mailed != mailed_outcomes_.end() && mailed->second == outcome) continue;
    const AlertMailSettings mail = runtime().alert_mail();
    if (mail.smtp_server.empty()) return ActivationFailure(E_FAIL, std::string(kMailOffText));
    // Fields stored before line breaks were refused there never reach the mail server.
    if (std::string refusal = LineBreakRefusal(record); !refusal.empty()) {
      return ActivationFailure(E_FAIL, "Alert Error.  " + refusal + "  No mail was sent.");
    }
    RETURN_IF_FAILED(SendMail(record, mail, *job));
    mailed_outcomes_[job->id()] = outcome;
  }
  return S_OK;
}

HRESULT Alert::SendMail(const AlertRecord& record, const AlertMailSettings& mail, const Job& job) {
  const JobMailFacts facts = job.MailFacts();
  const std::string body =
      AlertMailBody(record.msg_text, JobPropertyBlock(record.job_prop_flags, facts));
  const std::string attachment =
      (record.job_prop_flags & kMailStdout) != 0 ? facts.capture_file : std::string();
  SmtpClient client(mail.timeouts);
  if (int result = client.Connect(mail.smtp_server, mail.helo_name); result != kSmtpConnected) {
    client.Disconnect();
    return ActivationFailure(E_ACCESSDENIED, ConnectFailureText(result, mail.smtp_server));
  }
  const int result =
      client.SendMail(record.msg_recipients, AlertSender(record.msg_from, mail.helo_name),
                      record.msg_subject, body, "", attachment);
  client.Disconnect();
  if (result != kSmtpSent) return ActivationFailure(E_ACCESSDENIED, SendFailureText(result));
  Log(kLogStatus, "Alert Activated");
  return S_OK;
}

HRESULT Alert::ActivationFailure(HRESULT hr, const std::string& text) {
  ORVEX_REPORT(kReportWarning, text);
  Log(kLogError, text);
  return Fail(hr, text);
}

}  // namespace orvex
