#include "exec/glob_match.h"

#include <cstddef>

namespace orvex {
namespace {

// Whether the one-byte element of `pattern` at `p` ("?", a set or a plain byte) matches `c`;
// sets `*next` to the position after the element.
bool MatchesOne(std::string_view pattern, size_t p, char c, size_t* next) {
  const char head = pattern[p];
  *next = p + 1;
  if (head == '?') return true;
  if (head != '[') return head == c;
  size_t i = p + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  const size_t first = i;
  bool member = false;
  for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
    const auto lo = static_cast<unsigned char>(pattern[i]);
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const auto hi = static_cast<unsigned char>(pattern[i + 2]);
      const auto b = static_cast<unsigned char>(c);
      member = member || (lo <= b && b <= hi);
      i += 2;
    } else {
      member = member || lo == static_cast<unsigned char>(c);
    }
  }
  if (i >= pattern.size()) return head == c;  // no closing "]": a plain "["
  *next = i + 1;
  return member != negated;
}

}  // namespace

// The usual single-backtrack matcher: on a mismatch, the last "*" takes one byte more. Later
// "*"s never need to revisit earlier ones, so the work is bounded by the two lengths' product.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star_p = std::string_view::npos;  // the position after the last "*" seen
  size_t star_n = 0;                       // where that "*"'s run of bytes ends
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_n = n;
      continue;
    }
    size_t next = 0;
    if (p < pattern.size() && MatchesOne(pattern, p, name[n], &next)) {
      p = next;
      ++n;
      continue;
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace orvex
