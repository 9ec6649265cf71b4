// The event editor against a real daemon: a weekly event made through it, an existing event
// turned into a monthly one with only what changed written, the fields each type shows, and a
// refusal that keeps what the user typed.
#include "editors/event_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <tuple>

#include "editors/editor_host.h"
#include "editors/testing/editor_test.h"
#include "editors/variant_lists.h"
#include "orvex_proxies.h"
#include "platform/ole_date.h"

namespace orvex::console {
namespace {

using testing::AnswerNextModal;
using testing::Child;
using testing::Choose;
using testing::Confirm;

// What GetProps returns.
struct EventProps {
  int16_t type = 0;
  std::string name;
  std::string comment;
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

// Reads every property in one GetProps call and copies the three texts out of their Bstr holders.
// EXPECT_EQ stands where ASSERT_EQ cannot, since an ASSERT only returns from a void function; on
// failure the test goes on with zeroed fields and fails at the checks that follow.
EventProps PropsOf(const std::shared_ptr<client::RemoteObject>& event) {
  EventProps props;
  Bstr name;
  Bstr comment;
  Bstr presence_file_name;
  EXPECT_EQ(client::OrvexEventProxy(event).GetProps(
                &props.type, &name, &comment, &props.active_duration, &props.pulse_interval,
                &props.start_time, &props.begin_date, &props.end_date, &props.flags,
                &presence_file_name, &props.file_unmod_duration, &props.days_interval,
                &props.weeks_interval, &props.days_of_the_week, &props.days, &props.months),
            S_OK);
  props.name = name.str();
  props.comment = comment.str();
  props.presence_file_name = presence_file_name.str();
  return props;
}

// Converts a stored OLE date to local date and time. A value ToLocal cannot convert gives a
// default LocalDateTime, so the checks fail instead of reading an empty optional.
LocalDateTime Local(double ole) { return OleDate(ole).ToLocal().value_or(LocalDateTime{}); }

class EventEditorTest : public testing::EditorTest {};

TEST_F(EventEditorTest, CreatesAWeeklyEventWithEveryPropertyOnTheServer) {
  AnswerNextModal([](QWidget* editor) {
    Child<QLineEdit>(editor, "Name").setText("Weekly backup window");
    Child<QPlainTextEdit>(editor, "Comment").setPlainText("Every other week\nMon, Wed, Fri");
    Choose(Child<QComboBox>(editor, "EventType"), "Weekly");
    Child<QSpinBox>(editor, "WeeksInterval").setValue(2);
    for (const char* day : {"Monday", "Wednesday", "Friday"}) {
      Child<QCheckBox>(editor, day).setChecked(true);
    }
    Child<QTimeEdit>(editor, "StartTime").setTime(QTime(22, 30));
    Child<QSpinBox>(editor, "MinuteActiveDuration").setValue(120);
    Child<QSpinBox>(editor, "MinutePulseInterval").setValue(15);
    Child<QDateEdit>(editor, "BeginDate").setDate(QDate(2027, 1, 4));
    Child<QCheckBox>(editor, "UseEndDate").setChecked(true);
    Child<QDateEdit>(editor, "EndDate").setDate(QDate(2027, 12, 31));
    for (const char* flag : {"FlagEnabled", "FlagTerminateJobsAtWindowEnd", "FlagLogHistory"}) {
      Child<QCheckBox>(editor, flag).setChecked(true);
    }
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> event =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kEvent, nullptr);
  ASSERT_TRUE(event.ok());
  // gtest evaluates the streamed message only when the expectation fails, so front() runs only
  // when a prompt was shown, and it prints the first one.
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();

  const EventProps props = PropsOf(*event);
  // Weekly is stored as type 3; the later tests expect 4 for Monthly Date and 2 for Daily.
  EXPECT_EQ(props.type, 3);
  EXPECT_EQ(props.name, "Weekly backup window");
  EXPECT_EQ(props.comment, "Every other week\nMon, Wed, Fri");
  EXPECT_EQ(props.weeks_interval, 2);
  // One bit per checked weekday: the expectation pins Monday, Wednesday and Friday to 0x2, 0x8 and
  // 0x20.
  EXPECT_EQ(props.days_of_the_week, 0x2 | 0x8 | 0x20);
  // The time is read back through local time, so only hour and minute are compared, not the stored
  // fraction of a day.
  EXPECT_EQ(Local(props.start_time).hour, 22);
  EXPECT_EQ(Local(props.start_time).minute, 30);
  EXPECT_EQ(props.active_duration, 120);
  EXPECT_EQ(props.pulse_interval, 15);
  const LocalDateTime begin = Local(props.begin_date);
  const LocalDateTime end = Local(props.end_date);
  EXPECT_EQ(std::tuple(begin.year, begin.month, begin.day), std::tuple(2027, 1, 4));
  EXPECT_EQ(std::tuple(end.year, end.month, end.day), std::tuple(2027, 12, 31));
  // Four bits are expected though only three flag boxes were checked, so one bit reaches the
  // server from something other than those boxes.
  EXPECT_EQ(props.flags, 0x1 | 0x2 | 0x4 | 0x8);
  // The server takes it as a whole.
  int32_t id = 0;
  // Publishing succeeds only when the server takes the event as a whole; the id it returns is
  // expected to be 1 here.
  EXPECT_EQ(client::OrvexEventProxy(*event).Publish(&id), S_OK);
  EXPECT_EQ(id, 1);
}

TEST_F(EventEditorTest, EditingWritesOnlyWhatChanged) {
  // An event named "Month ends" with flags 0x9 is published first, so the editor opens on stored
  // values and must write only what differs from them.
  CtlWithManager(testing::PublishEventLines("Month ends", "0x9"));
  AnswerNextModal([](QWidget* editor) {
    Choose(Child<QComboBox>(editor, "EventType"), "Monthly Date");
    for (const char* day : {"Day1", "Day15", "Day31"})
      Child<QCheckBox>(editor, day).setChecked(true);
    for (const char* month : {"January", "July", "December"}) {
      Child<QCheckBox>(editor, month).setChecked(true);
    }
    Child<QSpinBox>(editor, "MinuteActiveDuration").setValue(60);
    Child<QSpinBox>(editor, "MinutePulseInterval").setValue(60);
    Confirm(editor);
  });
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kEvent, "Month ends", nullptr), S_OK);
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();

