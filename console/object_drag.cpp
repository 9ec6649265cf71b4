/*
 * Joins and splits the drag text. Splitting uses only the first two colons, so a name keeps its
 * own colons.
 */
#include "console/object_drag.h"

namespace orvex::console {

QString DragText(const DraggedObject& object) {
  return object.server + QLatin1Char(':') + QString::number(static_cast<int>(object.kind)) +
         QLatin1Char(':') + object.name;
}

std::optional<DraggedObject> ParseDragText(const QString& text) {
  const qsizetype first = text.indexOf(QLatin1Char(':'));
  // Rejects a text with no colon and an empty server name (a colon at index 0).
  if (first <= 0) return std::nullopt;
  const qsizetype second = text.indexOf(QLatin1Char(':'), first + 1);
  if (second < 0) return std::nullopt;
  bool numeric = false;
  const int code = text.mid(first + 1, second - first - 1).toInt(&numeric);
  // A non-numeric code, or one that KindOfCode does not know, gives no kind.
  const std::optional<ObjectKind> kind = numeric ? KindOfCode(code) : std::nullopt;
  const QString name = text.mid(second + 1);
  if (!kind || name.isEmpty()) return std::nullopt;
  return DraggedObject{text.left(first), *kind, name};
}

}  // namespace orvex::console
