/*
 * Splits a comma-separated recipient list into trimmed items and takes the mailbox address out of
 * one item. Items that are too long, too short or hold a line break are refused.
 */
#include "alert/smtp_address.h"

namespace orvex {
namespace {

// Empty or all-blank text gives an empty view; otherwise the view runs from the first to the last
// non-blank character inclusive.
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string_view> SplitSmtpList(std::string_view list) {
  std::vector<std::string_view> items;
  if (list.empty()) return items;
  for (;;) {
    const size_t comma = list.find(',');
    items.push_back(TrimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

std::optional<std::string_view> SmtpRecipientAddress(std::string_view item) {
  if (item.size() > kSmtpMaxRecipientItem || HasLineBreak(item)) return std::nullopt;
  std::string_view address = item.substr(0, item.find_first_of(" \t"));
  bool quoted = false;
  for (size_t i = 0; i < item.size(); ++i) {
    if (item[i] == '"') quoted = !quoted;
    if (item[i] == '<' && !quoted) {
      const std::string_view rest = item.substr(i + 1);
      address = rest.substr(0, rest.find('>'));
      break;
    }
  }
  if (address.size() < 3) return std::nullopt;
  return address;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace orvex
