// The property rows of an object: their texts from snapshots of every kind, and the rows read
// from a real daemon.
#include "console/object_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>

#include "automation/error_info.h"
#include "editors/testing/console_fixture.h"
#include "platform/ole_date.h"

namespace orvex::console {

// Lets gtest print an InfoRow in failure messages. gtest finds PrintTo by argument-dependent
// lookup in the row's own namespace, so it must stay in orvex::console and outside the anonymous
// namespace. The fields print in declaration order, and running is named only when it is set.
void PrintTo(const InfoRow& row, std::ostream* os) {
  *os << "{" << row.icon << ", \"" << row.property << "\", \"" << row.value << "\", \""
      << row.last_state << "\"" << (row.running ? ", running" : "") << "}";
}

namespace {

using testing::ConsoleTest;

// Builds the OLE date of a calendar day from a LocalDateTime whose other fields keep their
// defaults. Cases add a fraction to the result, such as +0.75, to put a time of day on that date.
double Date(int year, int month, int day) {
  LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  return OleDate::FromLocal(t).value();
}
// A time of day as the server keeps it: on the OLE date's day 0.
double TimeOfDay(int hour, int minute) {
  // Only hour and minute are set and the date fields keep their defaults. FormatInfoRows must
  // therefore take nothing but the time from Start Time when it prints HH:MM.
  LocalDateTime t;
  t.hour = hour;
  t.minute = minute;
  return OleDate::FromLocal(t).value();
}

// A snapshot of `Info` with the defaults of its fields but what `change` sets.
template <typename Info>
ObjectInfo With(const std::function<void(Info&)>& change) {
  // Starts from a value-initialized snapshot, so every field the case leaves alone has the default
  // declared in object_info.h. The return converts Info into the matching ObjectInfo alternative.
  Info info;
  change(info);
  return info;
}

// The value of the row named `property`; "(no row)" when there is none.
std::string ValueOf(const std::vector<InfoRow>& rows, const std::string& property) {
  // Returns the first row whose property matches, so a duplicated property name would hide later
  // rows. The "(no row)" sentinel lets a case assert that a row is absent through the same string
  // comparison.
  for (const InfoRow& row : rows) {
    if (row.property == property) return row.value;
  }
  return "(no row)";
}

// Builds the expected row of an ordinary property: last_state stays empty and running false, as
// for every kind except a queue's attached jobs. The icon is "Info" unless a list row passes
// "Job", "Event", "Resource", "JobQueue" or "Alert".
InfoRow Row(std::string property, std::string value, std::string icon = "Info") {
  InfoRow row;
  row.icon = std::move(icon);
  row.property = std::move(property);
  row.value = std::move(value);
  return row;
}

// Each case formats one snapshot and checks the value of a single row. The other fields' defaults
// matter only where they add or drop the checked row.
TEST(ObjectInfoFormatTest, ValuesFollowTheProperties) {
  // what names the case in a failure message. property picks the row, and value is the expected
  // text, or "(no row)" when the row must be absent.
  struct Case {
    std::string what;
    ObjectInfo info;
    std::string property;
    std::string value;
  };
  const Case cases[] = {
      {"alert enabled", With<AlertInfo>([](auto& a) { a.flags = 0x3; }), "Enabled", "Yes"},
      {"alert log history only", With<AlertInfo>([](auto& a) { a.flags = 0x2; }), "Enabled", "No"},
      {"no recipients", With<AlertInfo>([](auto&) {}), "Recipient #1", "(no row)"},
      {"recipients trimmed", With<AlertInfo>([](auto& a) { a.recipients = " ann@x.org ,\tb@y "; }),
       "Recipient #2", "b@y"},
      {"one recipient", With<AlertInfo>([](auto& a) { a.recipients = "ann@x.org"; }),
       "Recipient #1", "ann@x.org"},
      {"predecessor with codes", With<AlertInfo>([](auto& a) {
         // The code string follows the job name verbatim: "Backup" and "(1),(2)" become "Backup
         // Codes: (1),(2)".
         a.predecessors = {{"Backup", "(1),(2)"}};
       }),
       "Predecessor Job #1", "Backup Codes: (1),(2)"},
      {"predecessor without codes", With<AlertInfo>([](auto& a) {
         // An empty code list still keeps the " Codes: " suffix, including its trailing space.
         a.predecessors = {{"B", ""}};
       }),
       "Predecessor Job #1", "B Codes: "},

      {"one time", With<EventInfo>([](auto& e) { e.type = 1; }), "Event Type", "One Time Event"},
      {"daily", With<EventInfo>([](auto& e) { e.type = 2; }), "Event Type", "Daily Event"},
      {"weekly", With<EventInfo>([](auto& e) { e.type = 3; }), "Event Type", "Weekly Event"},
      {"monthly", With<EventInfo>([](auto& e) { e.type = 4; }), "Event Type", "Monthly Date Event"},
      {"startup", With<EventInfo>([](auto& e) { e.type = 6; }), "Event Type", "Startup Event"},
      {"file presence", With<EventInfo>([](auto& e) { e.type = 7; }), "Event Type",
       "File Presence Event"},
      {"type without a name", With<EventInfo>([](auto& e) { e.type = 5; }), "Event Type", ""},
      {"days interval", With<EventInfo>([](auto& e) {
         // Days Interval appears only for the daily type 2. The next case shows that a weekly
         // event drops it.
         e.type = 2;
         e.days_interval = 3;
       }),
       "Days Interval", "Activated every 3 days"},
      {"days interval of a weekly event", With<EventInfo>([](auto& e) { e.type = 3; }),
       "Days Interval", "(no row)"},
      {"weeks interval", With<EventInfo>([](auto& e) {
         e.type = 3;
         e.weeks_interval = 2;
       }),
       "Weeks Interval", "Activated every 2 weeks"},
      {"every day of the week", With<EventInfo>([](auto& e) {
         // 0x7F sets all seven bits, from 0x1 Sunday to 0x40 Saturday. Each day name is followed
         // by a space, so the text ends with one.
         e.type = 3;
         e.days_of_week = 0x7F;
       }),
       "Days of Week", "Activated on SUN MON TUE WED THU FRI SAT "},
      {"Monday and Friday", With<EventInfo>([](auto& e) {
         e.type = 3;
         // 0x22 is 0x2 (Monday) plus 0x20 (Friday), so only MON and FRI are listed.
         e.days_of_week = 0x22;
       }),
       "Days of Week", "Activated on MON FRI "},
      {"no day of the week", With<EventInfo>([](auto& e) { e.type = 3; }), "Days of Week",
       "Activated on "},
      {"days of week of a daily event", With<EventInfo>([](auto& e) { e.type = 2; }),
       "Days of Week", "(no row)"},
      {"presence file", With<EventInfo>([](auto& e) {
         // Type 7 shows the presence file exactly as stored, wildcard included.
         e.type = 7;
         e.presence_file = "/in/*.csv";
       }),
       "File Name", "/in/*.csv"},
      {"unmodified duration", With<EventInfo>([](auto& e) {
         e.type = 7;
         e.unmodified_duration = 15;
       }),
       "Unmodified Duration", "15 Minutes"},
      {"event enabled", With<EventInfo>([](auto& e) { e.flags = 0x9; }), "Enabled", "Yes"},
      {"event disabled", With<EventInfo>([](auto& e) { e.flags = 0x8; }), "Enabled", "No"},
      {"active duration", With<EventInfo>([](auto& e) { e.active_duration = 1440; }),
       "Active Duration", "1440 Minutes"},
      {"pulse interval", With<EventInfo>([](auto& e) { e.pulse_interval = 5; }), "Pulse Interval",
       "Every 5 Minutes"},
      {"morning", With<EventInfo>([](auto& e) { e.start_time = TimeOfDay(9, 5); }), "Start Time",
       "09:05"},
      {"midnight", With<EventInfo>([](auto& e) { e.start_time = TimeOfDay(0, 0); }), "Start Time",
       "00:00"},
      {"evening", With<EventInfo>([](auto& e) { e.start_time = TimeOfDay(23, 59); }), "Start Time",
       "23:59"},
      {"start time with a date",
       With<EventInfo>([](auto& e) { e.start_time = Date(2026, 12, 13) + 0.75; }), "Start Time",
       "18:00"},
      {"begin date", With<EventInfo>([](auto& e) { e.begin_date = Date(2026, 12, 13); }),
       "Begin Date", "Sun, 13 Dec 2026"},
      {"begin date with a time",
       With<EventInfo>([](auto& e) { e.begin_date = Date(2027, 1, 1) + 0.999; }), "Begin Date",
       "Fri, 01 Jan 2027"},
      {"begin date not a date",
       With<EventInfo>([](auto& e) { e.begin_date = std::numeric_limits<double>::quiet_NaN(); }),
       "Begin Date", ""},
      {"end date used", With<EventInfo>([](auto& e) {
         // Flag 0x2 makes the End Date row appear. In the next case 0xD sets 0x1, 0x4 and 0x8 but
         // not 0x2, so the row is left out even though end_date holds a date.
         e.flags = 0x2;
         e.end_date = Date(2027, 3, 1);
       }),
       "End Date", "Mon, 01 Mar 2027"},
      {"end date unused", With<EventInfo>([](auto& e) {
         e.flags = 0xD;
         e.end_date = Date(2027, 3, 1);
       }),
       "End Date", "(no row)"},

      {"job enabled", With<JobInfo>([](auto& j) { j.flags = 0x1; }), "Enabled", "Yes"},
      {"job disabled", With<JobInfo>([](auto& j) { j.flags = 0x1FE; }), "Enabled", "No"},
      {"interactive", With<JobInfo>([](auto& j) { j.flags = 0x2; }), "Interactive", "Yes"},
      {"not interactive", With<JobInfo>([](auto& j) { j.flags = 0x1FD; }), "Interactive", "No"},
      {"log history", With<JobInfo>([](auto& j) { j.flags = 0x20; }), "Log History", "Yes"},
      {"no log history", With<JobInfo>([](auto& j) { j.flags = 0x1DF; }), "Log History", "No"},
      {"own VM", With<JobInfo>([](auto& j) { j.flags = 0x40; }), "Uses Own VM", "Yes"},
      {"no own VM", With<JobInfo>([](auto& j) { j.flags = 0x1BF; }), "Uses Own VM", "No"},
      {"auto terminate bit set", With<JobInfo>([](auto& j) { j.flags = 0x80; }), "Auto Terminate",
       "No"},
      {"auto terminate bit clear", With<JobInfo>([](auto& j) { j.flags = 0x17F; }),
       "Auto Terminate", "Yes"},
      {"stdout captured", With<JobInfo>([](auto& j) { j.flags = 0x100; }), "stdout Capture", "Yes"},
      {"stdout not captured", With<JobInfo>([](auto& j) { j.flags = 0xFF; }), "stdout Capture",
       "No"},
      {"normal window", With<JobInfo>([](auto& j) { j.window_state = 1; }), "Window State",
       "Normal"},
      {"minimized", With<JobInfo>([](auto& j) { j.window_state = 2; }), "Window State",
       "Minimized"},
      {"maximized", With<JobInfo>([](auto& j) { j.window_state = 3; }), "Window State",
       "Maximized"},
      {"window state unknown", With<JobInfo>([](auto& j) { j.window_state = 4; }), "Window State",
       ""},
      {"normal priority", With<JobInfo>([](auto& j) { j.priority = 32; }), "Priority", "Normal"},
      {"idle", With<JobInfo>([](auto& j) { j.priority = 64; }), "Priority", "Idle"},
      {"high", With<JobInfo>([](auto& j) { j.priority = 128; }), "Priority", "High"},
      {"real-time", With<JobInfo>([](auto& j) { j.priority = 256; }), "Priority", "Real-Time"},
      {"priority unknown", With<JobInfo>([](auto& j) { j.priority = 33; }), "Priority", ""},
      {"max runtime", With<JobInfo>([](auto& j) { j.max_runtime = 0; }), "Max Runtime",
       "0 Minutes"},
      {"success code", With<JobInfo>([](auto& j) {
         // Type 1 reads SUCCESS and type 2 FAILURE. The code itself goes into the property name,
         // not into the value.
         j.exit_codes = {{0, 1, "OK"}};
       }),
       "Exit Code 0", "SUCCESS Type - OK"},
      {"failure code", With<JobInfo>([](auto& j) {
         j.exit_codes = {{3, 2, "Disk full"}};
       }),
       "Exit Code 3", "FAILURE Type - Disk full"},
      {"negative code read as unsigned", With<JobInfo>([](auto& j) {
         // -1 is printed as a 32-bit unsigned value in the property name: 2^32 − 1 = 4294967295.
         j.exit_codes = {{-1, 2, "Crash"}};
       }),
       "Exit Code 4294967295", "FAILURE Type - Crash"},
      {"pool resource", With<JobInfo>([](auto& j) {
         // A pool (type 1) gives the plain text. Only type 2, a counter, appends " (System
         // Resource)", as the next case shows. The word is "units" even for a quantity of 1.
         j.resources = {{"Tapes", 2, 1}};
       }),
       "Resource #1", "Requires 2 units of Tapes"},
      {"counter resource", With<JobInfo>([](auto& j) {
         j.resources = {{"CPU", 1, 2}};
       }),
       "Resource #1", "Requires 1 units of CPU (System Resource)"},
      {"job predecessor", With<JobInfo>([](auto& j) {
         // Numbering follows vector order and starts at #1, so the second entry is #2 whatever its
         // codes.
         j.predecessors = {{"A", ""}, {"B", "(0)"}};
       }),
       "Predecessor Job #2", "B Codes: (0)"},
      {"event", With<JobInfo>([](auto& j) { j.events = {"Nightly"}; }), "Event #1", "Nightly"},

      {"below", With<ResourceInfo>([](auto& r) {
         // Only a counter resource (type 2) gets a condition text: object and counter joined by a
         // backslash, then the operator, then condition_value as a plain integer. Condition 0
         // gives "<". The cases below map 1 to "<=", 2 to "==", 3 to ">", 4 to ">=" and 5 to "!=".
         r.type = 2;
         r.object = "Memory";
         r.counter = "Available MBytes";
         r.condition = 0;
         r.condition_value = 512;
       }),
       "Jobs Run When", "Memory\\Available MBytes < 512"},
      {"at most", With<ResourceInfo>([](auto& r) {
         r.type = 2;
         r.object = "O";
         r.counter = "C";
         r.condition = 1;
         r.condition_value = 7;
       }),
       "Jobs Run When", "O\\C <= 7"},
      {"equal", With<ResourceInfo>([](auto& r) {
         r.type = 2;
         r.object = "O";
         r.counter = "C";
         r.condition = 2;
         r.condition_value = -3;
       }),
       "Jobs Run When", "O\\C == -3"},
      {"above", With<ResourceInfo>([](auto& r) {
         r.type = 2;
         r.object = "O";
         r.counter = "C";
         r.condition = 3;
       }),
       "Jobs Run When", "O\\C > 0"},
      {"at least", With<ResourceInfo>([](auto& r) {
         r.type = 2;
         r.object = "O";
         r.counter = "C";
         r.condition = 4;
         r.condition_value = 80;
       }),
       "Jobs Run When", "O\\C >= 80"},
      {"not equal", With<ResourceInfo>([](auto& r) {
         r.type = 2;
         r.object = "O";
         r.counter = "C";
         r.condition = 5;
         r.condition_value = 1;
       }),
       "Jobs Run When", "O\\C != 1"},
      {"pool", With<ResourceInfo>([](auto& r) {
         // A pool (type 1) keeps the Jobs Run When row but leaves its value empty, even with
         // object, counter and condition set.
         r.type = 1;
         r.object = "O";
         r.counter = "C";
         r.condition = 4;
       }),
       "Jobs Run When", ""},
      {"quantities", With<ResourceInfo>([](auto& r) { r.current_quantity = 3; }), "Current Qty",
       "3"},
      {"resource enabled", With<ResourceInfo>([](auto& r) { r.flags = 0x3; }), "Enabled", "Yes"},
      {"resource disabled", With<ResourceInfo>([](auto& r) { r.flags = 0x2; }), "Enabled", "No"},

      {"queue enabled", With<JobQueueInfo>([](auto& q) { q.flags = 0x1; }), "Enabled", "Yes"},
      {"queue disabled", With<JobQueueInfo>([](auto& q) { q.flags = 0x2; }), "Enabled", "No"},
      {"no alert", With<JobQueueInfo>([](auto&) {}), "Attached Alert #", "N/A"},
      {"alerts", With<JobQueueInfo>([](auto& q) {
         // When the alert list is empty, a single "Attached Alert #" row with N/A stands in. The
         // last case shows that this row is not added beside real alerts.
         q.alerts = {"Mail", "Page"};
       }),
       "Attached Alert #2", "Page"},
      {"no N/A beside alerts", With<JobQueueInfo>([](auto& q) { q.alerts = {"Mail"}; }),
       "Attached Alert #", "(no row)"},
      {"parent queue", With<JobQueueInfo>([](auto& q) { q.predecessor_queues = {"Before"}; }),
       "Parent JobQueue #1", "Before"},
  };
  // EXPECT_EQ lets a failing case report itself through what and carry on, so one run shows every
  // wrong value.
  for (const Case& c : cases) {
    EXPECT_EQ(ValueOf(FormatInfoRows(c.info), c.property), c.value) << c.what;
  }
}

// Attached job rows are the only rows that fill last_state and running. This test fixes the
// state-to-text table for 0 through 9 and what happens outside it.
TEST(ObjectInfoFormatTest, AttachedJobsShowTheirState) {
  struct Case {
    int32_t state;
    std::string last_state;
    bool running;
  };
  // Only state 2 sets running. States outside 0..9, such as 10 and kNoState, leave last_state
  // empty and running false.
  const Case cases[] = {
      {0, "Unknown", false},
      {1, "Pending Start", false},
      {2, "Running", true},
      {3, "Pending Resource", false},
      {4, "Successful", false},
      {5, "Failed", false},
      {6, "Pending Retry", false},
      {7, "Pending Termination", false},
      {8, "Terminated", false},
      {9, "Startup Failure", false},
      {10, "", false},  // running its script
      {QueuedJob::kNoState, "", false},
  };
  for (const Case& c : cases) {
    JobQueueInfo queue;
    // A queue with no parents and no alerts yields Comment, Enabled and the N/A alert row before
    // its single job. The job is therefore rows[3], and the size is 4.
    queue.jobs = {{"Backup", c.state}};
    const std::vector<InfoRow> rows = FormatInfoRows(queue);
    ASSERT_EQ(rows.size(), 4u);
    // The whole row is compared, so the icon must be "Job" and the value must be the job's name,
    // not only the state columns.
    EXPECT_EQ(rows[3], (InfoRow{"Job", "Attached Job #1", "Backup", c.last_state, c.running}))
        << c.state;
  }
}

// Each kind's full row list is compared in one EXPECT_EQ, so a reordered, added or dropped row
// fails here even when every value is right. The non-ASCII texts check that strings pass through
// unchanged.
TEST(ObjectInfoFormatTest, EveryKindListsItsRowsInOrder) {
  const ObjectInfo alert = With<AlertInfo>([](auto& a) {
    a.comment = "Ruft den Bereitschaftsdienst ☎";
    a.subject = "Sicherung fehlgeschlagen";
    a.text = "Bitte prüfen.";
    a.from = "orvex@example.org";
    a.flags = 0x3;
    // The stored string is split at commas and trimmed. The second address keeps its display name
    // and angle brackets.
    a.recipients = "ann@example.org, Bob <bob@example.org>";
    a.predecessors = {{"Sicherung", "(1)"}, {"Bereinigung", ""}};
  });
  const ObjectInfo event = With<EventInfo>([](auto& e) {
    // Type 7 puts File Name and Unmodified Duration right after Event Type and before Enabled.
    // Flags 0x3 include 0x2, so End Date is listed.
    e.type = 7;
    e.comment = "Eingang";
    e.active_duration = 600;
    e.pulse_interval = 10;
    e.start_time = TimeOfDay(7, 30);
    e.begin_date = Date(2026, 12, 13);
    e.end_date = Date(2027, 3, 1);
    e.flags = 0x3;
    e.presence_file = "/srv/eingang/*.csv";
    e.unmodified_duration = 5;
  });
  const ObjectInfo job = With<JobInfo>([](auto& j) {
    j.comment = "Nachts";
    j.application = "/usr/bin/backup";
    j.parameters = "--full /srv";
    j.account = "backup";
    j.keystrokes = "abc";
    j.working_directory = "/srv";
    // 0x1A1 = 0x100 + 0x80 + 0x20 + 0x1. stdout Capture, Log History and Enabled read Yes, and
    // Interactive and Uses Own VM read No. The set 0x80 bit makes Auto Terminate read No.
    j.flags = 0x1A1;
    j.window_state = 2;
    j.priority = 128;
    j.max_runtime = 90;
    j.exit_codes = {{0, 1, "OK"}, {1, 2, "Fehler"}};
    j.predecessors = {{"Vorbereitung", "(0)"}};
    j.events = {"Nächtlich", "Monatsende"};
    j.resources = {{"Bänder", 2, 1}, {"CPU", 1, 2}};
  });
  const ObjectInfo resource = With<ResourceInfo>([](auto& r) {
    r.comment = "Last";
    // Type 2 makes the condition row a counter expression. The instance gets its own row after
    // that expression rather than being part of it.
    r.type = 2;
    r.object = "Processor";
    r.instance = "_Total";
    r.counter = "% Processor Time";
    r.condition = 0;
    r.condition_value = 80;
    r.flags = 0x1;
  });
  const ObjectInfo queue = With<JobQueueInfo>([](auto& q) {
    q.comment = "Nacht";
    q.flags = 0x1;
    q.predecessor_queues = {"Vorher", "Davor"};
    q.alerts = {"Störung"};
    // State 2 shows "Running" with running set, and state 4 shows "Successful". After Comment and
    // Enabled come the parents, then the alerts, then the jobs.
    q.jobs = {{"Sicherung", 2}, {"Bereinigung", 4}};
  });

  EXPECT_EQ(
      FormatInfoRows(alert),
      (std::vector<InfoRow>{Row("Comment", "Ruft den Bereitschaftsdienst ☎"),
                            Row("Msg Subj", "Sicherung fehlgeschlagen"),
                            Row("Msg Text", "Bitte prüfen."), Row("From", "orvex@example.org"),
                            Row("Enabled", "Yes"), Row("Recipient #1", "ann@example.org"),
                            Row("Recipient #2", "Bob <bob@example.org>"),
                            Row("Predecessor Job #1", "Sicherung Codes: (1)", "Job"),
                            Row("Predecessor Job #2", "Bereinigung Codes: ", "Job")}));
  // Event rows start with the type and its type-specific rows. Comment comes after Enabled here,
  // while every other kind lists it first.
  EXPECT_EQ(FormatInfoRows(event),
            (std::vector<InfoRow>{
                Row("Event Type", "File Presence Event"), Row("File Name", "/srv/eingang/*.csv"),
                Row("Unmodified Duration", "5 Minutes"), Row("Enabled", "Yes"),
                Row("Comment", "Eingang"), Row("Active Duration", "600 Minutes"),
                Row("Pulse Interval", "Every 10 Minutes"), Row("Start Time", "07:30"),
                Row("Begin Date", "Sun, 13 Dec 2026"), Row("End Date", "Mon, 01 Mar 2027")}));
  // Job rows list the scalar properties first, then exit codes, predecessors, events and
  // resources, each group in vector order.
  EXPECT_EQ(FormatInfoRows(job),
            (std::vector<InfoRow>{
                Row("Comment", "Nachts"),
                Row("Application Name", "/usr/bin/backup"),
                Row("Application Parameters", "--full /srv"),
                Row("Account", "backup"),
                Row("Keystrokes", "abc"),
                Row("Working Directory", "/srv"),
                Row("Enabled", "Yes"),
                Row("Interactive", "No"),
                Row("Log History", "Yes"),
                Row("Uses Own VM", "No"),
                Row("Auto Terminate", "No"),
                Row("stdout Capture", "Yes"),
                Row("Window State", "Minimized"),
                Row("Priority", "High"),
                Row("Max Runtime", "90 Minutes"),
                Row("Exit Code 0", "SUCCESS Type - OK"),
                Row("Exit Code 1", "FAILURE Type - Fehler"),
                Row("Predecessor Job #1", "Vorbereitung Codes: (0)", "Job"),
                Row("Event #1", "Nächtlich", "Event"),
                Row("Event #2", "Monatsende", "Event"),
                Row("Resource #1", "Requires 2 units of Bänder", "Resource"),
                Row("Resource #2", "Requires 1 units of CPU (System Resource)", "Resource")}));
  EXPECT_EQ(FormatInfoRows(resource),
            (std::vector<InfoRow>{Row("Comment", "Last"), Row("Current Qty", "0"),
                                  Row("Maximum Qty", "0"),
                                  Row("Jobs Run When", "Processor\\% Processor Time < 80"),
                                  Row("Instance Name", "_Total"), Row("Enabled", "Yes")}));
  // The attached job rows are written out in full because they set last_state and running, which
  // Row cannot express.
  EXPECT_EQ(FormatInfoRows(queue),
            (std::vector<InfoRow>{Row("Comment", "Nacht"),
                                  Row("Enabled", "Yes"),
                                  Row("Parent JobQueue #1", "Vorher", "JobQueue"),
                                  Row("Parent JobQueue #2", "Davor", "JobQueue"),
                                  Row("Attached Alert #1", "Störung", "Alert"),
                                  {"Job", "Attached Job #1", "Sicherung", "Running", true},
                                  {"Job", "Attached Job #2", "Bereinigung", "Successful", false}}));
}

// ---- Against a real daemon ----

// A daemon of the test's own, with a manager connected to it. `Base` is ConsoleTest, or
// ConsoleJobTest where jobs must run.
template <typename Base>
class ServerTestOf : public Base {
 protected:
  // SetUp returns early instead of starting a server when the base fixture skipped or failed. A
  // failed ASSERT_EQ inside SetUp stops it there, so the test body never meets a half-made
  // fixture.
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    this->StartServer();
    if (this->HasFatalFailure()) return;
    // mgr_ must have its target set before any ReadObjectInfo call goes through it, and a result
    // other than S_OK aborts SetUp.
    ASSERT_EQ(mgr_.SetTargetComputer(Bstr("")), S_OK);
  }

