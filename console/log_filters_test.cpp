/*
 * Tests LogFilters: round trips through INI settings, how Load tolerates damaged or unreadable
 * values, the order in which FirstRejecting applies the filters, the time cutoff, the replay
 * arguments and OLE date conversion. The fixture's SetUp points user-scope INI settings at a
 * temporary directory. LoadFromText writes a freshly numbered INI file on each call, so each case
 * reads only its own text.
 */
#include "console/log_filters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/client_settings.h"
#include "console/ole_datetime.h"
#include "log/log_flags.h"
#include "platform/ole_date.h"
#include "test_support.h"

namespace orvex::console {

// gtest uses this to print LogFilters in EXPECT_EQ failure messages. It must live in the type's
// namespace to be found by argument-dependent lookup.
void PrintTo(const LogFilters& f, std::ostream* os) {
  *os << "{object " << f.use_object_filters << "/" << f.show_obj_msgs << ", date "
      << f.use_date_filters << "/" << f.date_from.toString(Qt::ISODate).toStdString() << ".."
      << f.date_to.toString(Qt::ISODate).toStdString() << ", time " << f.use_time_filters << "/"
      << f.time_last.toString(Qt::ISODate).toStdString() << ", category "
      << f.use_category_filters << "/" << f.categories << "}";
}

namespace {

class LogFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, so user-scope INI settings are created under dir_ rather than in the
    // user's real settings path.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(dir_.path()));
  }

  // Filters loaded from an INI file of exactly `text`.
  LogFilters LoadFromText(const std::string& text, const QString& section = kServerLogFilters) {
    // The counter gives every call a new file, so no case can read what an earlier case wrote.
    const QString path = QString::fromStdString(dir_.File("hand-written-" +
                                                          std::to_string(++files_) + ".ini"));
    QFile file(path);
    // EXPECT rather than ASSERT, because this helper returns a value. A failed open is still
    // reported.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    // The file is closed before QSettings opens it, so the whole text is on disk when it is read.
    QSettings settings(path, QSettings::IniFormat);
    return LogFilters::Load(settings, section);
  }

  orvex::testing::TempDir dir_;
  int files_ = 0;
};

// Every field differs from its default, so a round trip that loses any single field breaks
// equality. The test below expects these masks to be stored as 24 and 9.
LogFilters Changed() {
  LogFilters f;
  f.use_object_filters = true;
  f.show_obj_msgs = 8 | 16;
  f.use_date_filters = true;
  f.date_from = QDate(2026, 3, 1);
  f.date_to = QDate(2026, 3, 31);
  f.use_time_filters = true;
  f.time_last = QTime(1, 30);
  f.use_category_filters = true;
  f.categories = kLogError | kLogStatus;
  return f;
}

TEST_F(LogFiltersTest, DefaultsWhenNothingIsStored) {
  // An empty file has no keys at all, so every field must come from its default.
  const LogFilters f = LoadFromText("");
  EXPECT_FALSE(f.use_object_filters);
  EXPECT_EQ(f.show_obj_msgs, 31);
  EXPECT_FALSE(f.use_date_filters);
  EXPECT_EQ(f.date_from, QDate::currentDate());
  EXPECT_EQ(f.date_to, QDate::currentDate());
  EXPECT_FALSE(f.use_time_filters);
  EXPECT_EQ(f.time_last, QTime(1, 0));
  EXPECT_FALSE(f.use_category_filters);
  EXPECT_EQ(f.categories, 15);
}

