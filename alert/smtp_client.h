// Interim copy of the SMTP client's interface (replaced by the client's own header on merge).
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace orvex {

// Results of Connect.
inline constexpr int kSmtpConnected = 0;
inline constexpr int kSmtpCannotResolve = 1;    // the host name could not be resolved
inline constexpr int kSmtpCannotConnect = 2;    // no TCP connection could be made
inline constexpr int kSmtpHeloRefused = 3;      // the HELO reply was not 2xx
inline constexpr int kSmtpNoServerName = 999;   // server or HELO name empty: no network activity
// Results of SendMail.
inline constexpr int kSmtpSent = 0;
inline constexpr int kSmtpNotConnected = 1;
inline constexpr int kSmtpBadRecipient = 2;     // a recipient address could not be parsed (< 3 chars)
inline constexpr int kSmtpNoCompletion = 3;     // no 2xx to MAIL or to the end of data (incl. time-out)
inline constexpr int kSmtpRcptRefused = 4;      // no 2xx to RCPT
inline constexpr int kSmtpDataRefused = 5;      // no 354 to DATA
inline constexpr int kSmtpSendFailed = 6;       // a socket send failed
inline constexpr int kSmtpAttachmentUnreadable = 9;

struct SmtpTimeouts {
  std::chrono::milliseconds reply{20000};  // each wait for a reply
  std::chrono::milliseconds io{30000};     // each send, and the connect
};

class SmtpClient {
 public:
  explicit SmtpClient(SmtpTimeouts timeouts = {});
  ~SmtpClient();
  // `server`: a host name, an IPv4/IPv6 address, "host:port", "[v6]:port", or a mailbox-style
  // text whose host part follows the last "@". Port 25 unless written.
  int Connect(std::string_view server, std::string_view helo_name);
  int SendMail(std::string_view to_list, std::string_view from, std::string_view subject,
               std::string_view body, std::string_view cc_list, const std::string& attachment_path);
  // Sends "QUIT" without waiting for a reply and closes; returns 0 (bit 1: shutdown failed,
  // bit 2: close failed).
  int Disconnect();
};

// The Date header's value for `when` in the process's local time zone: "%2.2d %s %d
// %2.2d:%2.2d:%2.2d %s" = day of month, English 3-letter month, 4-digit year, hh, mm, ss, and
// the name of the local STANDARD time zone (tzname[0] after tzset(), also during daylight
// saving time). No day of the week.
std::string SmtpDateHeader(std::time_t when);

}  // namespace orvex