  // The rows of the object, which must be readable.
  std::vector<InfoRow> Read(ObjectKind kind, const std::string& name) {
    // A failed read records a non-fatal failure naming the HRESULT and the thread's error
    // description, then yields an empty list. The caller's comparison then fails instead of
    // dereferencing an error. Inside WaitFor, every failed poll adds such a failure.
    HrOr<std::vector<InfoRow>> rows = ReadObjectInfo(mgr_, kind, name);
    EXPECT_TRUE(rows.ok()) << HResultName(rows.hr()) << " "
                           << GetErrorInfo().value_or(ErrorInfo{}).description;
    return rows.ok() ? *rows : std::vector<InfoRow>{};
  }

  // One manager per test, shared by Read and by the direct ReadObjectInfo calls, which take it by
  // const reference.
  client::OrvexSvcMgr mgr_;
};
using ObjectInfoServerTest = ServerTestOf<ConsoleTest>;
using ObjectInfoJobServerTest = ServerTestOf<testing::ConsoleJobTest>;

// Whether a process whose command line holds `text` runs.
bool ProcessRuns(const std::string& text) {
  // Reads the cmdline of every /proc entry. Its arguments are NUL-separated, so the search finds
  // text inside a single argument, such as the job's sh -c script that holds the stop path.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = orvex::testing::ReadFile(entry.path().string() + "/cmdline");
    if (cmdline.find(text) != std::string::npos) return true;
  }
  return false;
}

