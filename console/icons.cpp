#include "console/icons.h"

#include <QFile>
#include <QHash>
#include <QString>

// The icons and the help page are resources of the console's static library; a program that
// links the library registers them before its first use (outside any namespace, as Qt's macro
// requires).
static void RegisterConsoleResources() {
  Q_INIT_RESOURCE(icons);
  Q_INIT_RESOURCE(help);
}

namespace orvex::console {

void EnsureConsoleResources() {
  static const bool registered = (RegisterConsoleResources(), true);
  (void)registered;
}

QIcon ConsoleIcon(std::string_view key) {
  EnsureConsoleResources();
  // Drawing an SVG costs far more than a list row: each icon is made once and shared.
  static QHash<QString, QIcon> made;
  const QString name = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  if (auto found = made.constFind(name); found != made.constEnd()) return *found;
  const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
  QIcon icon = QFile::exists(path) ? QIcon(path) : QIcon();
  made.insert(name, icon);
  return icon;
}

}  // namespace orvex::console
