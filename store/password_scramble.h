// PasswordScramble: the reversible scrambling of job passwords. A job holds its password in
// plain text in memory; wherever the password leaves the service (get_Password, the password of
// GetGeneralProps) or is written to the object store it is scrambled, and the store's reader
// unscrambles it with the same operation.
//
// Each UTF-16 code unit at position i (from 0) is XORed with unit (i mod 49) of a fixed key (store_format.h), so
// scrambling twice restores the text and the length never changes. Every key unit is below
// 0x80, so a unit keeps its kind: a surrogate stays a surrogate of the same half, and any other
// unit stays outside the surrogate range and in its own UTF-8 length class.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// Scrambles (or unscrambles) any sequence of UTF-16 code units, as the object store holds it.
std::u16string PasswordScramble(std::u16string_view password);

// The same operation on the UTF-8 text that the service holds: the result, read as UTF-16, is
// the scrambled UTF-16 form of `password`. Bytes that are not well-formed UTF-8 (which a client
// may send) are kept as they are and take the key position of the one replacement character
// that UTF-16 conversion would give them, so that the operation restores any byte string.
std::string PasswordScramble(std::string_view password);

}  // namespace orvex
