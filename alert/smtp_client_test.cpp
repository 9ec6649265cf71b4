/*
 * Tests SmtpClient against a ScriptedSmtpServer on loopback, comparing the exact bytes the server
 * received with the expected dialogue, so every command, header, line end and doubled dot is
 * checked. A SmtpScript sets the greeting and the reply to each command word, with markers for
 * silence, a hang-up or a stall after a reply. Each test connects, sends, disconnects and only
 * then reads Received(). Result codes are compared by value, and a table of cases repeats one
 * dialogue with a single step changed. The last test fixes TZ per case and checks SmtpDateHeader's
 * local time and zone name.
 */
#include "alert/smtp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "alert/smtp_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using orvex::testing::kHangUp;
using orvex::testing::kSafetyLimit;
using orvex::testing::kSilent;
using orvex::testing::kThenStall;
using orvex::testing::ScriptedSmtpServer;
using orvex::testing::SmtpScript;

// Short enough that the tests of silent servers end quickly.
const SmtpTimeouts kShort{.reply = 100ms, .io = 5s, .cc_pause = 1ms};

// `received` with the value of each Date header replaced by "<date>", after checking its form.
std::string WithoutDates(const std::string& received) {
  // The pattern checks the form of each Date value: a two-digit day, a three-letter month, a
  // four-digit year, the time and a zone name of letters. A Date of another form is left in place,
  // so the comparison with "<date>" fails.
  static const std::regex date(
      "Date: [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "[A-Za-z]+\r\n");
  return std::regex_replace(received, date, "Date: <date>\r\n");
}

// The dialogue up to and including HELO, as the client sends it.
const std::string kHelo = "HELO orvex.test\r\n";

// Each to-list item gets its own MAIL, RCPT and DATA transaction. The RCPT holds only the address
// inside the angle brackets, while the To header holds the whole item, display name included. In
// the body, "\n" and "\r\n" both become CR LF, ".hidden" gets a second dot, and "last" is given a
// CR LF before the final ".".
TEST(SmtpClientTest, ATwoRecipientMailGoesOutByteForByte) {
  ScriptedSmtpServer server;
  SmtpClient client(kShort);
  // A mailbox-style server text: the host part follows the last "@".
  ASSERT_EQ(client.Connect("ops@alerts@" + server.address(), "orvex.test"), kSmtpConnected);
  EXPECT_EQ(client.SendMail("Ann <ann@example.org>, bob@example.org", "orvex@example.org",
                            "Job failed", "line one\n.hidden\r\nlast", "", ""),
            kSmtpSent);
  EXPECT_EQ(client.Disconnect(), 0);
  const std::string data_of_mail =
      "Subject: Job failed\r\n"
      "Date: <date>\r\n"
      "\r\n"
      "line one\r\n"
      "..hidden\r\n"
      "last\r\n"
      ".\r\n";
  // The To header of each transaction names only that transaction's recipient, never the whole
  // list.
  EXPECT_EQ(WithoutDates(server.Received()), kHelo +
                                                 "MAIL from:<orvex@example.org>\r\n"
                                                 "RCPT to:<ann@example.org>\r\n"
                                                 "DATA\r\n"
                                                 "From: orvex@example.org\r\n"
                                                 "To: Ann <ann@example.org>\r\n" +
                                                 data_of_mail +
                                                 "MAIL from:<orvex@example.org>\r\n"
                                                 "RCPT to:<bob@example.org>\r\n"
                                                 "DATA\r\n"
                                                 "From: orvex@example.org\r\n"
                                                 "To: bob@example.org\r\n" +
                                                 data_of_mail + "QUIT\r\n");
}

// Cc items are sent after every to-list item. Each copy keeps the to-list in its To header and
// lists every cc item as its own "cc:" header after Date.
TEST(SmtpClientTest, CcRecipientsGetTheirOwnTransactionsAfterTheToList) {
  ScriptedSmtpServer server;
  SmtpClient client(kShort);
  ASSERT_EQ(client.Connect(server.address(), "orvex.test"), kSmtpConnected);
  EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "",
                            "carol@example.org, Dave <dave@example.org>", ""),
            kSmtpSent);
  EXPECT_EQ(client.Disconnect(), 0);
  // An empty body: the "." follows the headers' empty line.
  const std::string headers_end =
      "Subject: s\r\nDate: <date>\r\ncc: carol@example.org\r\ncc: Dave <dave@example.org>\r\n"
      "\r\n.\r\n";
  // The transactions differ only in the RCPT address; the headers are the same in every copy.
  auto transaction = [&](const std::string& address) {
    return "MAIL from:<orvex@example.org>\r\nRCPT to:<" + address +
           ">\r\nDATA\r\nFrom: orvex@example.org\r\nTo: ann@example.org\r\n" + headers_end;
  };
  EXPECT_EQ(WithoutDates(server.Received()), kHelo + transaction("ann@example.org") +
                                                 transaction("carol@example.org") +
                                                 transaction("dave@example.org") + "QUIT\r\n");
}

