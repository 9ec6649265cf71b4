// The mail client of alerts: connects to the configured mail server, sends one mail to one or
// more recipients and disconnects.
//
// It speaks the minimal dialogue over plain TCP: HELO, then per recipient MAIL, RCPT, DATA with
// the headers, body and attachment, then QUIT. No extensions, no authentication, no MIME:
// operators relay through their local mail transfer agent, which does TLS and authentication.
// Every wait is bounded: a reply by SmtpTimeouts::reply, a connect and each send by
// SmtpTimeouts::io. A CR or LF in the HELO name, the sender, a recipient, a cc item or the
// subject never reaches the wire; such a call fails before anything is sent for it.
//
// An SmtpClient is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/tcp_socket.h"

namespace orvex {

// Results of Connect.
inline constexpr int kSmtpConnected = 0;
inline constexpr int kSmtpCannotResolve = 1;   // the host name could not be resolved
inline constexpr int kSmtpCannotConnect = 2;   // no TCP connection could be made
inline constexpr int kSmtpHeloRefused = 3;     // the HELO reply was not 2xx
inline constexpr int kSmtpNoServerName = 999;  // server or HELO name empty (or the HELO name
                                               // holds a CR or LF): no network activity
// Results of SendMail.
inline constexpr int kSmtpSent = 0;
inline constexpr int kSmtpNotConnected = 1;
inline constexpr int kSmtpBadRecipient = 2;  // a recipient address could not be parsed (< 3
                                             // chars, > 500 chars), or a recipient, cc item,
                                             // the sender or the subject holds a CR or LF
inline constexpr int kSmtpNoCompletion =
    3;                                      // no 2xx to MAIL or to the end of data (incl. time-out)
inline constexpr int kSmtpRcptRefused = 4;  // no 2xx to RCPT
inline constexpr int kSmtpDataRefused = 5;  // no 354 to DATA
inline constexpr int kSmtpSendFailed = 6;   // a socket send failed
inline constexpr int kSmtpAttachmentUnreadable = 9;
// Bits of Disconnect's result.
inline constexpr int kSmtpShutdownFailed = 1;
inline constexpr int kSmtpCloseFailed = 2;

// The attachment is read and sent in blocks of this size, never loaded whole.
inline constexpr size_t kSmtpAttachmentBlock = 64 * 1024;

struct SmtpTimeouts {
  std::chrono::milliseconds reply{20000};  // each wait for a reply
  std::chrono::milliseconds io{30000};     // each send, and the connect
  // The pause before the transactions of the cc list (none without a cc list).
  std::chrono::milliseconds cc_pause{500};
};

class SmtpClient {
 public:
  explicit SmtpClient(SmtpTimeouts timeouts = {});
  ~SmtpClient();  // disconnects
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Disconnects first. `server`: a host name, an IPv4/IPv6 address, "host:port", "[v6]:port",
  // or a mailbox-style text whose host part follows the last "@". Port 25 unless written. The
  // server's greeting is read but not judged; HELO must get a 2xx reply. A failed HELO leaves the
  // client disconnected.
  int Connect(std::string_view server, std::string_view helo_name);

  // Sends one mail: one transaction per item of the comma-separated `to_list` (recipient and To
  // header = the item), then, when `cc_list` is not empty, after SmtpTimeouts::cc_pause, one per
  // cc item (To header = the whole `to_list`). Every mail carries a "cc:" header line per cc item.
  // An item is trimmed of blanks; its address is the text inside its "<...>" (a "<" within
  // double quotes does not count), else the text up to its first blank. `attachment_path`, when
  // not empty, names a file appended after the body. Stops at the first failing transaction and
  // returns its code; a transaction cut off in its data leaves the client disconnected.
  int SendMail(std::string_view to_list, std::string_view from, std::string_view subject,
               std::string_view body, std::string_view cc_list, const std::string& attachment_path);

  // Sends "QUIT" without waiting for a reply and closes; returns 0, or kSmtpShutdownFailed and/or
  // kSmtpCloseFailed. Nothing to do (0) when not connected.
  int Disconnect();

 private:
  int Transaction(std::string_view recipient_item, std::string_view to_header,
                  std::string_view from, std::string_view subject, std::string_view body,
                  std::string_view cc_list, const std::string& attachment_path);
  // Sends `text` and reads the reply: its code, kSmtpNoReply, or -1 when the send failed.
  int Command(const std::string& text);

  const SmtpTimeouts timeouts_;
  TcpConnection connection_;
};

// The Date header's value for `when` in the process's local time zone: "%2.2d %s %d
// %2.2d:%2.2d:%2.2d %s" = day of month, English 3-letter month, 4-digit year, hh, mm, ss, and
// the name of the local STANDARD time zone (tzname[0] after tzset(), also during daylight
// saving time). No day of the week.
std::string SmtpDateHeader(std::time_t when);

}  // namespace orvex