  std::shared_ptr<client::RemoteObject> event;
  ASSERT_EQ(mgr_->GetEventFromName(Bstr("Month ends"), &event), S_OK);
  const EventProps props = PropsOf(event);
  EXPECT_EQ(props.type, 4);
  // One bit per day counted from bit 0: Day1, Day15 and Day31 give bits 0, 14 and 30, that is 0x1,
  // 0x4000 and 0x40000000.
  EXPECT_EQ(props.days, 0x1 | 0x4000 | 0x40000000);
  // Likewise January, July and December give bits 0, 6 and 11: 0x1, 0x40 and 0x800.
  EXPECT_EQ(props.months, 0x1 | 0x40 | 0x800);
  EXPECT_EQ(props.active_duration, 60);
  EXPECT_EQ(props.pulse_interval, 60);
  // The flags were not touched, so they keep the value the event was published with.
  EXPECT_EQ(props.flags, 0x9);

  // The event logs its history: every write left its line, and nothing else was written.
  Variant log_times, run_times, texts, log_flags;
  int32_t count = 0;
  // Only the texts of the replayed log are used below; the lines ending in " Modified." are the
  // ones the editor's writes left.
  ASSERT_EQ(client::OrvexEventProxy(event).ReplayLog(0, 0, 0, &log_times, &run_times, &texts,
                                                     &log_flags, &count),
            S_OK);
  std::vector<std::string> changes;
  for (const std::string& text : TextsOf(&texts)) {
    if (text.ends_with(" Modified.")) changes.push_back(text);
  }
  // The vector comparison checks order as well as content: type first, then duration and pulse
  // interval, then days and months. Name, comment, flags and dates were left alone and leave no
  // line.
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "Event Type Modified.", "Minute Active Duration Modified.",
                         "Minute Pulse Interval Modified.", "Days Modified.", "Months Modified."}));
}

