// The key file format shared by desktop entries, mimeapps.list and mimeinfo.cache: "[Group]"
// lines open groups, "Key=Value" lines belong to the group above them, blank lines and lines
// starting with "#" are comments. Blanks around "=" are ignored; keys are case-sensitive.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

using KeyFileKeys = std::map<std::string, std::string, std::less<>>;

// The keys of `group` as written (values not unescaped). When a key appears more than once, or
// the group is opened more than once, the first value counts; lines of the group without "="
// are ignored. nullopt when no line opens `group`.
std::optional<KeyFileKeys> KeyFileGroup(const std::vector<std::string>& lines,
                                        std::string_view group);

// A string value with its escapes undone: \s space, \n line feed, \t tab, \r carriage return,
// \\ backslash. Any other backslash stays as written.
std::string UnescapeKeyFileString(std::string_view value);

}  // namespace orvex
