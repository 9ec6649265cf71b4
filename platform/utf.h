// UTF-8 <-> UTF-16 conversion. Text is UTF-8 inside the program; UTF-16 appears only at file
// and wire boundaries. Invalid input never fails: each ill-formed sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// The same for code units given as little-endian byte pairs (a trailing odd byte is ignored),
// without a converted copy of the units.
std::string Utf16LeToUtf8(std::string_view bytes);

// One step of the decoding above: the code point whose encoding starts at utf8[*pos]
// (*pos < utf8.size()), moving *pos past it. An ill-formed sequence (the bytes that
// Utf8ToUtf16 turns into one U+FFFD) gives nullopt; *pos still moves by at least one byte.
std::optional<char32_t> DecodeUtf8At(std::string_view utf8, size_t* pos);
// Appends the UTF-8 encoding of `code_point` (at most 0x10FFFF).
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace orvex
