// The toolbars of a log view that edit its filters (a LogFilters that the window owns and
// loads): each emits FiltersChanged after it changed them, and the window then saves them and,
// when `refresh` is true, fills its list again.
//
// - DateTimeFilterBar ("LLVToolBar1" in server windows, "OLToolBar1" in object logs): the date
//   range and the time window, each with its toggle;
// - the kind bar ("LLVToolBar2"): the object filter and the kinds it shows, picked in
//   frmObjectFilter;
// - the category bar ("LLVToolBar3" / "OLToolBar3"): the category filter and its categories,
//   picked in frmCategoryFilter / frmObCategoryFilter.
#pragma once

#include <QString>
#include <QToolBar>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "console/log_filters.h"
#include "console/log_record.h"
#include "console/mask_dialog.h"

class QAction;
class QDate;
class QDateEdit;
class QTimeEdit;

namespace orvex::console {

class LogFilterBar : public QToolBar {
  Q_OBJECT

 public:
  // Shows the filters on the bar (after they were loaded) without emitting FiltersChanged.
  virtual void ShowFilters();

 signals:
  void FiltersChanged(bool refresh);

 protected:
  // `filters` must outlive the bar.
  LogFilterBar(const QString& object_name, LogFilters* filters, QWidget* parent);

  // A checkable action that turns the filter `use` on and off, and refreshes.
  void AddToggle(const QString& object_name, const QString& text, bool LogFilters::*use);

  LogFilters& filters() const { return *filters_; }

 private:
  LogFilters* const filters_;
  std::vector<std::pair<QAction*, bool LogFilters::*>> toggles_;
};

class DateTimeFilterBar final : public LogFilterBar {
  Q_OBJECT

 public:
  DateTimeFilterBar(const QString& object_name, LogFilters* filters, QWidget* parent = nullptr);

  void ShowFilters() override;

 private:
  void FromChanged(QDate from);
  void ToChanged(QDate to);
  void LastChanged(QTime last);

  QDateEdit* from_ = nullptr;
  QDateEdit* to_ = nullptr;
  QTimeEdit* last_ = nullptr;
};

// A filter with a toggle and a mask that an action picks in a MaskDialog.
class MaskFilterBar final : public LogFilterBar {
  Q_OBJECT

 public:
  struct Filter {
    QString toggle_name;  // "ToggleObjectFilters"
    QString toggle_text;  // "Object Filter"
    bool LogFilters::*use;
    QString select_name;  // "SelectObjects"
    QString select_text;  // "Select Objects..."
    uint16_t LogFilters::*mask;
    std::unique_ptr<MaskDialog> (*make_dialog)(QWidget* parent);
  };

  MaskFilterBar(const QString& object_name, const Filter& filter, LogFilters* filters,
                QWidget* parent = nullptr);

 private:
  void Select();

  Filter filter_;
};

// The kind bar, "LLVToolBar2" (server windows only).
MaskFilterBar* MakeKindFilterBar(LogFilters* filters, QWidget* parent = nullptr);
// The category bar of a server window or an object log.
MaskFilterBar* MakeCategoryFilterBar(LogView view, LogFilters* filters, QWidget* parent = nullptr);

}  // namespace orvex::console
