/*
 * Converts between exit codes written one per line and the parenthesised list the server stores.
 * StoredExitCodes trims each line, parses it with ParseExitCode and collects codes in first-seen
 * order without repeats; ExitCodeLines takes the text between parentheses back out.
 */
#include "editors/exit_code_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace orvex::console {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The code as the server compares it; nullopt when `text` is none.
std::optional<uint32_t> ParseExitCode(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
  int base = 10;
  // The prefix counts only with a digit after it, so "0x" alone stays decimal and fails; a
  // negative hexadecimal code is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (negative) return std::nullopt;
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Negative codes count down from 2^32, as far as -2^31: -5 gives 4294967291, -2147483648 gives
  // 2147483648, anything more negative is refused.
  if (negative) {
    if (magnitude > uint64_t{1} << 31) return std::nullopt;
    return static_cast<uint32_t>(-static_cast<int64_t>(magnitude));
  }
  if (magnitude > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(magnitude);
}

}  // namespace

std::optional<std::string> StoredExitCodes(std::string_view lines, std::string* bad_line) {
  std::vector<uint32_t> codes;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = Trimmed(lines.substr(0, end));
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (line.empty()) continue;
    const std::optional<uint32_t> code = ParseExitCode(line);
    if (!code) {
      if (bad_line != nullptr) *bad_line = std::string(line);
      return std::nullopt;
    }
    // Example: "3\n-1\n3" yields "(3)(4294967295)"; input with no codes yields an empty string,
    // not nullopt.
    if (std::find(codes.begin(), codes.end(), *code) == codes.end()) codes.push_back(*code);
  }
  std::string stored;
  for (uint32_t code : codes) stored += "(" + std::to_string(code) + ")";
  return stored;
}

std::string ExitCodeLines(std::string_view stored) {
  std::string lines;
  for (;;) {
    const size_t open = stored.find('(');
    if (open == std::string_view::npos) break;
    // An unmatched '(' ends the reading; text outside pairs is dropped, so "(0)x(3)" gives "0\n3",
    // and "()" adds nothing.
    const size_t close = stored.find(')', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view code = Trimmed(stored.substr(open + 1, close - open - 1));
    if (!code.empty()) {
      if (!lines.empty()) lines += '\n';
      lines += code;
    }
    stored.remove_prefix(close + 1);
  }
  return lines;
}

}  // namespace orvex::console
