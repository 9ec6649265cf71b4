/*
 * Edits an event's schedule on a Schedule tab whose group boxes appear according to the event
 * type. LoadKind reads every GetProps value into the widgets and snapshots Shown() as stored_.
 * SaveKind builds Shown() again and lets WriteChangedProperties write the difference, then keeps
 * what that call leaves as the new stored_. kTypes drives both the type box, where each item's
 * index is its position in kTypes, and the groups that ShowTypeFields shows.
 */
#include "editors/event_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <limits>

#include "editors/flag_boxes.h"
#include "editors/off_gui_call.h"
#include "editors/spin_box.h"
#include "orvex_proxies.h"
#include "platform/ole_date.h"

namespace orvex::console {
namespace {

// The Flags bit that makes EndDate apply; it is edited through the Use end date box and not
// through flags_.
constexpr int32_t kUseEndDate = 0x2;

// The types offered, by code, and the groups of fields each uses. Type 5 (never active) is
// not offered; an event of that type keeps it until another is chosen.
struct EventType {
  int16_t code;
  const char* name;
  // The groups this type uses; window also governs the Dates group, while end_date governs only
  // the end-date row.
  bool daily, weekly, monthly, window, end_date, file_presence;
};
// The combo box is filled in this order, so an item's index is also its index here, which
// ShowTypeFields and Shown rely on.
constexpr EventType kTypes[] = {
    {1, "One Time", false, false, false, true, false, false},
    {2, "Daily", true, false, false, true, true, false},
    {3, "Weekly", false, true, false, true, true, false},
    {4, "Monthly Date", false, false, true, true, true, false},
    {6, "Startup", false, false, false, false, false, false},
    {7, "File Presence", false, false, false, true, true, true},
};

// Everything GetProps gives but the name and the comment.
struct EventProps {
  // When this holds a failure, LoadKind returns before using the other fields.
  CallFailure failure;
  int16_t type = 0;
  int32_t active_duration = 0;
  int32_t pulse_interval = 0;
  double start_time = 0;
  double begin_date = 0;
  double end_date = 0;
  int32_t flags = 0;
  std::string presence_file_name;
  int32_t file_unmod_duration = 0;
  int16_t days_interval = 0;
  int16_t weeks_interval = 0;
  int16_t days_of_the_week = 0;
  int32_t days = 0;
  int16_t months = 0;
};

// Runs on a worker thread through RunOffGuiThread and takes the error information on that thread,
// where the call failed.
EventProps ReadEventProps(const std::shared_ptr<client::RemoteObject>& object) {
  EventProps props;
  Bstr name;
  Bstr comment;
  Bstr presence_file_name;
  const HRESULT hr = client::OrvexEventProxy(object).GetProps(
      &props.type, &name, &comment, &props.active_duration, &props.pulse_interval,
      &props.start_time, &props.begin_date, &props.end_date, &props.flags, &presence_file_name,
      &props.file_unmod_duration, &props.days_interval, &props.weeks_interval,
      &props.days_of_the_week, &props.days, &props.months);
  if (Failed(hr)) props.failure = TakeFailure(hr);
  props.presence_file_name = presence_file_name.str();
  return props;
}

// The server's dates are local OLE dates; an event keeps the date of BeginDate and EndDate and
// the hour and minute of StartTime.
QDate DateOf(double ole) {
  // An OLE value with no local time gives an invalid QDate here and midnight in TimeOf.
  const std::optional<LocalDateTime> local = OleDate(ole).ToLocal();
  return local ? QDate(local->year, local->month, local->day) : QDate();
}
QTime TimeOf(double ole) {
  const std::optional<LocalDateTime> local = OleDate(ole).ToLocal();
  return local ? QTime(local->hour, local->minute) : QTime(0, 0);
}
double OleOf(QDate date) {
  // Only year, month and day are given; the other LocalDateTime fields are left at their defaults,
  // so the time of day is dropped.
  return OleDate::FromLocal({.year = date.year(), .month = date.month(), .day = date.day()})
      .value();
}
double OleOf(QTime time) {
  // Only hour and minute are given, so seconds are dropped and the date fields are left at their
  // defaults.
  return OleDate::FromLocal({.hour = time.hour(), .minute = time.minute()}).value();
}

std::vector<FlagBox> WeekdayBoxes() {
  const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
  std::vector<FlagBox> boxes;
  for (int i = 0; i < 7; ++i) {
    const QString day = QString::fromLatin1(days[i]);
    // Bit i is day i counted from Sunday, so Sunday is 0x1, Monday 0x2 and Saturday 0x40; the
    // object name stays untranslated while the label is translated.
    boxes.push_back({1 << i, day, QObject::tr(days[i])});
  }
  return boxes;
}

std::vector<FlagBox> MonthDayBoxes() {
  std::vector<FlagBox> boxes;
  for (int day = 1; day <= 31; ++day) {
    // Day d is bit d-1: day 1 is 0x1, day 3 is 0x4 and day 31 is 0x40000000, computed unsigned and
    // then cast.
    boxes.push_back({static_cast<int32_t>(1u << (day - 1)), QStringLiteral("Day%1").arg(day),
                     QString::number(day)});
  }
  return boxes;
}

std::vector<FlagBox> MonthBoxes() {
  const char* const months[] = {"January",   "February", "March",    "April",
                                "May",       "June",     "July",     "August",
                                "September", "October",  "November", "December"};
  std::vector<FlagBox> boxes;
  for (int i = 0; i < 12; ++i) {
    // January is 0x1 through December 0x800; the label is the first three characters of the
    // translated name.
    boxes.push_back({1 << i, QString::fromLatin1(months[i]), QObject::tr(months[i]).left(3)});
  }
  return boxes;
}

QDateEdit* DateEdit(const QString& object_name, QWidget* parent) {
  auto* edit = new QDateEdit(parent);
  edit->setObjectName(object_name);
  // The widget accepts dates from year 100 to 9999 and shows them as year-month-day.
  edit->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
  edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  edit->setCalendarPopup(true);
  return edit;
}

QGroupBox* Group(const QString& object_name, const QString& title, QWidget* parent) {
  auto* group = new QGroupBox(title, parent);
  group->setObjectName(object_name);
  return group;
}

}  // namespace

EventEditor::EventEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                         std::shared_ptr<client::RemoteObject> object, bool is_new, QWidget* parent)
    : ObjectEditor(ObjectKind::kEvent, std::move(svc_mgr), std::move(object), is_new, parent) {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("SchedulePage"));

  type_ = new QComboBox(page);
  type_->setObjectName(QStringLiteral("EventType"));
  // Each item carries its type code as data, which LoadKind looks up with findData.
  for (const EventType& type : kTypes) type_->addItem(tr(type.name), type.code);

  daily_ = Group(QStringLiteral("DailyGroup"), tr("Daily"), page);
  // The maximum is int16_t's because Shown narrows this value to int16_t.
  days_interval_ = SpinBox(QStringLiteral("DaysInterval"), std::numeric_limits<int16_t>::max(),
                           tr(" day(s)"), daily_);
  auto* daily_form = new QFormLayout(daily_);
  daily_form->addRow(tr("Every:"), days_interval_);

  weekly_ = Group(QStringLiteral("WeeklyGroup"), tr("Weekly"), page);
  weeks_interval_ = SpinBox(QStringLiteral("WeeksInterval"), std::numeric_limits<int16_t>::max(),
                            tr(" week(s)"), weekly_);
  weekdays_ = new FlagBoxes(WeekdayBoxes(), 7, weekly_);
  weekdays_->setObjectName(QStringLiteral("DaysOfTheWeek"));
  auto* weekly_form = new QFormLayout(weekly_);
  weekly_form->addRow(tr("Every:"), weeks_interval_);
  weekly_form->addRow(tr("On:"), weekdays_);

  monthly_ = Group(QStringLiteral("MonthlyGroup"), tr("Monthly Date"), page);
  month_days_ = new FlagBoxes(MonthDayBoxes(), 8, monthly_);
  month_days_->setObjectName(QStringLiteral("Days"));
  months_ = new FlagBoxes(MonthBoxes(), 6, monthly_);
  months_->setObjectName(QStringLiteral("Months"));
  auto* monthly_form = new QFormLayout(monthly_);
  monthly_form->addRow(tr("Days:"), month_days_);
  monthly_form->addRow(tr("Months:"), months_);

  window_ = Group(QStringLiteral("WindowGroup"), tr("Window"), page);
  start_time_ = new QTimeEdit(window_);
  start_time_->setObjectName(QStringLiteral("StartTime"));
  start_time_->setDisplayFormat(QStringLiteral("HH:mm"));
  // Both minute counts are capped at 1440, the minutes in one day.
  active_duration_ =
      SpinBox(QStringLiteral("MinuteActiveDuration"), 1440, tr(" minute(s)"), window_);
  pulse_interval_ = SpinBox(QStringLiteral("MinutePulseInterval"), 1440, tr(" minute(s)"), window_);
  auto* window_form = new QFormLayout(window_);
  window_form->addRow(tr("&Start time:"), start_time_);
  window_form->addRow(tr("&Active duration:"), active_duration_);
  window_form->addRow(tr("&Pulse interval:"), pulse_interval_);

  dates_ = Group(QStringLiteral("DatesGroup"), tr("Dates"), page);
  begin_date_ = DateEdit(QStringLiteral("BeginDate"), dates_);
  end_date_row_ = new QWidget(dates_);
  end_date_row_->setObjectName(QStringLiteral("EndDateRow"));
  use_end_date_ = new QCheckBox(tr("Use end date"), end_date_row_);
  use_end_date_->setObjectName(QStringLiteral("UseEndDate"));
  end_date_ = DateEdit(QStringLiteral("EndDate"), end_date_row_);
  auto* end_row = new QHBoxLayout(end_date_row_);
  end_row->setContentsMargins(0, 0, 0, 0);
  end_row->addWidget(use_end_date_);
  end_row->addWidget(end_date_, 1);
  // The end date can be edited only while Use end date is checked.
  connect(use_end_date_, &QCheckBox::toggled, end_date_, &QWidget::setEnabled);
  auto* dates_form = new QFormLayout(dates_);
  dates_form->addRow(tr("&Begin date:"), begin_date_);
  dates_form->addRow(end_date_row_);

  file_presence_ = Group(QStringLiteral("FilePresenceGroup"), tr("File Presence"), page);
  presence_file_name_ = new QLineEdit(file_presence_);
  presence_file_name_->setObjectName(QStringLiteral("PresenceFileName"));
  presence_file_name_->setMaxLength(32767);
  presence_file_name_->setPlaceholderText(tr("/path/to/folder/*.ready"));
  file_unmod_duration_ =
      SpinBox(QStringLiteral("FileUnmodDuration"), std::numeric_limits<int32_t>::max(),
              tr(" minute(s)"), file_presence_);
  auto* file_form = new QFormLayout(file_presence_);
  file_form->addRow(tr("&File pattern:"), presence_file_name_);
  file_form->addRow(tr("&Unmodified for:"), file_unmod_duration_);

  auto* flags_group = Group(QStringLiteral("FlagsGroup"), tr("Flags"), page);
  // 0x2 is absent here because the Use end date box edits that bit.
  flags_ = new FlagBoxes(
      {{0x1, QStringLiteral("FlagEnabled"), tr("Enabled")},
       {0x4, QStringLiteral("FlagTerminateJobsAtWindowEnd"), tr("Terminate jobs at window end")},
       {0x8, QStringLiteral("FlagLogHistory"), tr("Log history")}},
      1, flags_group);
  flags_->setObjectName(QStringLiteral("EventFlags"));
  auto* flags_layout = new QVBoxLayout(flags_group);
  flags_layout->addWidget(flags_);

  auto* type_form = new QFormLayout;
  type_form->addRow(tr("&Type:"), type_);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(type_form);
  for (QGroupBox* group :
       {daily_, weekly_, monthly_, file_presence_, window_, dates_, flags_group}) {
    layout->addWidget(group);
  }
  layout->addStretch();
  AddTab(page, tr("Schedule"));

  // Switching the type only changes which groups are visible; values in hidden groups are kept,
  // and Shown still includes them.
  connect(type_, &QComboBox::currentIndexChanged, this, [this] { ShowTypeFields(); });
  // Called once so that the groups match the first item before anything is loaded.
  ShowTypeFields();
}