TEST(SmtpClientTest, TheAttachmentIsSentInBlocksWithCrLfAndDotStuffing) {
  orvex::testing::TempDir folder;
  const size_t block = kSmtpAttachmentBlock;
  // Block 1 ends inside a CR LF; block 2 ends with an LF, so block 3 starts a line with ".".
  const std::string first = std::string(block - 1, 'a') + "\r";
  // Block 2 starts with the LF that completes block 1's CR LF, so it must not add a second line
  // end.
  const std::string second = "\n" + std::string(block - 2, 'b') + "\n";
  // The s suffix keeps the NUL inside the literal. This block holds a bare CR, a bare LF, NUL and
  // dots at line starts.
  const std::string third = ".dot\rcr\nlf\0nul\r\n.\n.last"s;
  const std::string path = folder.File("report.txt");
  ASSERT_TRUE(orvex::testing::WriteFile(path, first + second + third));

  ScriptedSmtpServer server;
  SmtpClient client(kShort);
  ASSERT_EQ(client.Connect(server.address(), "orvex.test"), kSmtpConnected);
  EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "body\n.", "", path),
            kSmtpSent);
  EXPECT_EQ(client.Disconnect(), 0);
  // The body "body\n." becomes "body\r\n.." and is followed by a CR LF and an empty line before
  // the attachment. Block 1's trailing CR and block 2's leading LF join into one CR LF, and
  // ".last" is given a CR LF before the final ".".
  const std::string expected_data = "body\r\n..\r\n\r\n" + std::string(block - 1, 'a') + "\r\n" +
                                    std::string(block - 2, 'b') + "\r\n" +
                                    "..dot\r\ncr\r\nlf\0nul\r\n..\r\n..last\r\n.\r\n"s;
  const std::string received = server.Received();
  // The empty line that ends the headers comes right before the body; adding 4 skips its
  // "\r\n\r\n".
  const size_t body = received.find("\r\n\r\nbody");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(received.substr(body + 4), expected_data + "QUIT\r\n");
}

