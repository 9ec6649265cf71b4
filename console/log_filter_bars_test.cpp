/*
 * Tests the filter toolbars and their mask dialogs through the widgets a user would touch, finding
 * each one by object name. These are the toggles, the date and time pickers, and the Select
 * actions that open a modal dialog. Each case builds its bar over a fresh Loaded() LogFilters and
 * watches FiltersChanged with a QSignalSpy. It checks both the field that was written and the
 * refresh flag that was sent. The date checks compare the messages collected in a ScriptedPrompts'
 * `shown`. Modal dialogs are driven from inside their own exec() loop by WithModalDialog.
 */
#include "console/log_filter_bars.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "console/mask_dialog.h"
#include "editors/testing/scripted_prompts.h"
#include "log/log_flags.h"

namespace orvex::console {
namespace {

using testing::ScriptedPrompts;

// Must match the bar's message word for word, because the date test compares what was shown by
// equality.
const QString kFromAfterTo = QStringLiteral("The 'From' date must be less than or equal to the 'To' date");
const QString kToBeforeFrom =
    QStringLiteral("The 'To' date must be greater than or equal to the 'From' date");

// The EXPECT marks the test as failed and names the missing child, but the caller still gets the
// null.
template <typename T>
T* Find(const QObject& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Calls `act` with the modal dialog as soon as exec() shows it, during `open()`; the dialog is
// closed afterwards if `act` left it open, so that a failing test cannot hang.
void WithModalDialog(const std::function<void()>& open, const std::function<void(QDialog&)>& act) {
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // `seen` makes `act` run only once. Ticks after that return at once.
    if (dialog == nullptr || seen) return;
    seen = true;
    act(*dialog);
    // Rejecting a dialog that `act` left open ends its exec(), so `open()` can return.
    if (dialog->isVisible()) dialog->reject();
  });
  // The timer is started before `open()`. Its ticks are handled by the event loop that exec()
  // runs, so the callback reaches a dialog that blocks `open()`.
  poll.start(1);
  open();
  EXPECT_TRUE(seen) << "no modal dialog was shown";
}

// Sets known dates, a time window and masks, and leaves the use flags as LogFilters sets them.
// Each test switches flags on as its case needs.
LogFilters Loaded() {
  LogFilters f;
  f.date_from = QDate(2026, 5, 1);
  f.date_to = QDate(2026, 5, 10);
  f.time_last = QTime(2, 0);
  f.show_obj_msgs = 8 | 16;
  f.categories = kLogError;
  return f;
}

TEST(LogFilterBarsTest, ShowTheLoadedFiltersWithoutReportingAChange) {
  LogFilters filters = Loaded();
  filters.use_date_filters = true;
  filters.use_category_filters = true;
  DateTimeFilterBar dates(QStringLiteral("OLToolBar1"), &filters);
  std::unique_ptr<MaskFilterBar> categories(MakeCategoryFilterBar(LogView::kObjectLog, &filters));
  // The spies start after construction. The bars must also stay silent during the ShowFilters
  // calls below.
  QSignalSpy dates_changed(&dates, &LogFilterBar::FiltersChanged);
  QSignalSpy categories_changed(categories.get(), &LogFilterBar::FiltersChanged);

  EXPECT_EQ(dates.objectName(), QStringLiteral("OLToolBar1"));
  EXPECT_EQ(Find<QDateEdit>(dates, "DTPickerFrom")->date(), QDate(2026, 5, 1));
  EXPECT_EQ(Find<QDateEdit>(dates, "DTPickerTo")->date(), QDate(2026, 5, 10));
  EXPECT_EQ(Find<QTimeEdit>(dates, "TPickerLast")->displayFormat(), QStringLiteral("HH:mm"));
  EXPECT_TRUE(Find<QAction>(dates, "ToggleDateFilters")->isChecked());
  // Loaded() does not set use_time_filters, so this toggle shows LogFilters' own starting value.
  EXPECT_FALSE(Find<QAction>(dates, "ToggleTimeFilters")->isChecked());
  EXPECT_TRUE(Find<QAction>(*categories, "ToggleCategoryFilters")->isChecked());

  // Filters loaded again (another object's log, say).
  filters.date_from = QDate(2025, 1, 2);
  filters.date_to = QDate(2025, 1, 1);  // shown as stored, no correction
  filters.time_last = QTime(0, 15);
  filters.use_date_filters = false;
  filters.use_time_filters = true;
  // ShowFilters blocks the pickers' signals, so From after To is neither corrected nor prompted.
  dates.ShowFilters();
  categories->ShowFilters();
  EXPECT_EQ(Find<QDateEdit>(dates, "DTPickerFrom")->date(), QDate(2025, 1, 2));
  EXPECT_EQ(Find<QDateEdit>(dates, "DTPickerTo")->date(), QDate(2025, 1, 1));
  EXPECT_EQ(Find<QTimeEdit>(dates, "TPickerLast")->time(), QTime(0, 15));
  EXPECT_FALSE(Find<QAction>(dates, "ToggleDateFilters")->isChecked());
  EXPECT_TRUE(Find<QAction>(dates, "ToggleTimeFilters")->isChecked());
  EXPECT_EQ(dates_changed.size(), 0);
  EXPECT_EQ(categories_changed.size(), 0);
}

TEST(LogFilterBarsTest, TogglesTurnTheirFilterOnAndOffAndRefresh) {
  struct Case {
    std::function<LogFilterBar*(LogFilters*)> make;
    const char* bar_name;
    const char* action;
    const char* text;
    bool LogFilters::*use;
  };
  // Pairs each bar with one of its toggles. The date bar appears twice, once for each toggle.
  const std::vector<Case> cases = {
      {[](LogFilters* f) { return new DateTimeFilterBar(QStringLiteral("LLVToolBar1"), f); },
       "LLVToolBar1", "ToggleDateFilters", "Date Filter", &LogFilters::use_date_filters},
      {[](LogFilters* f) { return new DateTimeFilterBar(QStringLiteral("LLVToolBar1"), f); },
       "LLVToolBar1", "ToggleTimeFilters", "Time Filter", &LogFilters::use_time_filters},
      {[](LogFilters* f) { return MakeKindFilterBar(f); }, "LLVToolBar2", "ToggleObjectFilters",
       "Object Filter", &LogFilters::use_object_filters},
      {[](LogFilters* f) { return MakeCategoryFilterBar(LogView::kServerLog, f); },
       "LLVToolBar3", "ToggleCategoryFilters", "Category Filter",
       &LogFilters::use_category_filters},
      {[](LogFilters* f) { return MakeCategoryFilterBar(LogView::kObjectLog, f); },
       "OLToolBar3", "ToggleCategoryFilters", "Category Filter",
       &LogFilters::use_category_filters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    LogFilters filters = Loaded();
    const std::unique_ptr<LogFilterBar> bar(c.make(&filters));
    EXPECT_EQ(bar->objectName(), QString::fromLatin1(c.bar_name));
    QSignalSpy changed(bar.get(), &LogFilterBar::FiltersChanged);
    QAction* toggle = Find<QAction>(*bar, c.action);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), QString::fromLatin1(c.text));
    EXPECT_TRUE(toggle->isCheckable());

    // The two triggers turn the flag on and then off. Each one emits FiltersChanged(true), because
    // a toggle always asks for a refresh.
    toggle->trigger();
    EXPECT_TRUE(filters.*c.use);
    toggle->trigger();
    EXPECT_FALSE(filters.*c.use);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_TRUE(changed[0][0].toBool());
    EXPECT_TRUE(changed[1][0].toBool());
    LogFilters others = Loaded();
    // After on and off the flag is back where it started, so equality with a fresh Loaded() shows
    // that no other field was touched.
    EXPECT_EQ(filters, others);
  }
}