TEST_F(LogFiltersTest, SavedFiltersLoadBackFromTheServersSettingsUnderTheirKeys) {
  const LogFilters saved = Changed();
  {
    std::unique_ptr<QSettings> settings = ServerSettings(QStringLiteral("alpha"));
    saved.Save(*settings, kObjectLogFilters);
    // sync writes the file to disk, so it can be checked as raw text and its status can be
    // asserted.
    settings->sync();
    ASSERT_EQ(settings->status(), QSettings::NoError);

    QFile file(settings->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* line :
         {"[FiltersObj]", "UseObjectFilters=true", "ShowObjMsgs=24", "UseDateFilters=true",
          "DateFrom=2026-03-01", "DateTo=2026-03-31", "UseTimeFilters=true",
          "TimeLast=01:30:00", "UseCategoryFilters=true", "Categories=9"}) {
      EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line << " in\n"
                                                           << text.toStdString();
    }
  }
  // A new QSettings object is created after the first one is destroyed, so the values come back
  // from the file. Only the section and server that were written hold them; the other section and
  // server "beta" load as defaults.
  std::unique_ptr<QSettings> settings = ServerSettings(QStringLiteral("alpha"));
  EXPECT_EQ(LogFilters::Load(*settings, kObjectLogFilters), saved);
  EXPECT_EQ(LogFilters::Load(*settings, kServerLogFilters), LogFilters());
  EXPECT_EQ(LogFilters::Load(*ServerSettings(QStringLiteral("beta")), kObjectLogFilters),
            LogFilters());
}

// Each damaged value reads as its default; the others in the section still count.
TEST_F(LogFiltersTest, DamagedValuesReadAsTheirDefaults) {
  // Each pair is loaded alone. The cases include a number that overflows qlonglong, a day that
  // does not exist, a date before kEarliestFilterDate, hex text and empty values.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"UseObjectFilters", "banana"},
      {"UseObjectFilters", "2"},
      {"UseObjectFilters", ""},
      {"ShowObjMsgs", "65536"},
      {"ShowObjMsgs", "-1"},
      {"ShowObjMsgs", "99999999999999999999999999"},
      {"ShowObjMsgs", "abc"},
      {"ShowObjMsgs", "1, 2"},
      {"ShowObjMsgs", "3.5"},
      {"ShowObjMsgs", "true"},
      {"DateFrom", "2026-02-30"},
      {"DateFrom", "yesterday"},
      {"DateFrom", "1800-01-01"},
      {"DateFrom", "12"},
      {"DateTo", "@Variant(\\0\\0\\0\\x7f\\0\\0\\0)"},
      {"TimeLast", "25:61"},
      {"TimeLast", "90"},
      {"TimeLast", "@Time(garbage"},
      {"Categories", "0x10000"},
      {"Categories", ""},
  };
  for (const auto& [key, value] : damaged) {
    LogFilters expected;
    // The valid key beside each damaged one shows that one bad line does not throw away the rest
    // of the section.
    expected.use_category_filters = true;  // the good value beside the damaged one
    const LogFilters loaded = LoadFromText("[FiltersAll]\nUseCategoryFilters=true\n" + key + "=" +
                                           value + "\n");
    EXPECT_EQ(loaded, expected) << key << "=" << value;
  }
}

TEST_F(LogFiltersTest, UnreadableFileReadsAsDefaults) {
  // The whole file, including the UseDateFilters text buried in it, must still load as plain
  // defaults.
  std::string noise = "\xff\xfe[FiltersAll\n=\n\x01\x02UseDateFilters";
  noise.append(1, '\0');
  noise += "=true\n[[[\n" + std::string(5000, '=');
  EXPECT_EQ(LoadFromText(noise), LogFilters());
}

TEST_F(LogFiltersTest, AcceptsEveryFormOfAGoodValue) {
  struct Case {
    std::string line;
    LogFilters expected;
  };
  std::vector<Case> cases;
  // Builds each expected value by changing one field of a default LogFilters, so every other field
  // must stay at its default.
  const auto add = [&cases](std::string line, auto change) {
    LogFilters f;
    change(f);
    cases.push_back({std::move(line), f});
  };
  add("UseTimeFilters=1", [](LogFilters& f) { f.use_time_filters = true; });
  add("UseTimeFilters= TRUE ", [](LogFilters& f) { f.use_time_filters = true; });
  // 0 and 65535 are the two ends of the range that ReadMask accepts.
  add("ShowObjMsgs=0", [](LogFilters& f) { f.show_obj_msgs = 0; });
  add("ShowObjMsgs=65535", [](LogFilters& f) { f.show_obj_msgs = 0xFFFF; });
  add("DateTo=9999-12-31", [](LogFilters& f) { f.date_to = QDate(9999, 12, 31); });
  // Only the time of day of a stored date-time counts.
  add("TimeLast=2026-05-01T02:15:00", [](LogFilters& f) { f.time_last = QTime(2, 15); });
  add("TimeLast=00:05", [](LogFilters& f) { f.time_last = QTime(0, 5); });
  for (const Case& c : cases) {
    EXPECT_EQ(LoadFromText("[FiltersAll]\n" + c.line + "\n"), c.expected) << c.line;
  }
}

