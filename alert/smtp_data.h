// The text of a mail as it goes between DATA and the final ".": every line end is CR LF (a bare
// LF or a bare CR becomes CR LF, CR LF stays) and a line that starts with "." gets a second ".",
// so that no line of the text can end the data early. Other bytes, NUL included, pass unchanged.
//
// The encoder is a stream transform: text given in blocks of any size encodes to the same bytes
// as given whole, since the state at a block's end (at a line start, just after a CR) carries
// over to the next. A CR is written as CR LF at once and an LF right after it is then dropped,
// so nothing is held back between blocks.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

class SmtpDataEncoder {
 public:
  // Appends the encoded form of `text` to `out`.
  void Encode(std::string_view text, std::string& out);
  // Whether the encoded output so far ends with CR LF (or is empty): the place where the end
  // of the data, ".\r\n", may follow directly.
  bool at_line_start() const { return at_line_start_; }

 private:
  bool at_line_start_ = true;
  bool after_cr_ = false;  // the last byte encoded was a CR (already written as CR LF)
};

}  // namespace orvex