// Script lines that create and publish the job `var` named by `name_arg` (an orvexctl
// argument), running `parameters` of /bin/sh as `account`.
std::string NewJob(const std::string& var, const std::string& name_arg,
                   const std::string& account = "root", const std::string& password = "x",
                   const std::string& parameters = "-c true") {
  // name_arg is inserted unquoted, so callers add the str: prefix and quote names that hold
  // spaces. parameters are quoted here because "-c true" and the loop script contain spaces. Flags
  // 0x1 enables the job, and Publish comes last.
  return var + " = $m.CreateJob 0\n" + var + ".Name = " + name_arg + "\n" + var +
         ".ApplicationName = str:/bin/sh\n" + var + ".ApplicationParameters = \"str:" + parameters +
         "\"\n" + var + ".WorkingDirectory = str:/\n" + var + ".Account = str:" + account + "\n" +
         var + ".Password = str:" + password + "\n" + var + ".Flags = 0x1\n" + var + ".Publish\n";
}

// Sets up an alert through the daemon's scripting interface and reads it back as rows. The stored
// recipient list comes back trimmed and split, and the predecessor keeps its code string.
TEST_F(ObjectInfoServerTest, AlertRows) {
  // The predecessor is attached after the alert is published, using the job that NewJob published
  // earlier in the same script.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n" + NewJob("$j", "str:Sicherung") +
      "$a = $m.CreateAlert 0\n"
      "$a.SetGeneralProps \"str:Störung ✗\" \"str:Ruft den Dienst ☎\" i2:1 0x3 0 "
      "\"str:Sicherung fehlgeschlagen\" \"str:Bitte prüfen.\" "
      "\"str: ann@example.org , Bob <bob@example.org>\" str:orvex@example.org\n"
      "$a.Publish\n"
      "$a.AttachPredecessorJob $j 4 \"str:(1),(2)\"\n");

  EXPECT_EQ(
      Read(ObjectKind::kAlert, "Störung ✗"),
      (std::vector<InfoRow>{
          Row("Comment", "Ruft den Dienst ☎"), Row("Msg Subj", "Sicherung fehlgeschlagen"),
          Row("Msg Text", "Bitte prüfen."), Row("From", "orvex@example.org"), Row("Enabled", "Yes"),
          Row("Recipient #1", "ann@example.org"), Row("Recipient #2", "Bob <bob@example.org>"),
          Row("Predecessor Job #1", "Sicherung Codes: (1),(2)", "Job")}));
}

