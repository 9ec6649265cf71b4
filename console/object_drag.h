// The text an object carries when it is dragged from one server window to another: the server's
// name, the kind code and the object's name joined by colons ("SERVER:8:Nightly backup"), as
// text/plain.
#pragma once

#include <QString>
#include <optional>

#include "editors/object_kind.h"

namespace orvex::console {

struct DraggedObject {
  QString server;
  ObjectKind kind;
  QString name;
};

QString DragText(const DraggedObject& object);
// The object a dropped text names; nullopt for a text of another shape. The server name has no
// colon; the object's name may hold colons (everything after the second colon).
std::optional<DraggedObject> ParseDragText(const QString& text);

}  // namespace orvex::console
