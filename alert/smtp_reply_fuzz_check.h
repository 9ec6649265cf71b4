// What must hold for any byte string received as a mail server's reply. The fuzz target
// (smtp_reply_fuzz.cpp, built with clang and libFuzzer) and the replay of its corpus in the unit
// tests (smtp_reply_fuzz_corpus_test.cpp, regular build) both call CheckSmtpReplyInput, so an
// input the fuzzer once found keeps being checked by every build.
//
// The input's first byte sets the size of the receives the rest is cut into (0: one receive).
//   - Every receive is consumed whole unless the reply fails; the bounds hold (a kept line of at
//     most 512 bytes, at most 64 KiB and 1,000 lines); a reply completes only at a line end;
//     code() is the leading number of last_line().
//   - Taken in one receive, the rest decodes as a short reading of the rules says: it fails past
//     the bounds, else it completes exactly when it ends with a line that does not continue, with
//     that line's code.
// Crashes, out-of-bounds reads and undefined behaviour (an overflowing code) are what the
// sanitizers of the fuzz build look for.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "alert/smtp_reply.h"

namespace orvex {

namespace smtp_reply_fuzz {

struct Outcome {
  SmtpReplyDecoder::Progress progress;
  int code;
  std::string last_line;
  size_t lines;
};

// Feeds `text` in receives of `chunk` bytes (all at once when 0), checking the invariants of
// each step; "" or the broken property in `failure`.
inline Outcome Decode(std::string_view text, size_t chunk, std::string& failure) {
  using Progress = SmtpReplyDecoder::Progress;
  SmtpReplyDecoder decoder;
  size_t fed = 0;
  while (decoder.progress() == Progress::kNeedMore && fed < text.size()) {
    const size_t size = chunk == 0 ? text.size() : std::min(chunk, text.size() - fed);
    const Progress progress = decoder.Feed(text.substr(fed, size));
    fed += size;
    if (progress != Progress::kFailed && decoder.bytes_read() != fed) {
      failure = "a receive was not consumed whole";
    }
    if (progress == Progress::kComplete && text[fed - 1] != '\n') {
      failure = "a reply completed inside a line";
    }
  }
  if (decoder.last_line().size() > kSmtpReplyLineLimit) failure = "a line was kept whole";
  if (decoder.bytes_read() > kSmtpReplyByteLimit) failure = "the byte bound was passed";
  if (decoder.lines_read() > kSmtpReplyMaxLines + 1) failure = "the line bound was passed";
  if (decoder.code() != SmtpReplyCode(decoder.last_line())) failure = "the code is not the line's";
  return {decoder.progress(), decoder.code(), decoder.last_line(), decoder.lines_read()};
}

// The rules applied to `text` received at once.
inline Outcome Expected(std::string_view text) {
  using Progress = SmtpReplyDecoder::Progress;
  const size_t line_ends = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.size() > kSmtpReplyByteLimit || line_ends > kSmtpReplyMaxLines) {
    return {Progress::kFailed, 0, "", 0};
  }
  if (line_ends == 0) return {Progress::kNeedMore, 0, "", 0};
  // The last whole line, without its LF.
  const std::string_view lines = text.substr(0, text.rfind('\n'));
  const size_t previous_lf = lines.rfind('\n');
  const std::string_view raw =
      previous_lf == std::string_view::npos ? lines : lines.substr(previous_lf + 1);
  std::string line(raw.substr(0, kSmtpReplyLineLimit));
  if (raw.size() <= kSmtpReplyLineLimit && !line.empty() && line.back() == '\r') line.pop_back();
  const std::string_view word = std::string_view(line).substr(0, line.find_first_of(" \t"));
  const bool continues = !word.empty() && word.back() == '-';
  const bool complete = text.back() == '\n' && !continues;
  return {complete ? Progress::kComplete : Progress::kNeedMore, SmtpReplyCode(line), line,
          line_ends};
}

}  // namespace smtp_reply_fuzz

// "" when every property holds for `bytes`, else the one that does not.
inline std::string CheckSmtpReplyInput(std::string_view bytes) {
  if (bytes.empty()) return "";
  const size_t chunk = static_cast<unsigned char>(bytes[0]);
  const std::string_view text = bytes.substr(1);
  std::string failure;
  smtp_reply_fuzz::Decode(text, chunk, failure);
  if (!failure.empty()) return failure;
  const smtp_reply_fuzz::Outcome whole = smtp_reply_fuzz::Decode(text, 0, failure);
  if (!failure.empty()) return failure;
  const smtp_reply_fuzz::Outcome expected = smtp_reply_fuzz::Expected(text);
  if (whole.progress != expected.progress) return "one receive: another progress than the rules";
  if (expected.progress != SmtpReplyDecoder::Progress::kFailed &&
      (whole.code != expected.code || whole.last_line != expected.last_line ||
       whole.lines != expected.lines)) {
    return "one receive: another last line than the rules";
  }
  return "";
}

}  // namespace orvex