// Each case changes one reply and checks both results. A refused or missing greeting is not
// checked, since only HELO decides Connect. Every HELO failure gives kSmtpHeloRefused. A failure
// at MAIL or at the final "." gives kSmtpNoCompletion, while RCPT and DATA have codes of their
// own.
TEST(SmtpClientTest, RepliesDecideEachStep) {
  const struct {
    const char* name;
    std::string step;  // the command whose reply the case sets
    std::string reply;
    int connect;  // Connect's result
    int send;     // SendMail's result, when connected
  } cases[] = {
      {"greeting refused: not checked", "greeting", "554 go away\r\n", kSmtpConnected, kSmtpSent},
      {"no greeting: HELO still answered", "greeting", kSilent, kSmtpConnected, kSmtpSent},
      {"HELO refused", "HELO", "554 no\r\n", kSmtpHeloRefused, 0},
      {"HELO unanswered", "HELO", kSilent, kSmtpHeloRefused, 0},
      {"HELO answered by a hang-up", "HELO", kHangUp, kSmtpHeloRefused, 0},
      {"MAIL refused", "MAIL", "550 no\r\n", kSmtpConnected, kSmtpNoCompletion},
      {"MAIL unanswered", "MAIL", kSilent, kSmtpConnected, kSmtpNoCompletion},
      {"RCPT refused", "RCPT", "550 no such user\r\n", kSmtpConnected, kSmtpRcptRefused},
      {"RCPT unanswered", "RCPT", kSilent, kSmtpConnected, kSmtpRcptRefused},
      {"hang-up at RCPT", "RCPT", kHangUp, kSmtpConnected, kSmtpRcptRefused},
      {"DATA refused", "DATA", "554 no\r\n", kSmtpConnected, kSmtpDataRefused},
      {"DATA unanswered", "DATA", kSilent, kSmtpConnected, kSmtpDataRefused},
      {"data refused", ".", "554 spam\r\n", kSmtpConnected, kSmtpNoCompletion},
      {"data unanswered", ".", kSilent, kSmtpConnected, kSmtpNoCompletion},
      {"hang-up after the data", ".", kHangUp, kSmtpConnected, kSmtpNoCompletion},
      {"multi-line replies", "MAIL", "250-first\r\n250 second\r\n", kSmtpConnected, kSmtpSent},
  };
  for (const auto& c : cases) {
    SmtpScript script;
    // "greeting" names the banner. Every other step is the key of a command's reply, and "." keys
    // the reply to the end of the data.
    if (c.step == "greeting") {
      script.greeting = c.reply;
    } else {
      script.replies[c.step] = c.reply;
    }
    ScriptedSmtpServer server(script);
    SmtpClient client(kShort);
    EXPECT_EQ(client.Connect(server.address(), "orvex.test"), c.connect) << c.name;
    if (c.connect == kSmtpConnected) {
      EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "b", "", ""), c.send)
          << c.name;
    } else {
      // A failed HELO leaves the client disconnected.
      EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "b", "", ""),
                kSmtpNotConnected)
          << c.name;
    }
    // After a hang-up, how far the kernel has torn the connection down decides whether the
    // shutdown still works.
    if (c.reply != kHangUp) {
      EXPECT_EQ(client.Disconnect(), 0) << c.name;
    } else {
      client.Disconnect();
    }
    server.Received();
  }
}

// A DATA reply other than 354, even a 250, counts as a refusal. None of the headers or the body
// "secret" go out, and the client still ends with QUIT.
TEST(SmtpClientTest, DataNotAnsweredWith354SendsNothingOfTheMessage) {
  SmtpScript script;
  script.replies["DATA"] = "250 fine\r\n";
  ScriptedSmtpServer server(script);
  SmtpClient client(kShort);
  ASSERT_EQ(client.Connect(server.address(), "orvex.test"), kSmtpConnected);
  EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "secret", "", ""),
            kSmtpDataRefused);
  EXPECT_EQ(client.Disconnect(), 0);
  EXPECT_EQ(
      server.Received(),
      kHelo + "MAIL from:<orvex@example.org>\r\nRCPT to:<ann@example.org>\r\nDATA\r\nQUIT\r\n");
}

TEST(SmtpClientTest, AServerThatHungUpMeansNotConnected) {
  SmtpScript script;
  script.replies["RCPT"] = kHangUp;
  ScriptedSmtpServer server(script);
  SmtpClient client(kShort);
  ASSERT_EQ(client.Connect(server.address(), "orvex.test"), kSmtpConnected);
  EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "b", "", ""),
            kSmtpRcptRefused);
  // The end of the stream has been seen: the next mail finds the connection gone.
  EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "b", "", ""),
            kSmtpNotConnected);
  client.Disconnect();  // its result depends on how far the kernel has torn the connection down
  server.Received();

  // A client that never connected refuses to send, and Disconnect on it returns 0.
  SmtpClient never_connected(kShort);
  EXPECT_EQ(never_connected.SendMail("ann@example.org", "orvex@example.org", "s", "b", "", ""),
            kSmtpNotConnected);
  EXPECT_EQ(never_connected.Disconnect(), 0);
}

