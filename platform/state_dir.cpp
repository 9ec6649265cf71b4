#include "state_dir.h"

#include <unistd.h>

#include <cstdlib>

namespace orvex {
namespace {

std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string DefaultStateDirectory() {
  if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s) {
    std::string first(s);
    first = first.substr(0, first.find(':'));
    return WithoutTrailingSlash(first);
  }
  return StateDirectoryForUser();
}

std::string StateDirectoryForUser() {
  if (geteuid() == 0) return "/var/lib/orvex";
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
    return WithoutTrailingSlash(x) + "/orvex";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/orvex";
}

std::string TemporaryDirectory() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return WithoutTrailingSlash(t);
  return "/tmp";
}

}  // namespace orvex
