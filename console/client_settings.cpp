#include "console/client_settings.h"

#include <QByteArray>

namespace orvex::console {
namespace {

// A server name as one file name: letters, digits, ".", "-" and "_" stay; every other byte of
// its UTF-8 form becomes "%" and two hex digits, so that "/", ".." or a blank cannot reach
// outside the folder, and two names never share a file.
QString FileNameOf(const QString& server_name) {
  const QByteArray escaped = server_name.toUtf8().toPercentEncoding(QByteArray("-._"), {}, '%');
  QString name = QString::fromLatin1(escaped);
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('%'));
  return name;
}

}  // namespace

std::unique_ptr<QSettings> ConsoleSettings() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kApplicationName,
                                     kApplicationName);
}

std::unique_ptr<QSettings> ServerSettings(const QString& server_name) {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kApplicationName,
                                     kApplicationName + QLatin1Char('/') + FileNameOf(server_name));
}

}  // namespace orvex::console
