// The reversible scrambling of job passwords: the object store writes a job's password only in
// this form, and the password getters of jobs return it so. The password is held in plain text
// everywhere else.
//
// Each UTF-16 code unit at position i is XORed with unit (i mod 49) of a fixed key
// (store_format.h). Scrambling and unscrambling are the same operation and keep the length.
// The result is code units, not text: it may hold lone surrogates and NULs.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

std::u16string PasswordScramble(std::u16string_view units);

}  // namespace orvex