// A weekly event: its type drops the Days Interval row, and days 0x22 read back as Monday and
// Friday.
TEST_F(ObjectInfoServerTest, EventRows) {
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n"
      "$e = $m.CreateEvent 0\n"
      "$e.SetProps i2:3 \"str:Wöchentlich\" \"str:Montags und Freitags\" 120 15 date:09:05 "
      "date:2026-12-13 date:2027-03-01 0x3 str: 0 i2:1 i2:2 i2:0x22 0 i2:0\n"
      "$e.Publish\n");

  EXPECT_EQ(Read(ObjectKind::kEvent, "Wöchentlich"),
            (std::vector<InfoRow>{
                Row("Event Type", "Weekly Event"), Row("Weeks Interval", "Activated every 2 weeks"),
                Row("Days of Week", "Activated on MON FRI "), Row("Enabled", "Yes"),
                Row("Comment", "Montags und Freitags"), Row("Active Duration", "120 Minutes"),
                Row("Pulse Interval", "Every 15 Minutes"), Row("Start Time", "09:05"),
                Row("Begin Date", "Sun, 13 Dec 2026"), Row("End Date", "Mon, 01 Mar 2027")}));
}

// Besides the job's own properties, this reads attached objects back by name: the predecessor with
// its code list, the event, and a pool resource with quantity 2.
TEST_F(ObjectInfoServerTest, JobRows) {
  // The event, resource and predecessor are published before the job attaches them. Exit codes and
  // attachments are set after the job's own Publish, and the password given to SetGeneralProps
  // never appears as a row.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n"
      "$e = $m.CreateEvent 0\n"
      "$e.Name = \"str:Nächtlich\"\n"
      "$e.Type = i2:6\n"
      "$e.Publish\n"
      "$r = $m.CreateResource 0\n"
      "$r.SetGeneralProps \"str:Bänder\" str: i2:1 3 4 str: str: str: 0 0 1\n"
      "$r.Publish\n" +
      NewJob("$p", "str:Vorbereitung") +
      "$j = $m.CreateJob 0\n"
      "$j.SetGeneralProps \"str:Sicherung ☃\" \"str:Kommentar – nachts\" str:/usr/bin/backup "
      "\"str:--full /srv\" str:root str:secret str:abc i2:2 128 90 str:/srv 0x1A1\n"
      "$j.Publish\n"
      "$j.SetExitCodes [0,1] [1,2] [str:OK,str:Fehler] [str:gut,str:schlecht] bool:true\n"
      "$j.AttachPredecessorJob $p 2 \"str:(0)\"\n"
      "$j.AttachEvent $e\n"
      "$j.AttachResource $r 2\n");

  EXPECT_EQ(Read(ObjectKind::kJob, "Sicherung ☃"),
            (std::vector<InfoRow>{Row("Comment", "Kommentar – nachts"),
                                  Row("Application Name", "/usr/bin/backup"),
                                  Row("Application Parameters", "--full /srv"),
                                  Row("Account", "root"),
                                  Row("Keystrokes", "abc"),
                                  Row("Working Directory", "/srv"),
                                  Row("Enabled", "Yes"),
                                  Row("Interactive", "No"),
                                  Row("Log History", "Yes"),
                                  Row("Uses Own VM", "No"),
                                  Row("Auto Terminate", "No"),
                                  Row("stdout Capture", "Yes"),
                                  Row("Window State", "Minimized"),
                                  Row("Priority", "High"),
                                  Row("Max Runtime", "90 Minutes"),
                                  Row("Exit Code 0", "SUCCESS Type - OK"),
                                  Row("Exit Code 1", "FAILURE Type - Fehler"),
                                  Row("Predecessor Job #1", "Vorbereitung Codes: (0)", "Job"),
                                  Row("Event #1", "Nächtlich", "Event"),
                                  Row("Resource #1", "Requires 2 units of Bänder", "Resource")}));
}

