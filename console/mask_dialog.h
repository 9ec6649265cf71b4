// MaskDialog: a modal filter dialog that edits a bit mask with one check box per bit, and the
// three the log views use: which kinds of objects to show (frmObjectFilter) and which
// categories of messages (frmCategoryFilter for the server log, frmObCategoryFilter for object
// logs).
//
// The boxes are ticked from the mask each time the dialog is shown; "Done" stores the ticked
// bits as the mask and accepts. Closing it otherwise leaves the mask as it was.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QCheckBox;

namespace orvex::console {

class MaskDialog final : public QDialog {
  Q_OBJECT

 public:
  struct Box {
    QString object_name;  // "cbJobMsgs"
    QString text;         // "Job Messages"
    uint16_t bit;
  };

  MaskDialog(const QString& object_name, const QString& title, const std::vector<Box>& boxes,
             QWidget* parent = nullptr);

  uint16_t mask() const { return mask_; }
  void SetMask(uint16_t mask) { mask_ = mask; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void StoreAndClose();

  std::vector<std::pair<QCheckBox*, uint16_t>> boxes_;
  uint16_t mask_ = 0;
};

// The dialogs are the caller's, to be destroyed before `parent` (a dialog shown for one exec()).

// Kinds of objects: ObjectKind bits.
std::unique_ptr<MaskDialog> MakeObjectFilterDialog(QWidget* parent = nullptr);
// Categories of the server log's messages: log flag bits.
std::unique_ptr<MaskDialog> MakeCategoryFilterDialog(QWidget* parent = nullptr);
// Categories of an object log's messages: log flag bits.
std::unique_ptr<MaskDialog> MakeObCategoryFilterDialog(QWidget* parent = nullptr);

}  // namespace orvex::console
