/*
 * Checks the mail texts against exact strings: the property block with every bit and with single
 * bits, the priority names, and the empty and unsigned edge cases of dates and max runtime. It
 * then checks the body, the sender and both failure-text tables.
 */
#include "alert/alert_mail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvex {
namespace {

// Every field holds a non-default value so each selected line shows visible content. exit_code is
// the largest uint32_t, which checks that it prints unsigned.
JobMailFacts SampleJob() {
  JobMailFacts job;
  job.name = "Nightly";
  job.home = "HOST1";
  job.comment = "backs up /srv";
  job.exit_code = 4294967295u;
  job.created = OleDate::FromLocal({2026, 12, 13, 2, 0, 5});
  job.exited = OleDate::FromLocal({2026, 12, 13, 2, 7, 59});
  job.retries_done = 2;
  job.application_name = "/usr/bin/backup";
  job.application_parameters = "--all";
  job.working_directory = "/srv";
  job.creator = "HOST1\\root";
  job.account = "backup";
  job.key_strokes = "abc";
  job.environment_block = "A=1\nB=2";
  job.priority = 0x80;
  job.max_runtime = 90;
  job.retry_count = 3;
  job.script = "x = 1;";
  job.capture_file = "/tmp/capture";
  return job;
}

TEST(AlertMailTest, EachBitGivesItsLineInTheFixedOrder) {
  const JobMailFacts job = SampleJob();
  // 0x1FFFFF sets every bit from 0x1 up to kMailStdout, including the unused 0x4 and 0x8, so the
  // expected string is the whole fixed order.
  EXPECT_EQ(JobPropertyBlock(0x1FFFFF, job),
            "[Job Name] Nightly\n"
            "[Job Home Machine] HOST1\n"
            "[Job Comment] backs up /srv\n"
            "[Exit Code] 4294967295\n"
            "[Create Time] 20261213 02:00\n"
            "[Exit Time] 20261213 02:07\n"
            "[Retries Complete] 2\n"
            "[Application Name] /usr/bin/backup\n"
            "[Parameters] --all\n"
            "[Working Directory] /srv\n"
            "[Job Creator] HOST1\\root\n"
            "[Account Name] backup\n"
            "[Keystrokes] abc\n"
            "[Environment Block]\nA=1\nB=2\n"
            "[Job Priority] HIGH\n"
            "[Job Max Runtime (Minutes)] 90\n"
            "[Error Retry Count] 3\n"
            "[ActiveScript Code]\nx = 1;\n"
            "\n[Job stdout]\n");
  // Bits 0x4 and 0x8 mean nothing.
  EXPECT_EQ(JobPropertyBlock(0x4 | 0x8, job), "");
}

TEST(AlertMailTest, SingleBitsAndTheirValueRules) {
  JobMailFacts job = SampleJob();
  const struct {
    int32_t priority;
    const char* line;
  } priorities[] = {{0x20, "[Job Priority] NORMAL\n"},  {0x40, "[Job Priority] IDLE\n"},
                    {0x80, "[Job Priority] HIGH\n"},    {0x100, "[Job Priority] REALTIME\n"},
                    {0x10, "[Job Priority] UNKNOWN\n"}, {0, "[Job Priority] UNKNOWN\n"}};
  // Besides the four named values, 0x10 and 0 check that any other value falls back to UNKNOWN.
  for (const auto& c : priorities) {
    job.priority = c.priority;
    EXPECT_EQ(JobPropertyBlock(kMailPriority, job), c.line) << c.priority;
  }
  // A job that never ran a process has no times; without a capture file there is no stdout part.
  job.created = OleDate::Invalid();
  // Clearing capture_file drops the stdout heading even though kMailStdout is set, and the invalid
  // create time leaves only the label and a space.
  job.capture_file.clear();
  EXPECT_EQ(JobPropertyBlock(kMailCreateTime | kMailStdout, job), "[Create Time] \n");
  // -1 read as uint32_t is 4294967295, the value expected in the line.
  job.max_runtime = -1;
  EXPECT_EQ(JobPropertyBlock(kMailMaxRuntime, job), "[Job Max Runtime (Minutes)] 4294967295\n");
}

TEST(AlertMailTest, BodySenderAndFailureTexts) {
  EXPECT_EQ(AlertMailBody("It failed.", ""), "It failed.");
  // The doubled newline at the end is the block's own newline followed by the one AlertMailBody
  // appends.
  EXPECT_EQ(AlertMailBody("It failed.", "[Job Name] N\n"),
            "It failed.\n\nJOB PROPERTIES FOLLOW\n[Job Name] N\n\n");

  EXPECT_EQ(AlertSender("ops@example.org", "host1"), "ops@example.org");
  EXPECT_EQ(AlertSender("", "host1.example.org"), "OrvexSvc@host1.example.org");
  EXPECT_EQ(AlertSender("", ""), "OrvexSvc");

  // Each result is fed to both functions. 4 and 5 fall to the connect default, 9 falls to both
  // defaults, and 999 has a connect text but falls to the send default. The server 'mx:25' shows
  // up only in the texts that name the host.
  const struct {
    int result;
    const char* connect;
    const char* send;
  } cases[] = {
      {1, "ActivateAlert : Unable to resolve SMTP Host 'mx:25' to an IP address",
       "ActivateAlert : There is no connection to an SMTP Server"},
      {2, "ActivateAlert : The connection to the SMTP Host 'mx:25' failed",
       "ActivateAlert : The address of the SMTP Server is invalid"},
      {3, "ActivateAlert : There was a problem with the SMTP Server's response code",
       "ActivateAlert : There was no response from the SMTP Server"},
      {4, "ActivateAlert : Unknown error connecting to SMTP Host 'mx:25'",
       "ActivateAlert : There was a problem with the server RCPT command"},
      {5, "ActivateAlert : Unknown error connecting to SMTP Host 'mx:25'",
       "ActivateAlert : The SMTP Server did not return a 354 reply code"},
      {9, "ActivateAlert : Unknown error connecting to SMTP Host 'mx:25'",
       "ActivateAlert : Unknown error sending mail to SMTP Server"},
      {999, "ActivateAlert : SMTPServer name is invalid.",
       "ActivateAlert : Unknown error sending mail to SMTP Server"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectFailureText(c.result, "mx:25"), c.connect) << c.result;
    EXPECT_EQ(SendFailureText(c.result), c.send) << c.result;
  }
}

}  // namespace
}  // namespace orvex
