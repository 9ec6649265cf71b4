/*
 * Reads one group out of a key file's lines and undoes the escapes of a string value. KeyFileGroup
 * makes a single pass, tracking whether the latest group header is the wanted one and collecting
 * that group's keys into a map that keeps each key's first value. It returns values as written, so
 * UnescapeKeyFileString is a separate step taken on one value at a time.
 */
#include "exec/key_file.h"

#include "platform/text.h"

namespace orvex {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<KeyFileKeys> KeyFileGroup(const std::vector<std::string>& lines,
                                        std::string_view group) {
  // Stays nullopt until a header names the group, so a caller can tell a missing group from a
  // present but empty one.
  std::optional<KeyFileKeys> keys;
  bool inside = false;
  for (const std::string& raw : lines) {
    const std::string line = TrimWhitespace(raw);
    if (line.empty() || line.front() == '#') continue;
    // A trimmed line that starts with '[' and ends with ']' has at least two characters, so
    // substr(1, size - 2) stays in range and "[]" names the empty group. Every header decides
    // `inside` afresh: a later group ends the wanted one, and a repeated header reopens it without
    // dropping keys already read.
    if (line.front() == '[' && line.back() == ']') {
      inside = std::string_view(line).substr(1, line.size() - 2) == group;
      if (inside && !keys) keys.emplace();
      continue;
    }
    if (!inside) continue;
    // Key and value are cut from the raw line, and only spaces and tabs are stripped, the value
    // only at its front: "Key = a b " gives key "Key" and value "a b " with its trailing blank
    // kept.
    const size_t equals = raw.find('=');
    if (equals == std::string::npos) continue;
    std::string_view key = std::string_view(raw).substr(0, equals);
    std::string_view value = std::string_view(raw).substr(equals + 1);
    while (!key.empty() && IsBlank(key.front())) key.remove_prefix(1);
    while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    if (key.empty()) continue;
    keys->emplace(std::string(key), std::string(value));  // keeps the first value
  }
  return keys;
}

std::string UnescapeKeyFileString(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A backslash as the very last character has nothing to escape and is kept.
    if (c != '\\' || i + 1 == value.size()) {
      out.push_back(c);
      continue;
    }
    switch (value[i + 1]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        // For example, "\q" stays "\q", while "\\s" gives "\s", because the known escape "\\"
        // consumes both of its characters before "s" is read.
        out.push_back('\\');
        continue;  // the next character is read as itself
    }
    ++i;
  }
  return out;
}

}  // namespace orvex
