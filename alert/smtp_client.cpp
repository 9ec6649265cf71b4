#include "alert/smtp_client.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "alert/smtp_address.h"
#include "alert/smtp_data.h"
#include "alert/smtp_reply.h"
#include "platform/file.h"

namespace orvex {
namespace {

bool IsPositive(int code) { return code >= 200 && code <= 299; }

// What a send failure makes of a command's result.
constexpr int kSendFailed = -1;

}  // namespace

SmtpClient::SmtpClient(SmtpTimeouts timeouts) : timeouts_(timeouts) {}

SmtpClient::~SmtpClient() { Disconnect(); }

int SmtpClient::Connect(std::string_view server, std::string_view helo_name) {
  Disconnect();
  if (server.empty() || helo_name.empty() || HasLineBreak(helo_name)) return kSmtpNoServerName;
  const size_t at = server.rfind('@');
  const HostPort destination =
      ParseHostPort(at == std::string_view::npos ? server : server.substr(at + 1), "25");
  if (destination.host.empty()) return kSmtpCannotResolve;
  Result<std::vector<NetAddress>> addresses =
      ResolveHost(destination.host, destination.port, SocketKind::kStream);
  if (!addresses.ok()) return kSmtpCannotResolve;
  Result<TcpConnection> connection = TcpConnection::ConnectToFirst(*addresses, timeouts_.io);
  if (!connection.ok()) return kSmtpCannotConnect;
  connection_ = std::move(*connection);
  // The greeting's code does not matter; a server that never greets fails at HELO.
  ReadSmtpReply(connection_, timeouts_.reply);
  if (!IsPositive(Command("HELO " + std::string(helo_name) + "\r\n"))) {
    Disconnect();
    return kSmtpHeloRefused;
  }
  return kSmtpConnected;
}

int SmtpClient::SendMail(std::string_view to_list, std::string_view from, std::string_view subject,
                         std::string_view body, std::string_view cc_list,
                         const std::string& attachment_path) {
  const std::vector<std::string_view> to_items = SplitSmtpList(to_list);
  if (to_items.empty()) return kSmtpBadRecipient;
  for (std::string_view item : to_items) {
    const int result = Transaction(item, item, from, subject, body, cc_list, attachment_path);
    if (result != kSmtpSent) return result;
  }
  if (cc_list.empty()) return kSmtpSent;
  std::this_thread::sleep_for(timeouts_.cc_pause);
  for (std::string_view item : SplitSmtpList(cc_list)) {
    const int result = Transaction(item, to_list, from, subject, body, cc_list, attachment_path);
    if (result != kSmtpSent) return result;
  }
  return kSmtpSent;
}

int SmtpClient::Disconnect() {
  if (!connection_.connected()) return 0;
  // Best effort: the server may be gone already, and its answer is not awaited anyway.
  connection_.SendAll("QUIT\r\n", timeouts_.io).IgnoreError();
  int result = 0;
  if (!connection_.Shutdown().ok()) result |= kSmtpShutdownFailed;
  if (!connection_.Close().ok()) result |= kSmtpCloseFailed;
  return result;
}

int SmtpClient::Transaction(std::string_view recipient_item, std::string_view to_header,
                            std::string_view from, std::string_view subject, std::string_view body,
                            std::string_view cc_list, const std::string& attachment_path) {
  if (!connection_.PeerStillThere()) return kSmtpNotConnected;
  // The size is taken now and only that much is sent, so that a file that grows (or a device
  // that never ends) cannot make the mail endless. O_NONBLOCK: opening a FIFO never waits.
  UniqueFd attachment;
  uint64_t attachment_size = 0;
  if (!attachment_path.empty()) {
    Result<UniqueFd> file = OpenFile(attachment_path, O_RDONLY | O_NONBLOCK);
    if (!file.ok()) return kSmtpAttachmentUnreadable;
    Result<FileInfo> info = StatFile(file->get());
    if (!info.ok()) return kSmtpAttachmentUnreadable;
    attachment = std::move(*file);
    attachment_size = info->size;
  }
  const std::optional<std::string_view> address = SmtpRecipientAddress(recipient_item);
  if (!address) return kSmtpBadRecipient;
  const std::vector<std::string_view> cc_items = SplitSmtpList(cc_list);
  bool header_break = HasLineBreak(from) || HasLineBreak(subject) || HasLineBreak(to_header);
  for (std::string_view cc : cc_items) header_break = header_break || HasLineBreak(cc);
  if (header_break) return kSmtpBadRecipient;

  int code = Command("MAIL from:<" + std::string(from) + ">\r\n");
  if (code == kSendFailed) return kSmtpSendFailed;
  if (!IsPositive(code)) return kSmtpNoCompletion;
  code = Command("RCPT to:<" + std::string(*address) + ">\r\n");
  if (code == kSendFailed) return kSmtpSendFailed;
  if (!IsPositive(code)) return kSmtpRcptRefused;
  code = Command("DATA\r\n");
  if (code == kSendFailed) return kSmtpSendFailed;
  if (code != 354) return kSmtpDataRefused;

  // From here on a failure leaves the server inside the data: the connection is closed without
  // the final ".", so that nothing half-sent is delivered.
  std::string out;
  out.reserve(2 * kSmtpAttachmentBlock);
  out.append("From: ").append(from).append("\r\n");
  out.append("To: ").append(to_header).append("\r\n");
  out.append("Subject: ").append(subject).append("\r\n");
  out.append("Date: ").append(SmtpDateHeader(std::time(nullptr))).append("\r\n");
  for (std::string_view cc : cc_items) out.append("cc: ").append(cc).append("\r\n");
  out.append("\r\n");
  SmtpDataEncoder encoder;
  // Encodes `text` into `out`, sending whenever a block's worth has gathered.
  auto emit = [&](std::string_view text) {
    while (!text.empty()) {
      const std::string_view piece = text.substr(0, kSmtpAttachmentBlock);
      text.remove_prefix(piece.size());
      encoder.Encode(piece, out);
      if (out.size() >= kSmtpAttachmentBlock) {
        if (!connection_.SendAll(out, timeouts_.io).ok()) return false;
        out.clear();
      }
    }
    return true;
  };
  auto cut_off = [&](int result) {
    connection_.Close().IgnoreError();  // the failure being returned is what matters
    return result;
  };
  if (!emit(body)) return cut_off(kSmtpSendFailed);
  if (attachment.valid()) {
    if (!emit("\r\n\r\n")) return cut_off(kSmtpSendFailed);
    std::vector<char> block(kSmtpAttachmentBlock);
    for (uint64_t offset = 0; offset < attachment_size;) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(block.size(), attachment_size - offset));
      Result<size_t> got = ReadAt(attachment.get(), block.data(), want, offset);
      if (!got.ok()) return cut_off(kSmtpAttachmentUnreadable);
      if (!emit(std::string_view(block.data(), *got))) return cut_off(kSmtpSendFailed);
      if (*got < want) break;  // the file shrank: send what is there
      offset += *got;
    }
  }
  if (!encoder.at_line_start()) out.append("\r\n");
  out.append(".\r\n");
  if (!connection_.SendAll(out, timeouts_.io).ok()) return cut_off(kSmtpSendFailed);
  return IsPositive(ReadSmtpReply(connection_, timeouts_.reply)) ? kSmtpSent : kSmtpNoCompletion;
}

int SmtpClient::Command(const std::string& text) {
  if (!connection_.SendAll(text, timeouts_.io).ok()) {
    // Part of the command may have gone: the dialogue cannot go on.
    connection_.Close().IgnoreError();  // the send failure is what gets reported
    return kSendFailed;
  }
  return ReadSmtpReply(connection_, timeouts_.reply);
}

std::string SmtpDateHeader(std::time_t when) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  tzset();
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return "";
  char text[96];
  std::snprintf(text, sizeof text, "%2.2d %s %d %2.2d:%2.2d:%2.2d %s", local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, tzname[0]);
  return text;
}

}  // namespace orvex
