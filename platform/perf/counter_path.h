// Performance counter paths: `\\MACHINE\Object(Instance)\Counter`, or `\\MACHINE\Object\Counter`
// for an object without instances; the machine part may be left out (`\Object\Counter`).
//
// Parsing never trusts its input: the length is capped, control characters are refused, and every
// part is checked before it is taken. The counter is what follows the last backslash, so an
// instance name may hold backslashes and parentheses (a mount point can); an object name may
// hold neither, and a counter name no backslash.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace orvex {

// Longest path accepted or built, in bytes.
inline constexpr size_t kMaxCounterPathLength = 2048;

struct CounterPath {
  std::string machine;   // without the leading backslashes; empty: the local computer
  std::string object;    // "Processor"
  std::string instance;  // "_Total"; empty: the object has no instances
  std::string counter;   // "% Processor Time"

  bool operator==(const CounterPath&) const = default;
};

// The path text of `path`; fails when the object or the counter is empty, a part holds a
// character that the syntax reserves for it, or the result would be too long.
Result<std::string> MakeCounterPath(const CounterPath& path);

// The parts of a path text; fails on anything that MakeCounterPath could not have built.
Result<CounterPath> ParseCounterPath(std::string_view text);

}  // namespace orvex
