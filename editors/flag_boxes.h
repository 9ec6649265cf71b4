// FlagBoxes: a grid of check boxes, each standing for one bit of a 32-bit flags value (an
// object's Flags, the weekdays of an event, the job properties an alert mails). Bits that no box
// stands for are kept as they were set, so an editor never clears what it does not show.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

class QCheckBox;

namespace orvex::console {

struct FlagBox {
  int32_t bit;
  QString object_name;  // of the check box, for tests and accessibility
  QString label;
};

class FlagBoxes : public QWidget {
  Q_OBJECT

 public:
  // The boxes in `columns` columns, filled row by row.
  FlagBoxes(const std::vector<FlagBox>& boxes, int columns, QWidget* parent = nullptr);

  // Checks the boxes of the bits set in `value` and keeps the bits no box stands for.
  void SetValue(int32_t value);
  // The bits kept by SetValue and those of the checked boxes.
  int32_t Value() const;

 signals:
  void Changed();

 private:
  struct Box {
    int32_t bit;
    QCheckBox* check;
  };
  std::vector<Box> boxes_;
  int32_t kept_ = 0;
};

}  // namespace orvex::console
