// The console's icons, drawn for it as SVG files (console/icons/) and built into the program:
// "Alert", "Event", "JobQueue", "Resource", "Job" and their disabled or error variants with an
// "X" after the name, "Info", "Stop" and "Server".
#pragma once

#include <QIcon>
#include <string_view>

namespace orvex::console {

// The icon of that key; a null icon for a key that has none.
QIcon ConsoleIcon(std::string_view key);

// Registers the console's built-in resources (icons, the help page) once; ConsoleIcon and the
// help window call it.
void EnsureConsoleResources();

}  // namespace orvex::console
