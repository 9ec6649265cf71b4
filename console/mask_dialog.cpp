/*
 * Edits a 16-bit mask through a modal dialog of check boxes, each tied to the bit it sets. The
 * constructor keeps each created box together with its bit. showEvent copies mask_ onto the boxes,
 * and the Done button folds the ticked boxes back into mask_ before accepting. A caller sets the
 * mask with SetMask, runs the dialog and reads mask() afterwards. The factories differ only in the
 * boxes, title and object name they pass.
 */
#include "console/mask_dialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "editors/object_kind.h"
#include "log/log_flags.h"

namespace orvex::console {
namespace {

// The kind's enumerator value is used unchanged as its bit in the object mask.
uint16_t BitOf(ObjectKind kind) { return static_cast<uint16_t>(kind); }

// Both category factories share these four boxes, so they tick the same log flag bits.
std::vector<MaskDialog::Box> CategoryBoxes() {
  return {
      {QStringLiteral("cbErrorMsgs"), QStringLiteral("Error Messages"), kLogError},
      {QStringLiteral("cbWarningMsgs"), QStringLiteral("Warning Messages"), kLogWarning},
      {QStringLiteral("cbStatusMsgs"), QStringLiteral("Status Messages"), kLogStatus},
      {QStringLiteral("cbInfoMsgs"), QStringLiteral("Information Messages"), kLogInfo},
  };
}

}  // namespace

MaskDialog::MaskDialog(const QString& object_name, const QString& title,
                       const std::vector<Box>& boxes, QWidget* parent)
    : QDialog(parent) {
  setObjectName(object_name);
  setWindowTitle(title);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  for (const Box& box : boxes) {
    auto* check = new QCheckBox(box.text, this);
    check->setObjectName(box.object_name);
    layout->addWidget(check);
    // The boxes are children of the dialog, so these pointers stay valid as long as the dialog
    // does.
    boxes_.emplace_back(check, box.bit);
  }
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("btnDone"));
  done->setDefault(true);
  layout->addWidget(done);
  connect(done, &QPushButton::clicked, this, &MaskDialog::StoreAndClose);
}

void MaskDialog::showEvent(QShowEvent* event) {
  // Runs on every show, so ticks that were changed and then dismissed without Done are replaced by
  // mask_. With mask_ 0x5, the boxes of bits 0x1 and 0x4 are ticked and the box of 0x2 is not.
  for (auto& [check, bit] : boxes_) check->setChecked((mask_ & bit) != 0);
  QDialog::showEvent(event);
}

void MaskDialog::StoreAndClose() {
  // Built from zero, so a bit that no box carries does not survive. With mask_ 0x9, boxes for 0x1
  // and 0x2, and only 0x1 ticked, the stored mask is 0x1.
  uint16_t mask = 0;
  for (const auto& [check, bit] : boxes_) {
    if (check->isChecked()) mask |= bit;
  }
  mask_ = mask;
  accept();
}

std::unique_ptr<MaskDialog> MakeObjectFilterDialog(QWidget* parent) {
  return std::make_unique<MaskDialog>(
      QStringLiteral("frmObjectFilter"), QStringLiteral("Object Filter"),
      std::vector<MaskDialog::Box>{
          {QStringLiteral("cbJobMsgs"), QStringLiteral("Job Messages"), BitOf(ObjectKind::kJob)},
          {QStringLiteral("cbEventMsgs"), QStringLiteral("Event Messages"),
           BitOf(ObjectKind::kEvent)},
          {QStringLiteral("cbAlertMsgs"), QStringLiteral("Alert Messages"),
           BitOf(ObjectKind::kAlert)},
          {QStringLiteral("cbJobQueueMsgs"), QStringLiteral("JobQueue Messages"),
           BitOf(ObjectKind::kJobQueue)},
          {QStringLiteral("cbResourceMsgs"), QStringLiteral("Resource Messages"),
           BitOf(ObjectKind::kResource)},
      },
      parent);
}

std::unique_ptr<MaskDialog> MakeCategoryFilterDialog(QWidget* parent) {
  return std::make_unique<MaskDialog>(QStringLiteral("frmCategoryFilter"),
                                      QStringLiteral("Category Filter"), CategoryBoxes(), parent);
}

// Same boxes and title as the server log's dialog; only the object name differs.
std::unique_ptr<MaskDialog> MakeObCategoryFilterDialog(QWidget* parent) {
  return std::make_unique<MaskDialog>(QStringLiteral("frmObCategoryFilter"),
                                      QStringLiteral("Category Filter"), CategoryBoxes(), parent);
}

}  // namespace orvex::console