void EventEditor::ShowTypeFields() {
  const int index = type_->currentIndex();
  // With no current item, as for a type not in kTypes such as 5, every group is hidden.
  const EventType none{0, "", false, false, false, false, false, false};
  const EventType& type = index >= 0 ? kTypes[index] : none;
  daily_->setVisible(type.daily);
  weekly_->setVisible(type.weekly);
  monthly_->setVisible(type.monthly);
  file_presence_->setVisible(type.file_presence);
  window_->setVisible(type.window);
  // Dates follow the window flag and only the end-date row has its own, so One Time shows a begin
  // date but no end date.
  dates_->setVisible(type.window);
  end_date_row_->setVisible(type.end_date);
}

CallFailure EventEditor::LoadKind() {
  // GetProps runs off the GUI thread, and the widgets are filled only afterwards, here on the GUI
  // thread.
  const EventProps props = RunOffGuiThread([object = object()] { return ReadEventProps(object); });
  if (Failed(props.failure.hr)) return props.failure;
  loaded_type_ = props.type;
  // findData gives -1 for a code that is not offered, which leaves no type chosen; setting the
  // index also runs ShowTypeFields through the signal.
  type_->setCurrentIndex(type_->findData(props.type));
  days_interval_->setValue(props.days_interval);
  weeks_interval_->setValue(props.weeks_interval);
  weekdays_->SetValue(props.days_of_the_week);
  month_days_->SetValue(props.days);
  months_->SetValue(props.months);
  start_time_->setTime(TimeOf(props.start_time));
  active_duration_->setValue(props.active_duration);
  pulse_interval_->setValue(props.pulse_interval);
  begin_date_->setDate(DateOf(props.begin_date));
  end_date_->setDate(DateOf(props.end_date));
  use_end_date_->setChecked((props.flags & kUseEndDate) != 0);
  // setChecked emits toggled only when the state changes, so the enabled state is set here in case
  // the box already had this state.
  end_date_->setEnabled(use_end_date_->isChecked());
  presence_file_name_->setText(QString::fromStdString(props.presence_file_name));
  file_unmod_duration_->setValue(props.file_unmod_duration);
  flags_->SetValue(props.flags);
  // What the widgets show now is what the server holds: values they cannot show (a date out of
  // their range) are not written back unless the user changes them.
  stored_ = Shown();
  // A new event has no type yet; it gets the first one unless the user chooses another.
  if (is_new() && type_->currentIndex() < 0) type_->setCurrentIndex(0);
  return {};
}

