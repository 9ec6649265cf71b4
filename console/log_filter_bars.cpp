/*
 * Builds the toolbars that edit a window's LogFilters in place through member pointers. A bar can
 * hold a toggle action for each on/off flag, date and time pickers, or an action that picks a bit
 * mask in a MaskDialog. Each user edit writes the field first and then emits FiltersChanged. A
 * toggle always asks for a refresh, while date, time and mask edits ask for one only when their
 * filter is on. ShowFilters copies the fields back onto the widgets without emitting, so the
 * window can reload the filters at any time.
 */
#include "console/log_filter_bars.h"

#include <QAction>
#include <QDateEdit>
#include <QSignalBlocker>
#include <QTimeEdit>

#include "editors/prompts.h"

namespace orvex::console {

LogFilterBar::LogFilterBar(const QString& object_name, LogFilters* filters, QWidget* parent)
    : QToolBar(parent), filters_(filters) {
  setObjectName(object_name);
}

void LogFilterBar::AddToggle(const QString& object_name, const QString& text,
                             bool LogFilters::*use) {
  QAction* toggle = addAction(text);
  toggle->setObjectName(object_name);
  toggle->setCheckable(true);
  // The action starts from the filter's current state. toggles_ keeps the pair so that ShowFilters
  // can set the action again after a reload.
  toggle->setChecked(filters().*use);
  // triggered, not toggled: only the user's click changes the filter, not ShowFilters.
  connect(toggle, &QAction::triggered, this, [this, use](bool checked) {
    filters().*use = checked;
    emit FiltersChanged(true);
  });
  toggles_.emplace_back(toggle, use);
}

void LogFilterBar::ShowFilters() {
  // setChecked does not fire triggered, so showing the flags again never reaches the handler in
  // AddToggle and emits nothing.
  for (auto& [toggle, use] : toggles_) toggle->setChecked(filters().*use);
}

DateTimeFilterBar::DateTimeFilterBar(const QString& object_name, LogFilters* filters,
                                     QWidget* parent)
    : LogFilterBar(object_name, filters, parent) {
  AddToggle(QStringLiteral("ToggleDateFilters"), QStringLiteral("Date Filter"),
            &LogFilters::use_date_filters);
  const auto make_date_picker = [this](const QString& name) {
    auto* picker = new QDateEdit(this);
    picker->setObjectName(name);
    picker->setCalendarPopup(true);
    picker->setMinimumDate(kEarliestFilterDate);
    // A date typed digit by digit is checked once, when the user is done with it.
    picker->setKeyboardTracking(false);
    addWidget(picker);
    return picker;
  };
  from_ = make_date_picker(QStringLiteral("DTPickerFrom"));
  to_ = make_date_picker(QStringLiteral("DTPickerTo"));
  AddToggle(QStringLiteral("ToggleTimeFilters"), QStringLiteral("Time Filter"),
            &LogFilters::use_time_filters);
  last_ = new QTimeEdit(this);
  last_->setObjectName(QStringLiteral("TPickerLast"));
  last_->setDisplayFormat(QStringLiteral("HH:mm"));
  last_->setKeyboardTracking(false);
  addWidget(last_);
  // Called before the pickers' signals are connected, so filling them during construction runs
  // none of the handlers below.
  ShowFilters();
  connect(from_, &QDateEdit::dateChanged, this, &DateTimeFilterBar::FromChanged);
  connect(to_, &QDateEdit::dateChanged, this, &DateTimeFilterBar::ToChanged);
  connect(last_, &QTimeEdit::timeChanged, this, &DateTimeFilterBar::LastChanged);
}

void DateTimeFilterBar::ShowFilters() {
  LogFilterBar::ShowFilters();
  // Blocked so that loaded values, even a From later than To, are shown as stored, with no prompt,
  // no correction and no FiltersChanged.
  const QSignalBlocker block_from(from_);
  const QSignalBlocker block_to(to_);
  const QSignalBlocker block_last(last_);
  from_->setDate(filters().date_from);
  to_->setDate(filters().date_to);
  last_->setTime(filters().time_last);
}

void DateTimeFilterBar::FromChanged(QDate from) {
  // Example: To is May 10 and the user picks May 11 as From. The prompt is shown, From is set back
  // to May 10, and the filters store May 10. A From equal to To passes.
  if (from > to_->date()) {
    CurrentPrompts().Inform(this,
                            QStringLiteral("The 'From' date must be less than or equal to the "
                                           "'To' date"));
    from = to_->date();
    // Blocked so that setting the picker back does not run FromChanged a second time.
    const QSignalBlocker block(from_);
    from_->setDate(from);
  }
  filters().date_from = from;
  // The dates affect the list only while the date filter is on, so that flag decides whether to
  // refresh. The change is reported either way, so it can be saved.
  emit FiltersChanged(filters().use_date_filters);
}

void DateTimeFilterBar::ToChanged(QDate to) {
  // Works like FromChanged in reverse: a To earlier than From is set back to From.
  if (to < from_->date()) {
    CurrentPrompts().Inform(this,
                            QStringLiteral("The 'To' date must be greater than or equal to the "
                                           "'From' date"));
    to = from_->date();
    const QSignalBlocker block(to_);
    to_->setDate(to);
  }
  filters().date_to = to;
  emit FiltersChanged(filters().use_date_filters);
}

void DateTimeFilterBar::LastChanged(QTime last) {
  filters().time_last = last;
  emit FiltersChanged(filters().use_time_filters);
}

MaskFilterBar::MaskFilterBar(const QString& object_name, const Filter& filter,
                             LogFilters* filters, QWidget* parent)
    : LogFilterBar(object_name, filters, parent), filter_(filter) {
  AddToggle(filter_.toggle_name, filter_.toggle_text, filter_.use);
  QAction* select = addAction(filter_.select_text);
  select->setObjectName(filter_.select_name);
  connect(select, &QAction::triggered, this, &MaskFilterBar::Select);
}

void MaskFilterBar::Select() {
  // A new dialog is made each time and destroyed on return. `mask` refers to the field itself, so
  // assigning to it changes the filters.
  const std::unique_ptr<MaskDialog> dialog = filter_.make_dialog(this);
  uint16_t& mask = filters().*filter_.mask;
  dialog->SetMask(mask);
  // If the dialog was closed without Done, or Done kept the same mask, nothing changed and nothing
  // is emitted.
  if (dialog->exec() != QDialog::Accepted || dialog->mask() == mask) return;
  mask = dialog->mask();
  emit FiltersChanged(filters().*filter_.use);
}

MaskFilterBar* MakeKindFilterBar(LogFilters* filters, QWidget* parent) {
  return new MaskFilterBar(QStringLiteral("LLVToolBar2"),
                           {QStringLiteral("ToggleObjectFilters"), QStringLiteral("Object Filter"),
                            &LogFilters::use_object_filters, QStringLiteral("SelectObjects"),
                            QStringLiteral("Select Objects..."), &LogFilters::show_obj_msgs,
                            &MakeObjectFilterDialog},
                           filters, parent);
}

// The view chooses only the bar's name and its dialog. The toggle, the select action and the mask
// field are the same for both views.
MaskFilterBar* MakeCategoryFilterBar(LogView view, LogFilters* filters, QWidget* parent) {
  const bool server_log = view == LogView::kServerLog;
  return new MaskFilterBar(
      server_log ? QStringLiteral("LLVToolBar3") : QStringLiteral("OLToolBar3"),
      {QStringLiteral("ToggleCategoryFilters"), QStringLiteral("Category Filter"),
       &LogFilters::use_category_filters, QStringLiteral("SelectCategories"),
       QStringLiteral("Select Categories..."), &LogFilters::categories,
       server_log ? &MakeCategoryFilterDialog : &MakeObCategoryFilterDialog},
      filters, parent);
}

}  // namespace orvex::console
