/*
 * Splits the array that orvexctl printed under one name into its element texts by finding the
 * bracketed span and cutting it at each ", ".
 */
#include "scenario.h"

#include <string_view>

namespace orvex::testing {

std::vector<std::string> ArrayPrinted(const std::string& out, const std::string& name) {
  const std::string head = name + " = [";
  const size_t start = out.find(head);
  if (start == std::string::npos) return {};
  const size_t end = out.find("] (VT_ARRAY", start);
  if (end == std::string::npos) return {};
  std::vector<std::string> elements;
  std::string_view rest(out.data() + start + head.size(), end - start - head.size());
  while (!rest.empty()) {
    const size_t comma = rest.find(", ");
    elements.emplace_back(rest.substr(0, comma));
    // The last element has no separator after it and takes the rest: "1, 2" yields "1" then "2",
    // and "[]" yields no elements.
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 2);
  }
  return elements;
}

}  // namespace orvex::testing