// What a record meets, in order, as a table: the first filter that keeps it out, if any.
TEST_F(LogFiltersTest, FiltersApplyInOrder) {
  // All cases count back from this server time. With time_last 01:30 the cutoff is 10:30 on
  // 2026-05-10, which is 5400 seconds earlier.
  const QDateTime now(QDate(2026, 5, 10), QTime(12, 0));
  struct Case {
    const char* name;
    LogFilters filters;
    LogRecord record;
    std::optional<LogFilter> rejected_by;
  };
  const auto record = [](int kind, QDateTime log_time, int32_t flags) {
    LogRecord r;
    r.object_name = QStringLiteral("nightly");
    r.kind = kind;
    r.log_time = log_time;
    r.message = QStringLiteral("Job Started");
    r.log_flags = flags;
    return r;
  };
  const auto filters = [](auto change) {
    LogFilters f;
    f.date_from = QDate(2026, 5, 9);
    f.date_to = QDate(2026, 5, 10);
    f.time_last = QTime(1, 30);
    // Kind 8 is shown and kind 2 is not. Kind 9 overlaps the mask, but it is still rejected as
    // "not a kind code".
    f.show_obj_msgs = 1 | 8;  // events and jobs
    f.categories = kLogError | kLogInfo;
    change(f);
    return f;
  };
  const auto none = [](LogFilters&) {};
  const auto objects = [](LogFilters& f) { f.use_object_filters = true; };
  const auto time = [](LogFilters& f) { f.use_time_filters = true; };
  const auto dates = [](LogFilters& f) { f.use_date_filters = true; };
  const auto categories = [](LogFilters& f) { f.use_category_filters = true; };
  const auto all = [](LogFilters& f) {
    f.use_object_filters = f.use_time_filters = f.use_date_filters = f.use_category_filters =
        true;
  };
  // recent is ten minutes before now, inside the window. old falls outside both the window and the
  // date range.
  const QDateTime recent = now.addSecs(-600);
  const QDateTime old(QDate(2026, 5, 1), QTime(8, 0));
  // The "all:" cases fail several filters at once, so they check the order. For example, kind 2
  // with an old time and status flags is reported as kObject.
  const std::vector<Case> cases = {
      {"all off: no kind, no flags", filters(none), record(0, old, 0), std::nullopt},
      {"all off: any kind code", filters(none), record(3, {}, kLogWarning), std::nullopt},
      {"object: a kind shown", filters(objects), record(8, old, 0), std::nullopt},
      {"object: a kind not shown", filters(objects), record(2, old, 0), LogFilter::kObject},
      {"object: no kind", filters(objects), record(0, old, 0), LogFilter::kObject},
      {"object: not a kind code", filters(objects), record(9, old, 0), LogFilter::kObject},
      {"time: at the cutoff", filters(time), record(8, now.addSecs(-5400), 0), std::nullopt},
      {"time: before the cutoff", filters(time), record(8, now.addSecs(-5401), 0),
       LogFilter::kTime},
      {"time: no log time", filters(time), record(8, {}, 0), LogFilter::kTime},
      {"date: first moment of From", filters(dates),
       record(8, QDateTime(QDate(2026, 5, 9), QTime(0, 0)), 0), std::nullopt},
      {"date: the day before From", filters(dates),
       record(8, QDateTime(QDate(2026, 5, 8), QTime(23, 59, 59, 999)), 0), LogFilter::kDate},
      {"date: last moment of To", filters(dates),
       record(8, QDateTime(QDate(2026, 5, 10), QTime(23, 59, 59, 999)), 0), std::nullopt},
      {"date: the day after To", filters(dates),
       record(8, QDateTime(QDate(2026, 5, 11), QTime(0, 0)), 0), LogFilter::kDate},
      {"category: a shared bit", filters(categories), record(8, old, kLogWarning | kLogInfo),
       std::nullopt},
      {"category: no shared bit", filters(categories), record(8, old, kLogWarning),
       LogFilter::kCategory},
      {"category: no flags", filters(categories), record(8, old, 0), LogFilter::kCategory},
      {"all: passes every one", filters(all), record(1, recent, kLogError), std::nullopt},
      {"all: fails every one", filters(all), record(2, old, kLogStatus), LogFilter::kObject},
      {"all: fails from time on", filters(all), record(8, old, kLogStatus), LogFilter::kTime},
      {"all: fails from date on", filters(all),
       record(8, QDateTime(QDate(2026, 5, 11), QTime(0, 0)), kLogStatus), LogFilter::kDate},
      {"all: fails category only", filters(all), record(8, recent, kLogStatus),
       LogFilter::kCategory},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.filters.FirstRejecting(c.record, now), c.rejected_by) << c.name;
    // Accepts must agree with FirstRejecting in every case.
    EXPECT_EQ(c.filters.Accepts(c.record, now), !c.rejected_by.has_value()) << c.name;
  }
}

