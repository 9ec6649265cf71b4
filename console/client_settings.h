// Where the console keeps its settings: QSettings files in INI form in the user's configuration
// folder (~/.config/OrvexClient/ unless XDG_CONFIG_HOME says otherwise).
//
// "OrvexClient.ini" holds the console's own sections ("Display": the main window's place;
// "Servers": the remembered servers). Each server has a file of its own, "OrvexClient/" + the
// server's name as typed + ".ini" (characters that a file name cannot hold are escaped), for
// its window's "Display" section and its log filters ("FiltersAll", "FiltersObj").
//
// A damaged file or a value of the wrong type reads as absent: the readers use their defaults.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace orvex::console {

inline const QString kApplicationName = QStringLiteral("OrvexClient");

std::unique_ptr<QSettings> ConsoleSettings();
std::unique_ptr<QSettings> ServerSettings(const QString& server_name);

}  // namespace orvex::console
