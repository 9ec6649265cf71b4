// Recipient lists as operators write them: "ann@example.org, Bob <bob@example.org>".
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvex {

// The longest item of a recipient list.
inline constexpr size_t kSmtpMaxRecipientItem = 500;

// The items of a comma-separated list, each trimmed of blanks (spaces and tabs). An empty list
// has no items; an empty place between commas is an empty item.
std::vector<std::string_view> SplitSmtpList(std::string_view list);

// The mailbox address of one list item: the text after its first "<" that is not within double
// quotes, up to the next ">" (or the end), else the text up to the item's first blank. None when
// the item is longer than kSmtpMaxRecipientItem, holds a CR or LF, or the address is shorter than
// 3 characters.
std::optional<std::string_view> SmtpRecipientAddress(std::string_view item);

// Whether `text` holds a CR or an LF, which would end a command or header line early.
bool HasLineBreak(std::string_view text);

}  // namespace orvex
