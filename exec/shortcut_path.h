// Whether a job's ApplicationName names a shortcut rather than a program: its lower-cased text
// contains ".lnk" or ".desktop" (a freedesktop desktop entry, this platform's shortcut). A
// shortcut brings its own working directory, so a job that starts one needs none of its own.
#pragma once

#include <string_view>

namespace orvex {

bool NamesShortcut(std::string_view application_name);

}  // namespace orvex
