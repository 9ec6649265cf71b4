/*
 * Builds a grid of check boxes, one per bit, and converts between a 32-bit value and their checked
 * states, holding bits no box stands for in kept_ so Value() returns them.
 */
#include "editors/flag_boxes.h"

#include <QCheckBox>
#include <QGridLayout>
#include <algorithm>

namespace orvex::console {

FlagBoxes::FlagBoxes(const std::vector<FlagBox>& boxes, int columns, QWidget* parent)
    : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  // A column count below 1 is taken as 1; with 3 columns, index 4 lands at row 1, column 1.
  const int per_row = std::max(columns, 1);
  for (const FlagBox& box : boxes) {
    auto* check = new QCheckBox(box.label, this);
    check->setObjectName(box.object_name);
    const int index = static_cast<int>(boxes_.size());
    grid->addWidget(check, index / per_row, index % per_row);
    connect(check, &QCheckBox::toggled, this, &FlagBoxes::Changed);
    boxes_.push_back({box.bit, check});
  }
}

void FlagBoxes::SetValue(int32_t value) {
  int32_t shown = 0;
  for (const Box& box : boxes_) {
    box.check->setChecked((value & box.bit) != 0);
    shown |= box.bit;
  }
  kept_ = value & ~shown;
}

int32_t FlagBoxes::Value() const {
  int32_t value = kept_;
  for (const Box& box : boxes_) {
    if (box.check->isChecked()) value |= box.bit;
  }
  return value;
}

}  // namespace orvex::console