TEST(LogFilterBarsTest, DatePickersKeepFromNoLaterThanTo) {
  struct Case {
    const char* picker;
    QDate set;
    bool date_filter_on;
    std::vector<QString> shown;
    QDate from;  // on the picker and in the filters afterwards
    QDate to;
  };
  const QDate may_1(2026, 5, 1);
  const QDate may_10(2026, 5, 10);
  // Loaded() has From May 1 and To May 10. A date equal to the other bound passes. A date beyond
  // it shows the prompt and is set back to that bound, whether or not the date filter is on.
  const std::vector<Case> cases = {
      {"DTPickerFrom", QDate(2026, 5, 3), true, {}, QDate(2026, 5, 3), may_10},
      {"DTPickerFrom", may_10, false, {}, may_10, may_10},
      {"DTPickerFrom", QDate(2026, 5, 11), true, {kFromAfterTo}, may_10, may_10},
      {"DTPickerFrom", QDate(2027, 1, 1), false, {kFromAfterTo}, may_10, may_10},
      {"DTPickerTo", QDate(2026, 6, 1), false, {}, may_1, QDate(2026, 6, 1)},
      {"DTPickerTo", may_1, true, {}, may_1, may_1},
      {"DTPickerTo", QDate(2026, 4, 30), true, {kToBeforeFrom}, may_1, may_1},
      {"DTPickerTo", QDate(2025, 12, 31), false, {kToBeforeFrom}, may_1, may_1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.picker << " " << c.set.toString().toStdString());
    ScriptedPrompts prompts;
    LogFilters filters = Loaded();
    filters.use_date_filters = c.date_filter_on;
    DateTimeFilterBar bar(QStringLiteral("LLVToolBar1"), &filters);
    QSignalSpy changed(&bar, &LogFilterBar::FiltersChanged);
    QDateEdit* from = Find<QDateEdit>(bar, "DTPickerFrom");
    QDateEdit* to = Find<QDateEdit>(bar, "DTPickerTo");
    ASSERT_TRUE(from && to);

    Find<QDateEdit>(bar, c.picker)->setDate(c.set);
    EXPECT_EQ(prompts.shown, c.shown);
    EXPECT_EQ(from->date(), c.from);
    EXPECT_EQ(to->date(), c.to);
    EXPECT_EQ(filters.date_from, c.from);
    EXPECT_EQ(filters.date_to, c.to);
    // One setDate must give exactly one FiltersChanged, even when the bar sets the picker back.
    // Its refresh flag follows use_date_filters.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toBool(), c.date_filter_on);
  }
}

