#include "state_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace orvex {
namespace {

std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string DefaultStateDirectory() {
  if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s) {
    const std::string_view list(s);  // systemd lists several folders separated by ':'
    const std::string first(list.substr(0, list.find(':')));
    if (!first.empty()) return WithoutTrailingSlash(first);
  }
  return StateDirectoryForUser();
}

std::string StateDirectoryForUser() {
  if (geteuid() == 0) return "/var/lib/orvex";
  // A relative XDG_STATE_HOME is invalid and ignored, as the XDG base directory rules say.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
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
