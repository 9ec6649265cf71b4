/*
 * Decodes a server reply from raw receives and reads one from a connection. Feed splits the bytes
 * at each LF and counts them against the byte bound. It keeps at most the line limit of each line
 * and hands every whole line to EndLine, which sets the continuation flag and the code.
 * ReadSmtpReply repeats receives against one deadline until Feed completes or fails.
 */
#include "alert/smtp_reply.h"

#include <algorithm>
#include <climits>

namespace orvex {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

SmtpReplyDecoder::Progress SmtpReplyDecoder::Feed(std::string_view bytes) {
  size_t at = 0;
  while (progress_ == Progress::kNeedMore && at < bytes.size()) {
    const size_t lf = bytes.find('\n', at);
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    // The check is a subtraction because bytes_ never exceeds the limit, so nothing wraps. With
    // 65,530 bytes already read, a 10-byte piece fails, since 10 > 6.
    if (end - at > kSmtpReplyByteLimit - bytes_) return progress_ = Progress::kFailed;
    bytes_ += end - at;
    const size_t text_end = lf == std::string_view::npos ? end : lf;
    const size_t room = kSmtpReplyLineLimit - line_.size();
    const size_t take = std::min(text_end - at, room);
    line_.append(bytes.substr(at, take));
    if (take < text_end - at) line_truncated_ = true;
    at = end;
    if (lf == std::string_view::npos) break;
    progress_ = EndLine();
    // A final line ends the reply only when nothing more came with it.
    if (progress_ == Progress::kNeedMore && !continues_ && at == bytes.size()) {
      progress_ = Progress::kComplete;
    }
  }
  return progress_;
}

SmtpReplyDecoder::Progress SmtpReplyDecoder::EndLine() {
  if (++lines_ > kSmtpReplyMaxLines) return Progress::kFailed;
  // The CR of a CR LF is the line end's, unless the line was cut before it.
  if (!line_truncated_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  last_line_.swap(line_);
  line_.clear();
  line_truncated_ = false;
  const size_t blank = last_line_.find_first_of(" \t");
  const std::string_view first_word = std::string_view(last_line_).substr(0, blank);
  // Only a first word ending in "-" continues the reply: "250- text" does, "250-first" does not.
  continues_ = !first_word.empty() && first_word.back() == '-';
  code_ = SmtpReplyCode(last_line_);
  return Progress::kNeedMore;
}

int SmtpReplyCode(std::string_view line) {
  size_t at = 0;
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (at < line.size() && is_space(line[at])) ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) negative = line[at++] == '-';
  long long value = 0;  // magnitude, kept just past INT_MAX at most
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    // Capping at INT_MAX + 1 keeps the product from overflowing and lets a negative value reach
    // INT_MIN exactly.
    value = std::min<long long>(value * 10 + (line[at] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) return static_cast<int>(-value);
  return static_cast<int>(std::min<long long>(value, INT_MAX));
}

int ReadSmtpReply(TcpConnection& connection, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  SmtpReplyDecoder decoder;
  char buffer[4096];
  for (;;) {
    const milliseconds left =
        std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - steady_clock::now()));
    Result<size_t> received = connection.Receive(buffer, sizeof buffer, left);
    if (!received.ok() || *received == 0) return kSmtpNoReply;
    switch (decoder.Feed(std::string_view(buffer, *received))) {
      case SmtpReplyDecoder::Progress::kComplete:
        return decoder.code();
      case SmtpReplyDecoder::Progress::kFailed:
        return kSmtpNoReply;
      case SmtpReplyDecoder::Progress::kNeedMore:
        break;
    }
  }
}

}  // namespace orvex
