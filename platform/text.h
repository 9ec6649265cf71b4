// Text helpers for names: case-insensitive comparison and white-space trimming.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// Compares two UTF-8 texts ignoring case (simple Unicode case mapping of each code point, as
// the C library's towlower gives it in a UTF-8 locale; ASCII always).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Removes white space (space, tab, CR, LF, VT, FF) from both ends.
std::string TrimWhitespace(std::string_view s);

// The text in double quotes with C escapes: \" \\ \n \r \t, and \xHH (upper-case hex) for
// other control characters; every other byte as it is.
std::string QuoteCString(std::string_view text);

// ASCII upper/lower case copies (other bytes unchanged).
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);

}  // namespace orvex