// Also checks the error path: a name with no resource gives E_INVALIDARG, with the console's own
// explanation in the thread's error information.
TEST_F(ObjectInfoServerTest, ResourceRowsAndAMissingName) {
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n"
      "$r = $m.CreateResource 0\n"
      "$r.SetGeneralProps str:CPU \"str:Last unter 80 %\" i2:2 0 0 str:Processor str:_Total "
      "\"str:% Processor Time\" 0 80 1\n"
      "$r.Publish\n");

  EXPECT_EQ(Read(ObjectKind::kResource, "CPU"),
            (std::vector<InfoRow>{Row("Comment", "Last unter 80 %"), Row("Current Qty", "0"),
                                  Row("Maximum Qty", "0"),
                                  Row("Jobs Run When", "Processor\\% Processor Time < 80"),
                                  Row("Instance Name", "_Total"), Row("Enabled", "Yes")}));

  // The error information is read right after the call, before another call on this thread could
  // replace it.
  const HrOr<std::vector<InfoRow>> missing = ReadObjectInfo(mgr_, ObjectKind::kResource, "GPU");
  EXPECT_EQ(missing.hr(), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo().value_or(ErrorInfo{}).description,
            "Resource 'GPU' does not exist on the Orvex Server, or you do not have the Trustee "
            "rights to read it.");
}