// Counting 02:45:10 back from 01:00 crosses midnight and the new year, which the expected value
// shows.
TEST_F(LogFiltersTest, TimeWindowCountsBackFromTheServersTime) {
  LogFilters f;
  f.time_last = QTime(2, 45, 10);
  const QDateTime server_now(QDate(2026, 1, 1), QTime(1, 0));
  // The time window is off at this point, so no cutoff exists yet.
  EXPECT_FALSE(f.TimeCutoff(server_now).isValid());
  f.use_time_filters = true;
  EXPECT_EQ(f.TimeCutoff(server_now), QDateTime(QDate(2025, 12, 31), QTime(22, 14, 50)));
}

TEST_F(LogFiltersTest, ReplayArgumentsFollowTheFilters) {
  LogFilters f = Changed();
  f.show_obj_msgs = 2 | 16;
  f.date_from = QDate(2026, 5, 9);
  f.date_to = QDate(2026, 5, 10);
  // 2|16 is passed through unchanged as 18.
  EXPECT_EQ(f.ReplayKindMask(), 18);
  // Days since 1899-12-30, the server's date of 0.
  const double may_9 = static_cast<double>(DaysFromCivil(2026, 5, 9) - DaysFromCivil(1899, 12, 30));
  EXPECT_EQ(f.ReplayFromDate(), may_9);
  // The To date is checked by converting it back, since 23:59:59.999 is a fraction of a day.
  EXPECT_EQ(FromOleDate(f.ReplayToDate()),
            QDateTime(QDate(2026, 5, 10), QTime(23, 59, 59, 999)));

  f.use_object_filters = false;
  f.use_date_filters = false;
  EXPECT_EQ(f.ReplayKindMask(), 0);
  EXPECT_EQ(f.ReplayFromDate(), 0);
  EXPECT_EQ(f.ReplayToDate(), 0);

  // The earliest date a filter can hold is still a limit, not "no limit".
  f.use_date_filters = true;
  // 1900-01-01 still converts to a positive number, so it cannot be mistaken for the 0 that means
  // "no limit".
  f.date_from = f.date_to = kEarliestFilterDate;
  EXPECT_GT(f.ReplayFromDate(), 0);
}

TEST_F(LogFiltersTest, OleDatesConvertBothWays) {
  // The milliseconds in this moment check that a round trip keeps millisecond precision.
  const QDateTime moment(QDate(2026, 12, 13), QTime(11, 42, 39, 913));
  const std::optional<double> ole = ToOleDate(moment);
  ASSERT_TRUE(ole.has_value());
  EXPECT_EQ(FromOleDate(*ole), moment);
  // 0.25 is a quarter of day zero, which is 06:00.
  EXPECT_EQ(FromOleDate(0.25), QDateTime(QDate(1899, 12, 30), QTime(6, 0)));

  EXPECT_FALSE(ToOleDate(QDateTime()).has_value());
  // A moment that is not valid and one in year 99 both give no OLE value.
  EXPECT_FALSE(ToOleDate(QDateTime(QDate(99, 12, 31), QTime(0, 0))).has_value());
  // Values far outside the range, NaN and infinity all convert to an invalid QDateTime.
  for (double bad : {1e9, -1e9, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(FromOleDate(bad).isValid()) << bad;
  }
}

}  // namespace
}  // namespace orvex::console
