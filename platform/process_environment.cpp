/*
 * Copies each entry of the C library's environ array into a vector, stopping at its null
 * terminator.
 */
#include "process_environment.h"

extern char** environ;

namespace orvex {

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace orvex
