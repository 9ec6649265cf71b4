// Alert mail end to end: a job of a real account fails on the real daemon (fast clock), its
// queue's alert pass activates the alert, and the mail reaches a real SMTP server on loopback
// (tests/e2e/smtp_sink.py, Debian's aiosmtpd) that keeps every message as it arrived.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "job_scenario.h"
#include "platform/computer_name.h"
#include "service/configuration.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::BuildDir;
using testing::ChildOptions;
using testing::ChildProcess;
using ::testing::HasSubstr;
using testing::kJobPassword;
using ::testing::Not;
using testing::ReadFile;
using testing::WaitFor;

// Counts the lines of `text` that hold `needle`.
size_t CountLines(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class AlertsScenarioTest : public testing::JobAccountScenarioTest {
 protected:
  // Starts the mail server and names it in the registry as SMTPServer "127.0.0.1:PORT".
  void StartMailServer() {
    mail_ = dir_.File("mail");
    ASSERT_EQ(mkdir(mail_.c_str(), 0700), 0);
    ChildOptions options;
    options.stdout_file = dir_.File("sink.port");
    options.stderr_file = dir_.File("sink.err");
    sink_.emplace(
        "/usr/bin/python3",
        std::vector<std::string>{std::string(ORVEX_SOURCE_DIR) + "/tests/e2e/smtp_sink.py", mail_},
        std::map<std::string, std::string>{}, options);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(dir_.File("sink.port")).find('\n') != std::string::npos; }, 30s))
        << ReadFile(dir_.File("sink.err"));
    std::string port = ReadFile(dir_.File("sink.port"));
    port.resize(port.find('\n'));
    std::string errors;
    ASSERT_EQ(
        testing::RunProgram(BuildDir() + "/orvex-reg",
                            {"add", kServiceKey, "/v", "SMTPServer", "/d", "127.0.0.1:" + port},
                            Env(), &errors),
        0)
        << errors;
  }

  // The job "Report" succeeds until the file "go" exists, then fails once with exit code 3
  // (FAILURE "Bad"), printing a line that holds only a full stop, and succeeds ever after.
  std::string FailOnceScript() const {
    const std::string go = shared_ + "/go";
    const std::string failed = shared_ + "/failed";
    return JobScript(kJobPassword, "str:-c 'test -e " + go + " || exit 0; test -e " + failed +
                                       " && exit 0; touch " + failed +
                                       "; echo first; echo .; echo after-dot; exit 3'");
  }

  // Lines that make alert `name` of `type`, watching $j for failure, attached to $q.
  static std::string AlertLines(const std::string& name, int type, const std::string& recipients) {
    return "$" + name + " = $m.CreateAlert 0\n$" + name + ".Name = str:" + name + "\n$" + name +
           ".Type = i2:" + std::to_string(type) + "\n$" + name + ".Flags = 0x3\n$" + name +
           ".JobPropFlags = 0x100090\n$" + name + ".MsgSubject = \"str:Report failed\"\n$" + name +
           ".MsgText = \"str:The nightly report failed.\"\n$" + name +
           ".MsgRecipients = \"str:" + recipients + "\"\n$" + name + ".Publish\n$" + name +
           ".AttachPredecessorJob $j 4 str:\n" + "$q.AttachAlert $" + name + "\n";
  }

  std::string Mail(int n, const char* extension) const {
    char name[16];
    std::snprintf(name, sizeof name, "/%04d.%s", n, extension);
    return ReadFile(mail_ + name);
  }
  size_t MailCount() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mail_)) {
      if (entry.path().extension() == ".json") ++count;
    }
    return count;
  }

  std::string mail_;
  std::optional<ChildProcess> sink_;
};

