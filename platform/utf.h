// UTF-8 <-> UTF-16 conversion. Text is UTF-8 inside the program; UTF-16 appears only at file
// and wire boundaries. Invalid input never fails: each ill-formed sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace orvex
