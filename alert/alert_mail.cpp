/*
 * Builds the text of an alert mail from a JobMailFacts snapshot. JobPropertyBlock turns the
 * selected flag bits into labelled lines, and AlertMailBody puts that block under the message
 * text. AlertSender picks the sender, and the two failure-text functions turn SmtpClient result
 * codes into report lines. Nothing here touches the network or the job; each function returns a
 * new string built from its arguments.
 */
#include "alert/alert_mail.h"

#include <cstdio>

namespace orvex {
namespace {

// Prints year, month, day, hour and minute of the local time from ToLocal and drops the seconds,
// so hour 2, minute 7, second 59 reads "02:07". A date with no local time, such as
// OleDate::Invalid, gives an empty string, which leaves the value part of its line blank.
std::string FormatDate(OleDate date) {
  const auto local = date.ToLocal();
  if (!local) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d", local->year, local->month, local->day,
                local->hour, local->minute);
  return text;
}

// Only the four listed values have names; any other value, 0 and 0x10 among them, reads "UNKNOWN".
std::string_view PriorityName(int32_t priority) {
  switch (priority) {
    case 0x20:
      return "NORMAL";
    case 0x40:
      return "IDLE";
    case 0x80:
      return "HIGH";
    case 0x100:
      return "REALTIME";
    default:
      return "UNKNOWN";
  }
}

// Builds "[label] value\n" and copies the value as it is, so a value holding line breaks would
// spread over several lines.
std::string Line(std::string_view label, std::string_view value) {
  std::string line = "[";
  line.append(label).append("] ").append(value).append("\n");
  return line;
}

// A label on a line of its own with the (multi-line) value below it.
std::string Section(std::string_view label, std::string_view value) {
  std::string section = "[";
  section.append(label).append("]\n").append(value).append("\n");
  return section;
}

}  // namespace

std::string JobPropertyBlock(int32_t flags, const JobMailFacts& job) {
  // Each test masks one bit of `flags`. The output order comes from the order of these statements,
  // not from the bit values, so kMailName (0x80) still comes before kMailCreateTime (0x1). Bits
  // 0x4 and 0x8 are tested by nothing and add no line.
  const auto set = [flags](int32_t bit) { return (flags & bit) != 0; };
  std::string block;
  if (set(kMailName)) block += Line("Job Name", job.name);
  if (set(kMailHome)) block += Line("Job Home Machine", job.home);
  if (set(kMailComment)) block += Line("Job Comment", job.comment);
  // exit_code is unsigned, so an all-ones exit code prints as 4294967295.
  if (set(kMailExitCode)) block += Line("Exit Code", std::to_string(job.exit_code));
  if (set(kMailCreateTime)) block += Line("Create Time", FormatDate(job.created));
  if (set(kMailExitTime)) block += Line("Exit Time", FormatDate(job.exited));
  if (set(kMailRetriesComplete))
    block += Line("Retries Complete", std::to_string(job.retries_done));
  if (set(kMailApplicationName)) block += Line("Application Name", job.application_name);
  if (set(kMailParameters)) block += Line("Parameters", job.application_parameters);
  if (set(kMailWorkingDirectory)) block += Line("Working Directory", job.working_directory);
  if (set(kMailCreator)) block += Line("Job Creator", job.creator);
  if (set(kMailAccount)) block += Line("Account Name", job.account);
  if (set(kMailKeyStrokes)) block += Line("Keystrokes", job.key_strokes);
  if (set(kMailEnvironmentBlock)) block += Section("Environment Block", job.environment_block);
  if (set(kMailPriority)) block += Line("Job Priority", PriorityName(job.priority));
  // The cast reads max_runtime as unsigned 32-bit, so -1 prints as 4294967295.
  if (set(kMailMaxRuntime)) {
    block +=
        Line("Job Max Runtime (Minutes)", std::to_string(static_cast<uint32_t>(job.max_runtime)));
  }
  if (set(kMailRetryCount)) block += Line("Error Retry Count", std::to_string(job.retry_count));
  if (set(kMailScript)) block += Section("ActiveScript Code", job.script);
  // Only the heading is written here, and only when the job has a capture file; the file's
  // contents are not part of the block.
  if (set(kMailStdout) && !job.capture_file.empty()) block += "\n[Job stdout]\n";
  return block;
}

std::string AlertMailBody(std::string_view msg_text, std::string_view property_block) {
  // An empty block leaves the message text untouched, with no heading and no trailing newline.
  if (property_block.empty()) return std::string(msg_text);
  std::string body(msg_text);
  // The block already ends in a newline, so with the appended one the body ends in a blank line:
  // "It failed." and "[Job Name] N\n" give "It failed.\n\nJOB PROPERTIES FOLLOW\n[Job Name]
  // N\n\n".
  body.append("\n\nJOB PROPERTIES FOLLOW\n").append(property_block).append("\n");
  return body;
}

std::string AlertSender(std::string_view msg_from, std::string_view host_name) {
  // A non-empty MsgFrom wins over the host name; the fallback "OrvexSvc" gets "@host" only when a
  // host name is given.
  if (!msg_from.empty()) return std::string(msg_from);
  if (host_name.empty()) return "OrvexSvc";
  return "OrvexSvc@" + std::string(host_name);
}

std::string ConnectFailureText(int result, std::string_view server) {
  const std::string host(server);
  // The cases match the Connect results kSmtpCannotResolve (1), kSmtpCannotConnect (2),
  // kSmtpHeloRefused (3) and kSmtpNoServerName (999). Only the first two and the default name the
  // server.
  switch (result) {
    case 1:
      return "ActivateAlert : Unable to resolve SMTP Host '" + host + "' to an IP address";
    case 2:
      return "ActivateAlert : The connection to the SMTP Host '" + host + "' failed";
    case 3:
      return "ActivateAlert : There was a problem with the SMTP Server's response code";
    case 999:
      return "ActivateAlert : SMTPServer name is invalid.";
    default:
      return "ActivateAlert : Unknown error connecting to SMTP Host '" + host + "'";
  }
}

std::string SendFailureText(int result) {
  // Results 1 to 5 each have their own text. Any other result, kSmtpSendFailed (6) and
  // kSmtpAttachmentUnreadable (9) among them, gets the generic text.
  switch (result) {
    case 1:
      return "ActivateAlert : There is no connection to an SMTP Server";
    case 2:
      return "ActivateAlert : The address of the SMTP Server is invalid";
    case 3:
      return "ActivateAlert : There was no response from the SMTP Server";
    case 4:
      return "ActivateAlert : There was a problem with the server RCPT command";
    case 5:
      return "ActivateAlert : The SMTP Server did not return a 354 reply code";
    default:
      return "ActivateAlert : Unknown error sending mail to SMTP Server";
  }
}

}  // namespace orvex