TEST_F(AlertsScenarioTest, AFailedJobMailsEachRecipientOnceWithItsPropertiesAndOutput) {
  StartMailServer();
  StartDaemon();
  const std::string watch = StartWatch();
  auto [status, created] =
      Script("create",
             FailOnceScript() + AlertLines("Mailer", 1, "ops@example.org, Ann <ann@example.org>"));
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;
  ASSERT_TRUE(testing::WriteFile(shared_ + "/go", ""));

  ASSERT_TRUE(WaitFor([&] { return MailCount() == 2; }, 60s)) << ReadFile(watch) << Events();
  // Later cycles see the job succeed again; the failure is mailed once.
  const size_t successes = CountLines(ReadFile(watch), "Job Success.");
  ASSERT_TRUE(
      WaitFor([&] { return CountLines(ReadFile(watch), "Job Success.") >= successes + 5; }, 60s));
  EXPECT_EQ(MailCount(), 2u);
  EXPECT_EQ(CountLines(ReadFile(watch), "bszMsg=\"Alert Activated\""), 1u);

  // One transaction per recipient: RCPT names the bracketed address alone, the To header the
  // whole item; the sender is made from the host name, which also greets.
  const std::string host = LocalHostName();
  EXPECT_EQ(Mail(1, "json"), "{\"helo\": \"" + host + "\", \"from\": \"OrvexSvc@" + host +
                                 "\", \"to\": [\"ops@example.org\"]}");
  EXPECT_THAT(Mail(2, "json"), HasSubstr("\"to\": [\"ann@example.org\"]"));
  const std::string first = Mail(1, "data");
  const std::string second = Mail(2, "data");
  EXPECT_THAT(first, HasSubstr("From: OrvexSvc@" + host +
                               "\r\nTo: ops@example.org\r\n"
                               "Subject: Report failed\r\nDate: "));
  EXPECT_THAT(second, HasSubstr("\r\nTo: Ann <ann@example.org>\r\n"));
  // The body: the text, the chosen properties, then the capture file, whose lone "." line
  // arrives whole (it was dot-stuffed on the wire) with what follows it.
  EXPECT_THAT(first, HasSubstr("\r\n\r\nThe nightly report failed.\r\n\r\nJOB PROPERTIES FOLLOW\r\n"
                               "[Job Name] Report\r\n[Exit Code] 3\r\n\r\n[Job stdout]\r\n"));
  EXPECT_THAT(first, HasSubstr("*  Name:         Report \r\n"));
  EXPECT_THAT(first, HasSubstr("\r\nfirst\r\n.\r\nafter-dot\r\n"));
  // Every line ends with CR LF.
  for (size_t at = first.find('\n'); at != std::string::npos; at = first.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && first[at - 1] == '\r') << "bare LF at " << at << " in\n" << first;
  }
}

TEST_F(AlertsScenarioTest, WithoutAMailServerAMailAlertReportsAndAnAlertWithoutMailStaysQuiet) {
  StartDaemon();
  const std::string watch = StartWatch();
  auto [status, created] =
      Script("create", FailOnceScript() + AlertLines("Mailer", 1, "ops@example.org") +
                           AlertLines("Quiet", 2, "ops@example.org"));
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;
  // The job fails once the alerts are attached.
  ASSERT_TRUE(testing::WriteFile(shared_ + "/go", ""));

  const std::string text =
      "Alert Error.  SMTP Server name is invalid or not specified in the registry.";
  ASSERT_TRUE(
      WaitFor([&] { return Events().find("OrvexSvc Warning: " + text) != std::string::npos; }, 60s))
      << ReadFile(watch) << Events();
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFile(watch).find("bszMsg=\"" + text + "\"") != std::string::npos; }, 30s));
  const std::string messages = ReadFile(watch);
  EXPECT_THAT(messages, HasSubstr("MessageLogged(bszObjName=\"Mailer\", lObjType="));
  // The alert without mail matched the same failure and reported nothing.
  for (size_t begin = 0, end; begin < messages.size(); begin = end + 1) {
    end = messages.find('\n', begin);
    if (end == std::string::npos) end = messages.size();
    const std::string line = messages.substr(begin, end - begin);
    EXPECT_FALSE(line.find("\"Quiet\"") != std::string::npos &&
                 line.find("lLogFlags=1,") != std::string::npos)
        << line;
  }
  EXPECT_THAT(messages, Not(HasSubstr("Alert Activated")));
}

}  // namespace
}  // namespace orvex
