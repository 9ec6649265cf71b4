#include "alert/smtp_data.h"

namespace orvex {

void SmtpDataEncoder::Encode(std::string_view text, std::string& out) {
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\n' && after_cr_) {  // the LF of a CR LF already written
      after_cr_ = false;
      ++at;
      continue;
    }
    after_cr_ = false;
    if (c == '\r' || c == '\n') {
      out.append("\r\n");
      after_cr_ = c == '\r';
      at_line_start_ = true;
      ++at;
      continue;
    }
    if (at_line_start_ && c == '.') out.push_back('.');
    at_line_start_ = false;
    // The rest of the line goes in one piece.
    size_t end = at + 1;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    out.append(text.substr(at, end - at));
    at = end;
  }
}

}  // namespace orvex
