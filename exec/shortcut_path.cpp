/*
 * Lower-cases the name and looks for either extension anywhere in it, not only at the end.
 */
#include "exec/shortcut_path.h"

#include <string>

#include "platform/text.h"

namespace orvex {

bool NamesShortcut(std::string_view application_name) {
  const std::string lower = AsciiLower(application_name);
  return lower.find(".lnk") != std::string::npos || lower.find(".desktop") != std::string::npos;
}

}  // namespace orvex