PropertyValues EventEditor::Shown() const {
  const int index = type_->currentIndex();
  // With no type chosen the loaded code is kept, so an event of type 5 saves type 5 again. A new
  // event is set to index 0 after the snapshot, so its Type of code 1 counts as a change.
  const int16_t type = index >= 0 ? kTypes[index].code : loaded_type_;
  // Bit 0x2 comes from the Use end date box whatever flags_ gives: with Enabled and Log history
  // ticked and the end date used, the result is (0x9 & ~0x2) | 0x2 = 0xB.
  const int32_t flags =
      (flags_->Value() & ~kUseEndDate) | (use_end_date_->isChecked() ? kUseEndDate : 0);
  return {
      {"Type", Variant::FromI2(type)},
      {"BeginDate", Variant::FromDate(OleOf(begin_date_->date()))},
      {"EndDate", Variant::FromDate(OleOf(end_date_->date()))},
      {"StartTime", Variant::FromDate(OleOf(start_time_->time()))},
      {"MinuteActiveDuration", Variant::FromI4(active_duration_->value())},
      {"MinutePulseInterval", Variant::FromI4(pulse_interval_->value())},
      {"DaysInterval", Variant::FromI2(static_cast<int16_t>(days_interval_->value()))},
      {"WeeksInterval", Variant::FromI2(static_cast<int16_t>(weeks_interval_->value()))},
      {"DaysOfTheWeek", Variant::FromI2(static_cast<int16_t>(weekdays_->Value()))},
      {"Days", Variant::FromI4(month_days_->Value())},
      {"Months", Variant::FromI2(static_cast<int16_t>(months_->Value()))},
      {"PresenceFileName", Variant::FromBstr(Bstr(presence_file_name_->text().toStdString()))},
      {"FileUnmodDuration", Variant::FromI4(file_unmod_duration_->value())},
      {"Flags", Variant::FromI4(flags)},
  };
}

CallFailure EventEditor::SaveKind() {
  const PropertyValues shown = Shown();
  // A copy of stored_ is handed to WriteChangedProperties and kept afterwards even on failure, so
  // stored_ follows what that call left in it.
  PropertyValues stored = stored_;
  const CallFailure failure = RunOffGuiThread(
      [&, object = object()] { return WriteChangedProperties(*object, shown, stored); });
  stored_ = std::move(stored);
  return failure;
}

}  // namespace orvex::console
