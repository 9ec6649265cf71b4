// Reading the server's replies of a mail dialogue.
//
// A reply is one or more lines, each ended by CR LF (a bare LF is accepted; a CR just before the
// LF is not part of the line). A line whose first word (up to the first blank) ends in "-" is
// followed by another line of the same reply. After a line that does not continue, the reply
// still goes on when more bytes were received with it: the next line is read as well, so a
// multi-line reply that arrives at once is taken whole even when its lines are written
// "250-text" rather than "250- text". The reply's code is the leading decimal number of the last
// line read (0 when it has none).
//
// SmtpReplyDecoder is fed the bytes of each receive and has no socket of its own, so that it can
// be tested and fuzzed alone; ReadSmtpReply drives it from a connection.
//
// Bounds: a line keeps at most kSmtpReplyLineLimit bytes (the rest of it is skipped up to its
// line end, never stored); a reply of more than kSmtpReplyByteLimit bytes or kSmtpReplyLineLimit
// lines fails. So a decoder never holds more than one short line, whatever the peer sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/tcp_socket.h"

namespace orvex {

inline constexpr size_t kSmtpReplyLineLimit = 512;
inline constexpr size_t kSmtpReplyByteLimit = 64 * 1024;
inline constexpr size_t kSmtpReplyMaxLines = 1000;

// What ReadSmtpReply returns when no reply came: time-out, receive error, the peer closed before
// the reply was whole, or the reply broke a bound. Below every code a caller accepts.
inline constexpr int kSmtpNoReply = 1;

class SmtpReplyDecoder {
 public:
  enum class Progress {
    kNeedMore,  // the reply is not whole yet
    kComplete,  // code() is the reply's code
    kFailed,    // a bound was broken; the reply counts as none
  };

  // Takes the bytes of one receive. Every byte is consumed unless the reply fails; a reply only
  // completes at the end of `bytes`, since bytes after a final line extend the reply. After
  // kComplete or kFailed, further bytes are ignored until Reset.
  Progress Feed(std::string_view bytes);
  Progress progress() const { return progress_; }
  // The leading number of the last line read (atoi's reading, clamped to int); 0 before any.
  int code() const { return code_; }
  // The last whole line read, at most kSmtpReplyLineLimit bytes, without its line end.
  const std::string& last_line() const { return last_line_; }
  size_t lines_read() const { return lines_; }
  size_t bytes_read() const { return bytes_; }
  // Ready for the next reply.
  void Reset() { *this = SmtpReplyDecoder(); }

 private:
  // Ends the line being read; kFailed when it is one line too many.
  Progress EndLine();

  Progress progress_ = Progress::kNeedMore;
  std::string line_;       // the line being read, at most kSmtpReplyLineLimit bytes
  std::string last_line_;  // the last whole line
  bool line_truncated_ = false;
  bool continues_ = false;  // the last whole line's first word ends in "-"
  int code_ = 0;
  size_t lines_ = 0;
  size_t bytes_ = 0;
};

// The leading decimal number of `line` as atoi reads it (blanks, an optional sign, digits),
// clamped to the range of int; 0 when there is none.
int SmtpReplyCode(std::string_view line);

// Reads one reply from `connection`, giving it `timeout` in all. The code, or kSmtpNoReply.
int ReadSmtpReply(TcpConnection& connection, std::chrono::milliseconds timeout);

}  // namespace orvex