TEST_F(ObjectInfoJobServerTest, JobQueueRows) {
  // The queue's event is never active, so the engine leaves its jobs alone: one runs until the
  // test lets it end, one failed to start (a wrong password), one never ran.
  const std::string stop = shared_ + "/stop";
  // Only $run and $fail are started, so $idle keeps state 0 and shows "Unknown". The queue itself
  // gets flags 0x3, one parent queue and one alert.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n"
      "$never = $m.CreateEvent 0\n"
      "$never.Name = str:Never\n"
      "$never.Type = i2:5\n"
      "$never.MinuteActiveDuration = 1\n"
      "$never.MinutePulseInterval = 1\n"
      "$never.Flags = 0x1\n"
      "$never.Publish\n" +
      NewJob("$run", "str:Sicherung", user_, orvex::testing::kJobPassword,
             "-c 'while [ ! -e " + stop + " ]; do sleep 0.1; done'") +
      NewJob("$fail", "\"str:Prüfung ☃\"", user_, "not-the-password") +
      NewJob("$idle", "str:Bereinigung") +
      "$a = $m.CreateAlert 0\n"
      "$a.Name = \"str:Störung\"\n"
      "$a.Type = i2:2\n"
      "$a.Publish\n"
      "$p = $m.CreateJobQueue 0\n"
      "$p.Name = str:Vorher\n"
      "$p.Publish\n"
      "$q = $m.CreateJobQueue 0\n"
      "$q.SetGeneralProps \"str:Nacht ☾\" \"str:Alles für die Nacht\" 0x3\n"
      "$q.Publish\n"
      "$q.AttachEvent $never\n"
      "$q.AttachPredecessorJobQueue $p 2\n"
      "$q.AttachAlert $a\n"
      "$q.AttachJob $run\n"
      "$q.AttachJob $fail\n"
      "$q.AttachJob $idle\n"
      "$run.Run\n"
      "-$fail.Run\n");

  // Attached jobs are listed in the order they were attached.
  const std::vector<InfoRow> expected{
      Row("Comment", "Alles für die Nacht"),
      Row("Enabled", "Yes"),
      Row("Parent JobQueue #1", "Vorher", "JobQueue"),
      Row("Attached Alert #1", "Störung", "Alert"),
      {"Job", "Attached Job #1", "Sicherung", "Running", true},
      {"Job", "Attached Job #2", "Prüfung ☃", "Startup Failure", false},
      {"Job", "Attached Job #3", "Bereinigung", "Unknown", false}};
  // Job states change while the daemon works, so the read is polled until it matches. On a timeout
  // a fresh reading is printed through PrintTo.
  EXPECT_TRUE(orvex::testing::WaitFor([&] {
    return Read(ObjectKind::kJobQueue, "Nacht ☾") == expected;
  })) << ::testing::PrintToString(Read(ObjectKind::kJobQueue, "Nacht ☾"));
  // The job ends once it sees the file; its account is removed only after that.
  ASSERT_TRUE(orvex::testing::WriteFile(stop, ""));
  // Waiting until no process shows the stop path keeps the running job's shell from outliving the
  // test.
  EXPECT_TRUE(orvex::testing::WaitFor([&] { return !ProcessRuns(stop); }));
}

}  // namespace
}  // namespace orvex::console
