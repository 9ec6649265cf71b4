// A spin box as the editors use them: named for the tests, from 0 to `maximum`, with a unit after
// the number (" minute(s)").
#pragma once

#include <QSpinBox>
#include <QString>

namespace orvex::console {

inline QSpinBox* SpinBox(const QString& object_name, int maximum, const QString& suffix,
                         QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(object_name);
  box->setRange(0, maximum);
  box->setSuffix(suffix);
  return box;
}

}  // namespace orvex::console