// Each case chooses one type in the same open editor, so switching must also hide what the
// previous type showed, not only show the new fields.
TEST_F(EventEditorTest, ShowsOnlyTheFieldsOfTheChosenType) {
  // The groups of type fields, and the end date's row inside the dates.
  const char* const groups[] = {"DailyGroup",  "WeeklyGroup", "MonthlyGroup", "FilePresenceGroup",
                                "WindowGroup", "DatesGroup",  "EndDateRow"};
  const struct {
    const char* type;
    std::vector<bool> shown;  // in the order of `groups`
  } cases[] = {
      {"One Time", {false, false, false, false, true, true, false}},
      {"Daily", {true, false, false, false, true, true, true}},
      {"Weekly", {false, true, false, false, true, true, true}},
      {"Monthly Date", {false, false, true, false, true, true, true}},
      {"Startup", {false, false, false, false, false, false, false}},
      {"File Presence", {false, false, false, true, true, true, true}},
  };
  AnswerNextModal([&](QWidget* editor) {
    // isVisibleTo judges visibility relative to the schedule page, which holds whether or not that
    // page or the dialog is on screen.
    const QWidget& page = Child<QWidget>(editor, "SchedulePage");
    auto& type = Child<QComboBox>(editor, "EventType");
    // The box offers exactly the six types listed, so a type added to the editor without a case
    // here fails this check.
    EXPECT_EQ(type.count(), static_cast<int>(std::size(cases)));
    for (const auto& c : cases) {
      Choose(type, c.type);
      std::vector<bool> shown;
      for (const char* group : groups)
        shown.push_back(Child<QWidget>(editor, group).isVisibleTo(&page));
      EXPECT_EQ(shown, c.shown) << c.type;
    }
    // The flags belong to every type.
    EXPECT_TRUE(Child<QWidget>(editor, "FlagsGroup").isVisibleTo(&page));
    // Cancelling still leaves CreateWithEditor ok(); the checks that matter are the ones made
    // inside the editor.
    Child<QPushButton>(editor, "CancelButton").click();
  });
  ASSERT_TRUE(EditorHost(mgr_).CreateWithEditor(ObjectKind::kEvent, nullptr).ok());
}

// Duration 10 with pulse 20 is refused by the server; the editor must stay open with every field
// as typed, then succeed once the pulse is lowered to 5.
TEST_F(EventEditorTest, RefusalShowsTheServersTextAndKeepsWhatWasTyped) {
  std::string after_refusal;
  AnswerNextModal([&](QWidget* editor) {
    Child<QLineEdit>(editor, "Name").setText("Too short a window");
    Choose(Child<QComboBox>(editor, "EventType"), "Daily");
    Child<QSpinBox>(editor, "DaysInterval").setValue(3);
    Child<QSpinBox>(editor, "MinuteActiveDuration").setValue(10);
    auto& pulse = Child<QSpinBox>(editor, "MinutePulseInterval");
    pulse.setValue(20);
    // Clicked directly so the checks below run while the editor is still open after the refusal.
    Child<QPushButton>(editor, "OkButton").click();

    // Refused: the editor stays open with everything as typed.
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(Child<QLineEdit>(editor, "Name").text(), "Too short a window");
    EXPECT_EQ(Child<QComboBox>(editor, "EventType").currentText(), "Daily");
    EXPECT_EQ(Child<QSpinBox>(editor, "DaysInterval").value(), 3);
    EXPECT_EQ(Child<QSpinBox>(editor, "MinuteActiveDuration").value(), 10);
    EXPECT_EQ(pulse.value(), 20);
    // Keeps the last prompt, the refusal's text, to compare once the editor has closed.
    if (!prompts_.shown.empty()) after_refusal = prompts_.shown.back().toStdString();

    // Corrected, it is accepted.
    pulse.setValue(5);
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> event =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kEvent, nullptr);
  ASSERT_TRUE(event.ok());
  // The text shown is the server's own message for the refused pulse interval.
  EXPECT_EQ(after_refusal, "Pulse Interval must be > 0 and < Active Duration.");
  // Exactly one prompt in all: the refusal, and none for the accepted save.
  EXPECT_EQ(prompts_.shown.size(), 1u);
  const EventProps props = PropsOf(*event);
  EXPECT_EQ(props.name, "Too short a window");
  EXPECT_EQ(props.type, 2);
  EXPECT_EQ(props.days_interval, 3);
  EXPECT_EQ(props.active_duration, 10);
  EXPECT_EQ(props.pulse_interval, 5);
}

}  // namespace
}  // namespace orvex::console