TEST(LogFilterBarsTest, TimePickerSetsTheWindowsLength) {
  for (bool time_filter_on : {false, true}) {
    LogFilters filters = Loaded();
    filters.use_time_filters = time_filter_on;
    DateTimeFilterBar bar(QStringLiteral("LLVToolBar1"), &filters);
    QSignalSpy changed(&bar, &LogFilterBar::FiltersChanged);
    // The window's length is stored whether the time filter is on or off. Only the refresh flag
    // follows that filter.
    Find<QTimeEdit>(bar, "TPickerLast")->setTime(QTime(1, 30));
    EXPECT_EQ(filters.time_last, QTime(1, 30));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toBool(), time_filter_on);
  }
}

struct DialogCase {
  std::function<std::unique_ptr<MaskDialog>()> make;
  const char* name;
  const char* title;
  std::vector<MaskDialog::Box> boxes;
};

std::vector<DialogCase> DialogCases() {
  // Both category dialogs show these four boxes. The list gives the order in which the test walks
  // them, which is not the order of their bits.
  const std::vector<MaskDialog::Box> categories = {
      {"cbErrorMsgs", "Error Messages", 0x1},
      {"cbWarningMsgs", "Warning Messages", 0x2},
      {"cbStatusMsgs", "Status Messages", 0x8},
      {"cbInfoMsgs", "Information Messages", 0x4},
  };
  return {
      {[] { return MakeObjectFilterDialog(); },
       "frmObjectFilter",
       "Object Filter",
       {{"cbJobMsgs", "Job Messages", 8},
        {"cbEventMsgs", "Event Messages", 1},
        {"cbAlertMsgs", "Alert Messages", 2},
        {"cbJobQueueMsgs", "JobQueue Messages", 16},
        {"cbResourceMsgs", "Resource Messages", 4}}},
      {[] { return MakeCategoryFilterDialog(); }, "frmCategoryFilter", "Category Filter",
       categories},
      {[] { return MakeObCategoryFilterDialog(); }, "frmObCategoryFilter", "Category Filter",
       categories},
  };
}

TEST(LogFilterBarsTest, DialogsTickTheMaskAndStoreWhatIsTicked) {
  for (const DialogCase& c : DialogCases()) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<MaskDialog> dialog = c.make();
    EXPECT_EQ(dialog->objectName(), QString::fromLatin1(c.name));
    EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(c.title));
    EXPECT_EQ(Find<QPushButton>(*dialog, "btnDone")->text(), QStringLiteral("Done"));
    for (const MaskDialog::Box& only : c.boxes) {
      // Ticked from the mask each time it is shown; bits without a box do not survive Done.
      dialog->SetMask(static_cast<uint16_t>(only.bit | 0x8000));
      dialog->show();
      for (const MaskDialog::Box& box : c.boxes) {
        QCheckBox* check = dialog->findChild<QCheckBox*>(box.object_name);
        ASSERT_NE(check, nullptr) << box.object_name.toStdString();
        EXPECT_EQ(check->text(), box.text);
        EXPECT_EQ(check->isChecked(), box.bit == only.bit) << box.object_name.toStdString();
        check->setChecked(!check->isChecked());  // every box flipped
      }
      Find<QPushButton>(*dialog, "btnDone")->click();
      EXPECT_FALSE(dialog->isVisible());
      EXPECT_EQ(dialog->result(), QDialog::Accepted);
      uint16_t all = 0;
      for (const MaskDialog::Box& box : c.boxes) all |= box.bit;
      // Since every box was flipped, all are now ticked except `only`. For the category dialogs
      // with only = 0x2: 0x1|0x2|0x4|0x8 without 0x2 gives 0xD.
      EXPECT_EQ(dialog->mask(), all & ~only.bit);
    }
    // Closed without Done: the mask stays.
    dialog->SetMask(0);
    dialog->show();
    // Ticking a box and then rejecting leaves mask() at the value SetMask gave it.
    dialog->findChild<QCheckBox*>(c.boxes[0].object_name)->setChecked(true);
    dialog->reject();
    EXPECT_EQ(dialog->mask(), 0);
  }
}