// The io time-out of 200ms is far shorter than the 5s reply time-out, so the stalled send fails on
// its own time-out.
TEST(SmtpClientTest, ASendThatCannotGoThroughFailsAndDisconnects) {
  // The server stops reading after its 354: a body larger than every socket buffer cannot go out
  // within the send time-out.
  SmtpScript script;
  script.replies["DATA"] = "354 go ahead\r\n" + kThenStall;
  ScriptedSmtpServer server(script);
  SmtpClient client(SmtpTimeouts{.reply = 5s, .io = 200ms, .cc_pause = 1ms});
  ASSERT_EQ(client.Connect(server.address(), "orvex.test"), kSmtpConnected);
  // 64 << 20 is 67,108,864 bytes of body.
  const std::string body(64 << 20, 'x');
  EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", body, "", ""),
            kSmtpSendFailed);
  // The half-sent mail is abandoned with the connection, never ended with ".".
  EXPECT_EQ(client.SendMail("ann@example.org", "orvex@example.org", "s", "b", "", ""),
            kSmtpNotConnected);
  EXPECT_EQ(client.Disconnect(), 0);
  const std::string received = server.Received();
  // A smaller byte count than the body shows that the server stopped reading partway through.
  EXPECT_LT(received.size(), body.size());
  EXPECT_EQ(received.find("\r\n.\r\n"), std::string::npos);
}

// Empty server text, an empty HELO name and a HELO name carrying CR LF and a command all give
// kSmtpNoServerName. A host part that fails to resolve is told apart from a port that refuses the
// connection.
TEST(SmtpClientTest, ConnectFailuresAreToldApart) {
  SmtpClient client(kShort);
  EXPECT_EQ(client.Connect("", "orvex.test"), kSmtpNoServerName);
  EXPECT_EQ(client.Connect("127.0.0.1", ""), kSmtpNoServerName);
  EXPECT_EQ(client.Connect("127.0.0.1", "orvex.test\r\nMAIL from:<eve@example.org>"),
            kSmtpNoServerName);
  // After the last "@" the host part is empty, so the name cannot be resolved.
  EXPECT_EQ(client.Connect("ops@", "orvex.test"), kSmtpCannotResolve);
  // A name under .invalid never resolves; its 64-character label is longer than DNS allows, so
  // the resolver refuses it without sending a query anywhere.
  EXPECT_EQ(client.Connect(std::string(64, 'a') + ".invalid", "orvex.test"), kSmtpCannotResolve);
  // The listener owns the port only inside the block; when the block ends the port is closed, so
  // connecting to it is expected to be refused.
  uint16_t closed_port;
  {
    Result<TcpListener> listener = TcpListener::ListenOnLoopback();
    ASSERT_TRUE(listener.ok());
    closed_port = listener->port();
  }
  EXPECT_EQ(client.Connect("127.0.0.1:" + std::to_string(closed_port), "orvex.test"),
            kSmtpCannotConnect);
  // Disconnect returns 0 even after every Connect failed.
  EXPECT_EQ(client.Disconnect(), 0);
}

