/*
 * Both functions read the host name into a zeroed 256-byte buffer, passing one byte less so it
 * stays terminated; LocalComputerName also cuts at the first dot, upper-cases and caps at 31.
 */
#include "computer_name.h"

#include <unistd.h>

#include "text.h"

namespace orvex {
namespace {

constexpr size_t kComputerNameMax = 31;
constexpr size_t kHostNameMax = 127;

}  // namespace

std::string LocalComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  std::string name(host);
  // With no dot, find gives npos and substr keeps the whole name.
  name = name.substr(0, name.find('.'));
  name = AsciiUpper(name);
  if (name.size() > kComputerNameMax) name.resize(kComputerNameMax);
  return name;
}

std::string LocalHostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  std::string name(host);
  if (name.size() > kHostNameMax) name.resize(kHostNameMax);
  return name;
}

}  // namespace orvex