TEST(LogFilterBarsTest, SelectActionsPickTheMaskInTheirDialog) {
  struct Case {
    std::function<LogFilterBar*(LogFilters*)> make;
    const char* action;
    const char* dialog;
    const char* tick;  // the box to flip
    uint16_t LogFilters::*mask;
    uint16_t picked;
  };
  // Loaded() gives show_obj_msgs 8|16 and categories kLogError. Flipping cbAlertMsgs (bit 2) adds
  // it, giving 8|16|2. Flipping cbErrorMsgs in the server dialog clears the only bit that was set,
  // giving 0. Flipping cbInfoMsgs in the object dialog adds kLogInfo.
  const std::vector<Case> cases = {
      {[](LogFilters* f) { return MakeKindFilterBar(f); }, "SelectObjects", "frmObjectFilter",
       "cbAlertMsgs", &LogFilters::show_obj_msgs, 8 | 16 | 2},
      {[](LogFilters* f) { return MakeCategoryFilterBar(LogView::kServerLog, f); },
       "SelectCategories", "frmCategoryFilter", "cbErrorMsgs", &LogFilters::categories, 0},
      {[](LogFilters* f) { return MakeCategoryFilterBar(LogView::kObjectLog, f); },
       "SelectCategories", "frmObCategoryFilter", "cbInfoMsgs", &LogFilters::categories,
       kLogError | kLogInfo},
  };
  for (bool filter_on : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.dialog << " filter on " << filter_on);
      LogFilters filters = Loaded();
      // Both use flags are set together, so whichever filter the bar's toggle drives is on or off.
      // The refresh flag must match it.
      filters.use_object_filters = filters.use_category_filters = filter_on;
      const std::unique_ptr<LogFilterBar> bar(c.make(&filters));
      QSignalSpy changed(bar.get(), &LogFilterBar::FiltersChanged);
      QAction* select = Find<QAction>(*bar, c.action);
      ASSERT_NE(select, nullptr);
      const uint16_t before = filters.*c.mask;

      // Done without a change: nothing to report.
      WithModalDialog([select] { select->trigger(); },
                      [&](QDialog& dialog) {
                        EXPECT_EQ(dialog.objectName(), QString::fromLatin1(c.dialog));
                        Find<QPushButton>(dialog, "btnDone")->click();
                      });
      EXPECT_EQ(filters.*c.mask, before);
      EXPECT_EQ(changed.size(), 0);

      WithModalDialog([select] { select->trigger(); },
                      [&](QDialog& dialog) {
                        QCheckBox* box = Find<QCheckBox>(dialog, c.tick);
                        // A missing box has already failed the test through Find. Returning leaves
                        // the dialog open for WithModalDialog to reject.
                        if (box == nullptr) return;
                        box->setChecked(!box->isChecked());
                        Find<QPushButton>(dialog, "btnDone")->click();
                      });
      EXPECT_EQ(filters.*c.mask, c.picked);
      ASSERT_EQ(changed.size(), 1);
      // Only the accepted change was reported, with the refresh flag equal to the state of the
      // filter's toggle.
      EXPECT_EQ(changed[0][0].toBool(), filter_on);

      // Closed without Done.
      WithModalDialog([select] { select->trigger(); },
                      [&](QDialog& dialog) {
                        Find<QCheckBox>(dialog, c.tick)->setChecked(true);
                        dialog.reject();
                      });
      // The tick is lost with the rejected dialog: the mask keeps the value picked above and no
      // second signal arrives.
      EXPECT_EQ(filters.*c.mask, c.picked);
      EXPECT_EQ(changed.size(), 1);
    }
  }
}

}  // namespace
}  // namespace orvex::console
