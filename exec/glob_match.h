// File-name patterns of the shared MIME database: "*" matches any run of bytes, "?" one byte,
// "[...]" one byte of a set ("a-z" ranges, "!" or "^" first to negate, a "]" first taken as a
// member); a "[" without its "]" is a plain character. Matching takes time proportional to the
// product of the lengths at most, whatever the pattern.
#pragma once

#include <string_view>

namespace orvex {

bool GlobMatches(std::string_view pattern, std::string_view name);

}  // namespace orvex