// Every case must stop before MAIL, so the server sees only HELO and QUIT. A line break in the
// sender or the subject also gives kSmtpBadRecipient. The last case shows that the attachment is
// checked before the recipients: a missing file wins over the bad recipient "ab".
TEST(SmtpClientTest, BadInputStopsATransactionBeforeItsFirstCommand) {
  orvex::testing::TempDir folder;
  const struct {
    const char* name;
    std::string to;
    std::string from;
    std::string subject;
    std::string cc;
    std::string attachment;
    int result;
  } cases[] = {
      {"two-character recipient", "ab", "orvex@example.org", "s", "", "", kSmtpBadRecipient},
      {"empty to-list", "", "orvex@example.org", "s", "", "", kSmtpBadRecipient},
      {"item over 500 characters", std::string(490, 'a') + "@example.org", "orvex@example.org", "s",
       "", "", kSmtpBadRecipient},
      {"line break in a recipient", "ann@example.org\r\nRCPT to:<eve@example.org>",
       "orvex@example.org", "s", "", "", kSmtpBadRecipient},
      {"line break in the sender", "ann@example.org", "orvex@example.org>\r\nRSET", "s", "", "",
       kSmtpBadRecipient},
      {"line break in the subject", "ann@example.org", "orvex@example.org", "s\r\nBcc: eve", "", "",
       kSmtpBadRecipient},
      {"line break in a cc item", "ann@example.org", "orvex@example.org", "s",
       "carol@example.org\nBcc: eve", "", kSmtpBadRecipient},
      {"missing attachment", "ann@example.org", "orvex@example.org", "s", "",
       folder.File("missing"), kSmtpAttachmentUnreadable},
      {"attachment checked before the recipient", "ab", "orvex@example.org", "s", "",
       folder.File("missing"), kSmtpAttachmentUnreadable},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer server;
    SmtpClient client(kShort);
    ASSERT_EQ(client.Connect(server.address(), "orvex.test"), kSmtpConnected) << c.name;
    EXPECT_EQ(client.SendMail(c.to, c.from, c.subject, "b", c.cc, c.attachment), c.result)
        << c.name;
    EXPECT_EQ(client.Disconnect(), 0) << c.name;
    EXPECT_EQ(server.Received(), kHelo + "QUIT\r\n") << c.name;
  }
}

TEST(SmtpClientTest, ALaterRecipientFailsAfterTheEarlierOnesWereSent) {
  ScriptedSmtpServer server;
  SmtpClient client(kShort);
  ASSERT_EQ(client.Connect(server.address(), "orvex.test"), kSmtpConnected);
  EXPECT_EQ(client.SendMail("ann@example.org, x", "orvex@example.org", "s", "b", "carol@x.org", ""),
            kSmtpBadRecipient);
  EXPECT_EQ(client.Disconnect(), 0);
  const std::string received = server.Received();
  EXPECT_NE(received.find("RCPT to:<ann@example.org>"), std::string::npos);
  EXPECT_EQ(received.find("carol@x.org>"), std::string::npos);  // no cc transaction
}

// The local time follows daylight saving, but the name printed is always the standard one. For
// example, 12:34:56 UTC in EST5EDT summer is 08:34:56 and is still labelled EST. In CET summer,
// 22:30 UTC rolls over to 00:30 of the next day.
TEST(SmtpDateHeaderTest, LocalTimeWithTheStandardZoneName) {
  const struct {
    int year, month, day, hour, minute, second;  // UTC
    const char* tz;
    const char* header;
  } cases[] = {
      {2026, 7, 4, 12, 34, 56, "EST5EDT", "04 Jul 2026 08:34:56 EST"},  // daylight saving time
      {2026, 1, 9, 5, 0, 7, "EST5EDT", "09 Jan 2026 00:00:07 EST"},
      {2026, 12, 31, 23, 59, 59, "UTC0", "31 Dec 2026 23:59:59 UTC"},
      {2026, 3, 1, 0, 0, 0, "CET-1CEST,M3.5.0,M10.5.0/3", "01 Mar 2026 01:00:00 CET"},
      {2026, 8, 15, 22, 30, 0, "CET-1CEST,M3.5.0,M10.5.0/3", "16 Aug 2026 00:30:00 CET"},
  };
  for (const auto& c : cases) {
    orvex::testing::ScopedEnv tz("TZ", c.tz);
    std::tm utc{};
    utc.tm_year = c.year - 1900;
    utc.tm_mon = c.month - 1;
    utc.tm_mday = c.day;
    utc.tm_hour = c.hour;
    utc.tm_min = c.minute;
    utc.tm_sec = c.second;
    // timegm reads the fields as UTC whatever TZ holds, so only SmtpDateHeader's conversion
    // depends on the case's zone.
    EXPECT_EQ(SmtpDateHeader(timegm(&utc)), c.header) << c.tz;
  }
  tzset();  // back to the zone of the restored TZ
}

}  // namespace
}  // namespace orvex
