/*
 * Exercises the event schedule rules declared in event_schedule.h: date normalisation, validation,
 * setter checks and the per-cycle evaluation. Most tests build an enabled schedule with Schedule.
 * Drive then evaluates it at evenly spaced local times just after each minute and records the
 * 0-based steps at which EventRunState reported active and pulsing. Within a test the same
 * EventRunState is often passed to several Drive calls, so pulsed_once and last_pulse left by
 * earlier calls shape later traces. File-presence tests use either FakeProbe, which replays
 * scripted matches and an error, or real files in a temporary directory whose modification times
 * are set relative to a fixed noon.
 */
#include "engine/event_schedule.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Fields not given default to zero, so At(y, m, d) is local midnight; the result is the OLE date
// of that wall-clock time.
OleDate At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
           int millisecond = 0) {
  return OleDate::FromLocal(LocalDateTime{year, month, day, hour, minute, second, millisecond});
}

// `d` moved by a number of minutes (the dates of these tests are after 1899, where day counts
// are linear).
OleDate Plus(OleDate d, double minutes) { return OleDate(d.value() + minutes / 1440.0); }

// Engine ticks fall a little after the whole minute.
constexpr double kTick = 0.3 / 60.0;

// The last value is included only when the step lands on it: Range(0, 56, 7) gives the nine values
// 0, 7, ..., 56, and Range(2, 58, 7) ends at 58.
std::vector<int> Range(int from, int to_inclusive, int step = 1) {
  std::vector<int> v;
  for (int i = from; i <= to_inclusive; i += step) v.push_back(i);
  return v;
}

// `a` is taken by value, so the joined list is built in that copy and returned without touching
// the caller's vector.
std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Files for tests in which the probe must not be asked, or is asked about scripted entries.
class FakeProbe : public FileProbe {
 public:
  // Ignores the pattern: visits each scripted time in order as a match named "f", then returns the
  // scripted error (nullopt when none is set). calls is mutable so that this const override can
  // count how often the evaluation asked.
  std::optional<FileErrorCause> ForEachMatch(std::string_view,
                                             const Visitor& visit) const override {
    ++calls;
    for (const OleDate& t : times) visit(FileMatch{"f", t});
    return error;
  }
  std::vector<OleDate> times;
  std::optional<FileErrorCause> error;
  mutable int calls = 0;
};

// An enabled event whose schedule begins at `first_start`.
EventSchedule Schedule(int16_t type, OleDate first_start, int32_t duration, int32_t interval) {
  // start_time keeps only the hour and minute of first_start, and both dates keep its day, so the
  // first window opens on the begin date. The end date matters only once a test also sets
  // kEventUseEndDate. days_interval and weeks_interval keep the record's defaults, which the date
  // test shows are 1.
  EventSchedule s;
  s.type = type;
  s.minute_active_duration = duration;
  s.minute_pulse_interval = interval;
  s.start_time = TimeOfDayOnly(first_start);
  s.begin_date = DateOnly(first_start);
  s.end_date = s.begin_date;
  s.flags = kEventEnabled;
  return s;
}

// The steps (0-based) at which the event was active and at which it pulsed, when evaluated
// `count` times from `from`, `step_minutes` apart.
struct Trace {
  std::vector<int> active;
  std::vector<int> pulsed;
};

// Step i is evaluated at from + i * step_minutes plus kTick (0.3 seconds), so every call lands
// just after a whole minute. The default FakeProbe temporary lives until Drive returns.
Trace Drive(const EventSchedule& s, EventRunState& state, OleDate from, int count,
            double step_minutes = 1, const FileProbe& probe = FakeProbe()) {
  Trace trace;
  for (int i = 0; i < count; ++i) {
    const std::vector<EventLogLine> log =
        EvaluateSchedule(s, state, Plus(from, i * step_minutes + kTick), probe);
    // The answers are read from state after each call because EvaluateSchedule clears and sets
    // them for every cycle.
    if (state.is_active) trace.active.push_back(i);
    if (state.is_pulsing) trace.pulsed.push_back(i);
    // Exactly the pulses are announced.
    EXPECT_EQ(log.size(), state.is_pulsing ? 1u : 0u) << "step " << i;
  }
  return trace;
}

TEST(EventScheduleDatesTest, SettersKeepOnlyTheTimeOfDayOrTheDate) {
  // 13:45:30.250 keeps 13:45 only: seconds and milliseconds are dropped, not rounded.
  const OleDate created = At(2024, 5, 6, 13, 45, 30, 250);
  EXPECT_EQ(TimeOfDayOnly(created).value(), At(1899, 12, 30, 13, 45).value());
  EXPECT_EQ(DateOnly(created).value(), At(2024, 5, 6).value());
  // Before 1899-12-30 the fraction still counts forward from midnight.
  const OleDate early = At(1899, 12, 28, 18, 0);
  // -2.75 reads as day -2 plus 0.75 of a day (18:00) counted forward from that day's midnight, so
  // TimeOfDayOnly gives 0.75 and DateOnly gives -2.0, not a linear floor of -3.
  ASSERT_EQ(early.value(), -2.75);
  EXPECT_EQ(TimeOfDayOnly(early).value(), 0.75);
  EXPECT_EQ(DateOnly(early).value(), -2.0);
  // Null and invalid dates pass through with their status kept.
  EXPECT_EQ(TimeOfDayOnly(OleDate::Null()).status(), DateStatus::kNull);
  EXPECT_EQ(DateOnly(OleDate::Invalid()).status(), DateStatus::kInvalid);

  // NewEventSchedule sets only the three dates; comparing it with a default EventSchedule shows
  // that every other field, including type 0, keeps its default.
  const EventSchedule fresh = NewEventSchedule(created);
  EventSchedule expected;
  expected.start_time = At(1899, 12, 30, 13, 45);
  expected.begin_date = At(2024, 5, 6);
  expected.end_date = At(2024, 5, 6);
  EXPECT_EQ(fresh, expected);
  EXPECT_EQ(fresh.type, 0);
  EXPECT_EQ(fresh.days_interval, 1);
  EXPECT_EQ(fresh.weeks_interval, 1);
}

// A 1440-minute window reopens at 08:00 just as the previous one closes, so all 2880 steps are
// active, and with a one-minute interval each of them pulses.
TEST(EventWindowTest, FullDayWindowIsActiveAtEveryMinute) {
  const EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 8, 0), 1440, 1);
  EventRunState state;
  const Trace t = Drive(s, state, At(2024, 3, 10, 8, 0), 2 * 1440);
  EXPECT_EQ(t.active, Range(0, 2 * 1440 - 1));
  EXPECT_EQ(t.pulsed, t.active);
}

TEST(EventWindowTest, WindowRunsPastMidnightButNotBeforeFirstStart) {
  const EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 23, 30), 60, 1);
  EventRunState state;
  // On the begin date the tail after midnight lies before FirstStart.
  EXPECT_THAT(Drive(s, state, At(2024, 3, 10, 0, 0), 60).active, IsEmpty());
  // The state continues from the first call: the window opened at 23:30 on the 11th keeps going
  // after midnight into the 12th.
  const Trace t = Drive(s, state, At(2024, 3, 11, 23, 0), 120);
  EXPECT_EQ(t.active, Range(30, 89));  // 23:30 .. 00:29
  EXPECT_EQ(t.pulsed, t.active);
}

TEST(EventWindowTest, UseEndDateEndsWithTheWindowOpeningOnTheEndDate) {
  EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 23, 30), 60, 1);
  s.end_date = At(2024, 3, 12);
  s.flags |= kEventUseEndDate;
  EventRunState state;
  // With the end date 12 March, the window that opens on it still runs past midnight into the
  // 13th, but the 13th's own window never opens.
  EXPECT_EQ(Drive(s, state, At(2024, 3, 12, 23, 0), 120).active, Range(30, 89));
  EXPECT_THAT(Drive(s, state, At(2024, 3, 13, 23, 0), 120).active, IsEmpty());
}

TEST(EventDailyTest, FirstPulseIgnoresTheDayIntervalThenEveryOtherDay) {
  EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 10, 0), 60, 60);
  s.days_interval = 2;
  EventRunState state;  // the service starts on 2024-03-11, an odd day count
  // Steps are days at 10:00 from the 11th. Step 0 pulses even though the 11th is only one day
  // after the begin date, because pulsed_once is still false. After that only the 12th, 14th and
  // 16th (2, 4 and 6 days after the 10th) pulse, and the days between are not even active.
  const Trace t = Drive(s, state, At(2024, 3, 11, 10, 0), 6, 1440);
  EXPECT_THAT(t.pulsed, ElementsAre(0, 1, 3, 5));
  EXPECT_EQ(t.active, t.pulsed);
}

TEST(EventDailyTest, PulseGridCountsFromFirstStartAcrossDays) {
  const EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 10, 0), 60, 7);
  EventRunState state;
  // Within the first 60-minute window, the 7-minute grid from 10:00 gives minutes 0 to 56.
  EXPECT_EQ(Drive(s, state, At(2024, 3, 10, 10, 0), 60).pulsed, Range(0, 56, 7));
  // 1440 = 7 * 205 + 5: the next day's grid is shifted.
  EXPECT_EQ(Drive(s, state, At(2024, 3, 11, 10, 0), 60).pulsed, Range(2, 58, 7));
}

TEST(EventPulseIntervalTest, TicksMayComeTenSecondsEarlyAndSpansRoundToTheMinute) {
  // With a 2-minute interval from 10:00, the grid minutes are 10:00, 10:02, 10:04 and so on.
  const EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 10, 0), 60, 2);
  struct Case {
    OleDate last_pulse;
    OleDate now;
    bool active;
    bool pulsing;
  };
  // The first two rows bound the early tick. From 10:00:10 to 10:02:00 is 110 seconds, enough for
  // a 120-second interval with ten seconds to spare. From 10:00:11 it is 109 seconds, which is not
  // enough, though the minute is still active. The last two rows bound rounding: 10:01:59.500
  // rounds to 10:02, which is on the grid, and .499 rounds to 10:01, which is off it.
  const Case cases[] = {
      {At(2024, 3, 10, 10, 0, 10), At(2024, 3, 10, 10, 2), true, true},
      {At(2024, 3, 10, 10, 0, 11), At(2024, 3, 10, 10, 2), true, false},
      // Half a second before 10:02 already counts as minute 2 of the grid.
      {At(2024, 3, 10, 9, 0), At(2024, 3, 10, 10, 1, 59, 500), true, true},
      {At(2024, 3, 10, 9, 0), At(2024, 3, 10, 10, 1, 59, 499), false, false},
  };
  for (const Case& c : cases) {
    EventRunState state;
    // pulsed_once = true puts every case past the first pulse, so the time since last_pulse is
    // what decides.
    state.pulsed_once = true;
    state.last_pulse = c.last_pulse;
    EvaluateSchedule(s, state, c.now, FakeProbe());
    EXPECT_EQ(state.is_active, c.active) << c.now.value();
    EXPECT_EQ(state.is_pulsing, c.pulsing) << c.now.value();
    // last_pulse moves to now only when the cycle pulses.
    EXPECT_EQ(state.last_pulse.value(), (c.pulsing ? c.now : c.last_pulse).value());
  }
}

TEST(EventOneTimeTest, PulsesOnceOnItsDateAndNeverAfter) {
  const EventSchedule s = Schedule(kEventOneTime, At(2024, 3, 10, 10, 0), 60, 5);
  EventRunState state;
  // From 09:00, step 60 is 10:00. The later 5-minute grid minutes of that window neither pulse nor
  // count as active.
  const Trace day = Drive(s, state, At(2024, 3, 10, 9, 0), 180);
  EXPECT_THAT(day.pulsed, ElementsAre(60));
  EXPECT_EQ(day.active, day.pulsed);
  // Even after a restart (a fresh state), the date has passed.
  EventRunState restarted;
  // Three days of minutes starting the next day give nothing, even though this state's pulsed_once
  // is false.
  EXPECT_THAT(Drive(s, restarted, At(2024, 3, 11, 0, 0), 3 * 1440).active, IsEmpty());
}

TEST(EventWeeklyTest, WeeksAreSevenDayBlocksFromTheBeginDate) {
  // 2024-01-03 is a Wednesday: weeks run Wednesday to Tuesday.
  EventSchedule s = Schedule(kEventWeekly, At(2024, 1, 3, 9, 0), 1, 1);
  s.weeks_interval = 2;
  // All seven day bits are set. Below, 0x02 is Monday and 0x41 is Saturday plus Sunday, so bit 0
  // is Sunday and bit 6 is Saturday.
  s.days_of_the_week = 0x7F;
  EventRunState state;
  const Trace every_day = Drive(s, state, At(2024, 1, 3, 9, 0), 28, 1440);
  // Steps are days at 09:00 from the 3rd. The first 7-day block (3rd to 9th) is on, the second
  // (10th to 16th) is skipped because weeks_interval is 2, and the third (17th to 23rd) is on.
  EXPECT_EQ(every_day.active, Concat(Range(0, 6), Range(14, 20)));
  EXPECT_EQ(every_day.pulsed, every_day.active);

  s.days_of_the_week = 0x02;  // Monday only
  EventRunState mondays;
  // Step 5 is 8 January and step 19 is the 22nd; the 15th falls in the skipped block.
  EXPECT_THAT(Drive(s, mondays, At(2024, 1, 3, 9, 0), 28, 1440).pulsed,
              ElementsAre(5, 19));  // 8 and 22 January, not the 15th
  s.days_of_the_week = 0x41;        // Saturday and Sunday
  EventRunState weekend;
  // Steps 3 and 4 are Saturday 6 and Sunday 7 January; steps 17 and 18 are the 20th and 21st.
  EXPECT_THAT(Drive(s, weekend, At(2024, 1, 3, 9, 0), 28, 1440).pulsed, ElementsAre(3, 4, 17, 18));
}

TEST(EventMonthlyTest, DayThirtyOneOnlyInLongMonths) {
  EventSchedule s = Schedule(kEventMonthlyDate, At(2024, 1, 1, 12, 0), 1, 1);
  // Bit n stands for day n + 1, so 1 << 30 selects the 31st; 0xFFF selects all twelve months.
  s.days = 1 << 30;
  s.months = 0xFFF;
  EventRunState state;
  const OleDate from = At(2024, 1, 1, 12, 0);
  std::vector<int> months;
  // 2024 has 366 days, so one step per day at noon from 1 January covers the whole year; each
  // pulsing step is converted back to its month.
  for (int day : Drive(s, state, from, 366, 1440).pulsed) {
    months.push_back(Plus(from, day * 1440.0).ToLocal()->month);
  }
  EXPECT_THAT(months, ElementsAre(1, 3, 5, 7, 8, 10, 12));

  s.months = 0x800;  // December only
  EventRunState december;
  // With only months bit 11 set, the single pulse is step 365, which is 31 December.
  EXPECT_THAT(Drive(s, december, from, 366, 1440).pulsed, ElementsAre(365));
}

TEST(EventMonthlyTest, TheHoursAfterMidnightBelongToTheNewDay) {
  EventSchedule s = Schedule(kEventMonthlyDate, At(2024, 1, 1, 23, 30), 60, 1);
  s.days = 0x1;  // the 1st
  s.months = 0xFFF;
  EventRunState state;
  // From 31 January 23:00 to 2 February 01:00.
  const Trace t = Drive(s, state, At(2024, 1, 31, 23, 0), 26 * 60);
  // From 31 January 23:00, steps 30 to 59 (the 31st from 23:30) are off because the 31st is not
  // selected. Steps 60 to 89 are 1 February 00:00 to 00:29: they are the tail of a window opened
  // the day before, but they count because now is on the 1st. Steps 1470 to 1499 are 1 February
  // 23:30 to 23:59, and the tail on 2 February is off.
  EXPECT_EQ(t.active, Concat(Range(60, 89), Range(1470, 1499)));
}

TEST(EventDisabledTest, TimeEventsAreActiveAndPulsingEveryCycleWithoutAMessage) {
  // This time is before the first start, so only the missing enable bit explains the answers.
  const OleDate before_first_start = At(2024, 3, 9, 3, 17);
  // Startup (type 6) is left out; its disabled case is tested in
  // DisabledAtTheFirstCycleItNeverPulsesInThatRun.
  for (int16_t type : {1, 2, 3, 4, 5, 7}) {
    EventSchedule s = Schedule(type, At(2024, 3, 10, 10, 0), 60, 5);
    // kEventLogHistory alone: kEventEnabled is cleared while another bit stays set.
    s.flags = kEventLogHistory;
    s.presence_file_name = "/nonexistent/*";
    EventRunState state;
    FakeProbe probe;
    EXPECT_THAT(EvaluateSchedule(s, state, before_first_start, probe), IsEmpty());
    EXPECT_TRUE(state.is_active) << type;
    EXPECT_TRUE(state.is_pulsing) << type;
    // A disabled pulse does not count as the first pulse, yet last_pulse and last_evaluated both
    // take now.
    EXPECT_FALSE(state.pulsed_once) << type;
    EXPECT_EQ(state.last_pulse.value(), before_first_start.value());
    EXPECT_EQ(state.last_evaluated.value(), before_first_start.value());
    // File presence (type 7) is included: a disabled event never asks the probe, so the
    // unreachable pattern has no effect.
    EXPECT_EQ(probe.calls, 0);
  }
}

TEST(EventStartupTest, PulsesInTheFirstCycleOnly) {
  EventSchedule s;
  s.type = kEventStartup;
  s.flags = kEventEnabled;
  EventRunState state;
  const OleDate start = At(2024, 3, 10, 4, 12);
  // The first cycle pulses and logs one status line.
  EXPECT_THAT(EvaluateSchedule(s, state, start, FakeProbe()),
              ElementsAre(EventLogLine{kLogStatus, "Event Pulsed"}));
  EXPECT_TRUE(state.is_active && state.is_pulsing);
  EXPECT_EQ(state.last_pulse.value(), start.value());
  // Plus takes minutes, so this is one minute later: pulsed_once is now set and the startup event
  // stays quiet.
  EXPECT_THAT(EvaluateSchedule(s, state, Plus(start, 1), FakeProbe()), IsEmpty());
  EXPECT_FALSE(state.is_active || state.is_pulsing);
}

TEST(EventStartupTest, DisabledAtTheFirstCycleItNeverPulsesInThatRun) {
  EventSchedule s;
  s.type = kEventStartup;
  EventRunState state;
  const OleDate start = At(2024, 3, 10, 4, 12);
  // Disabled at the first cycle: nothing is logged and the event is not active, yet pulsed_once is
  // set. That is what keeps the later enabled cycle from pulsing.
  EXPECT_THAT(EvaluateSchedule(s, state, start, FakeProbe()), IsEmpty());
  EXPECT_FALSE(state.is_active || state.is_pulsing);
  EXPECT_TRUE(state.pulsed_once);
  s.flags = kEventEnabled;
  EXPECT_THAT(EvaluateSchedule(s, state, Plus(start, 1), FakeProbe()), IsEmpty());
  EXPECT_FALSE(state.is_active || state.is_pulsing);
}

TEST(EventEvaluationTest, UnformableDatesAndZeroIntervalsMeanNotActive) {
  // 10:00 on the 12th lies on the grid of the base schedule, so without a change every case would
  // be active.
  const OleDate now = At(2024, 3, 12, 10, 0);
  struct Case {
    const char* what;
    std::function<void(EventSchedule&, EventRunState&)> change;
  };
  const Case cases[] = {
      {"type 5", [](EventSchedule& s, EventRunState&) { s.type = kEventInert; }},
      {"unknown type", [](EventSchedule& s, EventRunState&) { s.type = 42; }},
      {"invalid begin date",
       [](EventSchedule& s, EventRunState&) { s.begin_date = OleDate::Invalid(); }},
      {"null start time", [](EventSchedule& s, EventRunState&) { s.start_time = OleDate::Null(); }},
      {"invalid end date",
       [](EventSchedule& s, EventRunState&) {
         s.flags |= kEventUseEndDate;
         s.end_date = OleDate::Invalid();
       }},
      {"pulse interval 0", [](EventSchedule& s, EventRunState&) { s.minute_pulse_interval = 0; }},
      {"days interval 0",
       [](EventSchedule& s, EventRunState& st) {
         s.days_interval = 0;
         // pulsed_once is set so that the first-pulse exemption from the day interval cannot
         // apply.
         st.pulsed_once = true;
       }},
      {"weeks interval 0",
       [](EventSchedule& s, EventRunState&) {
         s.type = kEventWeekly;
         s.days_of_the_week = 0x7F;
         s.weeks_interval = 0;
       }},
  };
  for (const Case& c : cases) {
    EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 10, 0), 60, 1);
    EventRunState state;
    c.change(s, state);
    // None of these produce a message: an unusable schedule is simply not active.
    EXPECT_THAT(EvaluateSchedule(s, state, now, FakeProbe()), IsEmpty()) << c.what;
    EXPECT_FALSE(state.is_active) << c.what;
  }
  // A `now` that is not a valid date is never inside a window either.
  EventRunState state;
  // A full-day window with a one-minute interval covers every valid time, so only the invalid now
  // keeps it inactive.
  const EventSchedule s = Schedule(kEventDaily, At(2024, 3, 10, 10, 0), 1440, 1);
  EvaluateSchedule(s, state, OleDate::Invalid(), FakeProbe());
  EXPECT_FALSE(state.is_active);
}

// File-presence events over real files. The clock of these tests is the real one; `now` is the
// local time of an instant at noon.
class EventFilePresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Noon of 15 June as a real time point; file times and the evaluated times are both measured
    // from it.
    base_ = *At(2024, 6, 15, 12, 0).ToTimePoint();
    // A full-day window from midnight with a 5-minute interval, so from noon every fifth step is a
    // grid minute.
    schedule_ = Schedule(kEventFilePresence, At(2024, 6, 15, 0, 0), 1440, 5);
    schedule_.presence_file_name = dir_.File("*.flag");
  }

  // Writes a file whose last write lies `minutes` after noon.
  void WriteFlag(const std::string& name, double minutes) {
    const std::string path = dir_.File(name);
    ASSERT_TRUE(testing::WriteFile(path, "ready"));
    // Converts the fractional minutes into the clock's duration, then splits the nanoseconds since
    // the epoch into seconds and remainder for both the access and modification times. Every time
    // used here is after the epoch, so the remainder is never negative.
    const auto at = base_ + std::chrono::duration_cast<TimePoint::duration>(
                                std::chrono::duration<double, std::ratio<60>>(minutes));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns.count() / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns.count() % 1000000000;
    // An ASSERT_* failure in a void helper returns only from WriteFlag; the calling test carries
    // on with whatever file exists.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  Trace DriveFromNoon(int minutes) {
    // Steps one minute apart from noon, through the real probe, reusing state_.
    return Drive(schedule_, state_, OleDate::FromTimePoint(base_), minutes, 1, probe_);
  }

  testing::TempDir dir_;
  RealClock clock_;
  LocalFileProbe probe_{clock_};
  TimePoint base_;
  EventSchedule schedule_;
  EventRunState state_;
};

TEST_F(EventFilePresenceTest, NoMatchingFileIsNotActive) {
  // other.txt does not match *.flag, so nothing is found and no step is even active, although the
  // file is old enough.
  WriteFlag("other.txt", -600);
  EXPECT_THAT(DriveFromNoon(31).active, IsEmpty());
}

TEST_F(EventFilePresenceTest, PulsesOnceTheFileIsOldEnoughThenEveryInterval) {
  struct Case {
    int32_t unmod_minutes;
    double written;  // minutes after noon
    std::vector<int> pulsed;
  };
  // Active stays at every fifth step in each row; the file's age only gates pulsing. In row one
  // the file is written at 12:06:40 with no minimum age, so the 12:05 step sees a file from the
  // future and the first pulse is at 12:10. Row two needs ten unmodified minutes: at 12:15 the age
  // is 8:20, at 12:20 it is 13:20, so pulsing starts at step 20. In the last row the file is just
  // over 60 minutes old at step 0, which pulses.
  const Case cases[] = {
      {0, 6.0 + 40.0 / 60, Range(10, 30, 5)},
      {10, 6.0 + 40.0 / 60, Range(20, 30, 5)},
      {0, 24 * 60, {}},  // written tomorrow: never old enough
      {-1, -1e6, {}},    // 4294967295 minutes, longer than any file has existed
      {60, -60, Range(0, 30, 5)},
  };
  for (const Case& c : cases) {
    schedule_.file_unmod_duration = c.unmod_minutes;
    // Each row starts from a fresh run state and rewrites ready.flag, replacing the previous row's
    // file time.
    state_ = EventRunState();
    WriteFlag("ready.flag", c.written);
    const Trace t = DriveFromNoon(31);
    EXPECT_EQ(t.active, Range(0, 30, 5)) << c.unmod_minutes << " " << c.written;
    EXPECT_EQ(t.pulsed, c.pulsed) << c.unmod_minutes << " " << c.written;
  }
}

TEST_F(EventFilePresenceTest, SeveralMatchesPulseOncePerCycle) {
  WriteFlag("a.flag", -30);
  WriteFlag("b.flag", -20);
  WriteFlag("c.flag", 60);
  // Two old files and one from the future: each grid step finds matches but pulses only once.
  const Trace t = DriveFromNoon(11);  // Drive checks a single message per pulse
  EXPECT_THAT(t.pulsed, ElementsAre(0, 5, 10));
}

TEST(EventFilePresenceErrorTest, AnUnreadableFileTimeIsLoggedAndEndsTheCycle) {
  EventSchedule s = Schedule(kEventFilePresence, At(2024, 6, 15, 0, 0), 1440, 5);
  s.presence_file_name = "/data/*.flag";
  const OleDate now = At(2024, 6, 15, 12, 0);
  const EventLogLine pulsed{kLogStatus, "Event Pulsed"};
  const EventLogLine denied{kLogError,
                            "Event : Error Getting File Time : The file could not be accessed."};

  FakeProbe first_fails;
  first_fails.error = FileErrorCause::kAccessDenied;
  EventRunState state;
  // No match, then access denied: the error is logged at kLogError with the cause's text, the
  // minute stays active, and nothing pulses.
  EXPECT_THAT(EvaluateSchedule(s, state, now, first_fails), ElementsAre(denied));
  EXPECT_TRUE(state.is_active);
  EXPECT_FALSE(state.is_pulsing);

  FakeProbe second_fails = first_fails;
  second_fails.times = {At(2024, 6, 15, 11, 0)};
  state = EventRunState();
  // A match an hour old comes before the error, so the pulse is logged first, then the error line,
  // and the pulse stands.
  EXPECT_THAT(EvaluateSchedule(s, state, now, second_fails), ElementsAre(pulsed, denied));
  EXPECT_TRUE(state.is_active && state.is_pulsing);

  FakeProbe unknown;
  unknown.error = FileErrorCause::kNone;
  // kNone as the returned cause still counts as a failure and is logged with the generic text;
  // state carries over from the previous case.
  EXPECT_THAT(EvaluateSchedule(s, state, now, unknown),
              ElementsAre(EventLogLine{
                  kLogError, "Event : Error Getting File Time : Unknown error occured."}));
}

TEST(EventValidationTest, ReportsTheFirstFailingCheck) {
  // Daily, 60-minute window, 60-minute interval: the base case passes.
  EventSchedule valid = Schedule(kEventDaily, At(2024, 3, 10, 10, 0), 60, 60);
  struct Case {
    const char* message;  // nullptr: valid
    std::function<void(EventSchedule&)> change;
  };
  const Case cases[] = {
      {nullptr, [](EventSchedule&) {}},
      {"Invalid Event Type specified!", [](EventSchedule& s) { s.type = 0; }},
      {"Invalid Event Type specified!",
       [](EventSchedule& s) {
         // Type 8 is reported before the bad duration: checks run in order and stop at the first
         // failure.
         s.type = 8;
         s.minute_active_duration = 0;
       }},
      {"Invalid Event Type specified!", [](EventSchedule& s) { s.type = -1; }},
      // A startup event checks nothing else.
      {nullptr,
       [](EventSchedule& s) {
         s.type = kEventStartup;
         s.minute_active_duration = 0;
         s.begin_date = OleDate::Invalid();
       }},
      {"Active Duration must be between 1 and 1440.",
       [](EventSchedule& s) {
         // The duration is checked before the interval.
         s.minute_active_duration = 0;
         s.minute_pulse_interval = 0;
       }},
      {"Active Duration must be between 1 and 1440.",
       [](EventSchedule& s) { s.minute_active_duration = 1441; }},
      {"Active Duration must be between 1 and 1440.",
       [](EventSchedule& s) { s.minute_active_duration = -5; }},
      {nullptr,
       [](EventSchedule& s) {
         // An interval equal to the duration passes, as 60 over 60 does in the base; 61 over 60
         // fails below.
         s.minute_active_duration = 1440;
         s.minute_pulse_interval = 1440;
       }},
      {"Pulse Interval must be > 0 and < Active Duration.",
       [](EventSchedule& s) {
         s.minute_pulse_interval = 0;
         // The pulse interval fails before the invalid begin date is reached.
         s.begin_date = OleDate::Invalid();
       }},
      {"Pulse Interval must be > 0 and < Active Duration.",
       [](EventSchedule& s) { s.minute_pulse_interval = 61; }},
      {"Pulse Interval must be > 0 and < Active Duration.",
       [](EventSchedule& s) { s.minute_pulse_interval = -1; }},
      {"Begin Date is invalid.",
       [](EventSchedule& s) {
         // The null begin date is reported before the invalid end date.
         s.begin_date = OleDate::Null();
         s.flags |= kEventUseEndDate;
         s.end_date = OleDate::Invalid();
       }},
      {"Begin Date is invalid.", [](EventSchedule& s) { s.start_time = OleDate::Invalid(); }},
      // The end date counts only with UseEndDate.
      {nullptr, [](EventSchedule& s) { s.end_date = OleDate::Invalid(); }},
      {"End Date is invalid.",
       [](EventSchedule& s) {
         s.flags |= kEventUseEndDate;
         s.end_date = OleDate::Invalid();
         // The end date is reported before the zero days interval.
         s.days_interval = 0;
       }},
      {"Begin Date must be before End Date.",
       [](EventSchedule& s) {
         s.flags |= kEventUseEndDate;
         // 9 March is before the 10 March begin date.
         s.end_date = At(2024, 3, 9);
       }},
      // Beginning and ending on the same day leaves one window.
      {nullptr,
       [](EventSchedule& s) {
         s.flags |= kEventUseEndDate;
         s.end_date = s.begin_date;
       }},
      {"Days Interval must be > 0.", [](EventSchedule& s) { s.days_interval = 0; }},
      {nullptr, [](EventSchedule& s) { s.days_interval = -3; }},
      {"Weeks Interval or Days of Week Value is invalid.",
       [](EventSchedule& s) {
         // A weekly event with a zero weeks interval fails. The next case fails too: the base
         // leaves days_of_the_week at its default.
         s.type = kEventWeekly;
         s.days_of_the_week = 0x7F;
         s.weeks_interval = 0;
       }},
      {"Weeks Interval or Days of Week Value is invalid.",
       [](EventSchedule& s) { s.type = kEventWeekly; }},
      {nullptr,
       [](EventSchedule& s) {
         s.type = kEventWeekly;
         // A single day bit is enough.
         s.days_of_the_week = 0x01;
       }},
      {"Days or Months value is invalid.",
       [](EventSchedule& s) {
         // A monthly event needs both a days value and a months value.
         s.type = kEventMonthlyDate;
         s.days = 0x1;
       }},
      {"Days or Months value is invalid.",
       [](EventSchedule& s) {
         s.type = kEventMonthlyDate;
         s.months = 0x1;
       }},
      {nullptr,
       [](EventSchedule& s) {
         s.type = kEventMonthlyDate;
         s.days = 0x1;
         s.months = 0x1;
       }},
      {"You must specify a Presence FileName for the Event.",
       [](EventSchedule& s) { s.type = kEventFilePresence; }},
      {nullptr,
       [](EventSchedule& s) {
         s.type = kEventFilePresence;
         s.presence_file_name = "/data/*.flag";
       }},
      {nullptr,
       [](EventSchedule& s) {
         // The days-interval check does not apply to a one-time event.
         s.type = kEventOneTime;
         s.days_interval = 0;
       }},
      {nullptr, [](EventSchedule& s) { s.type = kEventInert; }},
  };
  for (const Case& c : cases) {
    // Each case starts from the valid base.
    EventSchedule s = valid;
    c.change(s);
    const std::optional<std::string_view> error = ValidateSchedule(s);
    if (c.message == nullptr) {
      EXPECT_EQ(error, std::nullopt);
    } else {
      EXPECT_EQ(error, std::optional<std::string_view>(c.message));
    }
  }
}

TEST(EventSetterCheckTest, ChecksApplyWhereTheCurrentTypeUsesTheProperty) {
  using P = EventScheduleProperty;
  struct Case {
    int16_t type;
    P property;
    std::function<void(EventSchedule&)> put;
    const char* message;  // nullptr: accepted
  };
  // none stores nothing: for kPresenceFileName it leaves the base's empty name in place.
  const auto none = [](EventSchedule&) {};
  // The type setter checks only the range 1 to 7, so a file-presence type without a file name
  // passes. The flags setter runs the end-date checks whenever kEventUseEndDate is in the new
  // flags, with or without kEventEnabled. The active duration is checked for type 0 but not for
  // startup. Checks on days interval and months are skipped for a weekly event, and an invalid
  // start time is not refused here.
  const Case cases[] = {
      {kEventDaily, P::kType, [](EventSchedule& s) { s.type = 7; }, nullptr},
      {kEventDaily, P::kType, [](EventSchedule& s) { s.type = 0; }, "The Event Type is invalid."},
      {kEventDaily, P::kType, [](EventSchedule& s) { s.type = 8; }, "The Event Type is invalid."},
      {kEventDaily, P::kFlags,
       [](EventSchedule& s) {
         s.flags = kEventEnabled | kEventUseEndDate;
         s.end_date = At(2024, 3, 9);
       },
       "Begin Date must be before End Date."},
      {kEventDaily, P::kFlags,
       [](EventSchedule& s) {
         s.flags = kEventUseEndDate;
         s.end_date = OleDate::Invalid();
       },
       "End Date is invalid."},
      {kEventDaily, P::kFlags,
       [](EventSchedule& s) {
         s.flags = kEventEnabled;
         s.end_date = OleDate::Invalid();
       },
       nullptr},
      {kEventFilePresence, P::kPresenceFileName, none,
       "You must specify a Presence FileName for the Event."},
      {kEventDaily, P::kPresenceFileName, none, nullptr},
      {kEventDaily, P::kMinuteActiveDuration,
       [](EventSchedule& s) { s.minute_active_duration = 1441; },
       "Active Duration must be between 1 and 1440."},
      {0, P::kMinuteActiveDuration, [](EventSchedule& s) { s.minute_active_duration = 0; },
       "Active Duration must be between 1 and 1440."},
      {kEventStartup, P::kMinuteActiveDuration,
       [](EventSchedule& s) { s.minute_active_duration = 0; }, nullptr},
      {kEventDaily, P::kMinutePulseInterval, [](EventSchedule& s) { s.minute_pulse_interval = 60; },
       nullptr},
      {kEventDaily, P::kMinutePulseInterval, [](EventSchedule& s) { s.minute_pulse_interval = 61; },
       "Pulse Interval must be > 0 and < Active Duration."},
      {kEventStartup, P::kMinutePulseInterval,
       [](EventSchedule& s) { s.minute_pulse_interval = 0; }, nullptr},
      {kEventDaily, P::kDaysInterval, [](EventSchedule& s) { s.days_interval = -1; },
       "Days Interval must be > 0."},
      {kEventWeekly, P::kDaysInterval, [](EventSchedule& s) { s.days_interval = 0; }, nullptr},
      {kEventWeekly, P::kWeeksInterval, [](EventSchedule& s) { s.weeks_interval = 0; },
       "Weeks Interval Value is invalid."},
      {kEventDaily, P::kWeeksInterval, [](EventSchedule& s) { s.weeks_interval = 0; }, nullptr},
      {kEventWeekly, P::kDaysOfTheWeek, [](EventSchedule& s) { s.days_of_the_week = 0; },
       "Days of Week Value is invalid."},
      {kEventMonthlyDate, P::kDays, [](EventSchedule& s) { s.days = 0; }, "Days value is invalid."},
      {kEventMonthlyDate, P::kMonths, [](EventSchedule& s) { s.months = 0; },
       "Months value is invalid."},
      {kEventWeekly, P::kMonths, [](EventSchedule& s) { s.months = 0; }, nullptr},
      {kEventDaily, P::kStartTime, [](EventSchedule& s) { s.start_time = OleDate::Invalid(); },
       nullptr},
  };
  for (const Case& c : cases) {
    // Every type-specific field gets a passing value, so only the check tied to the named property
    // can fail.
    EventSchedule s = Schedule(c.type, At(2024, 3, 10, 10, 0), 60, 1);
    s.weeks_interval = 1;
    s.days_of_the_week = 0x7F;
    s.days = 0x1;
    s.months = 0x1;
    c.put(s);
    // The property argument selects which checks run against the whole updated schedule.
    const std::optional<std::string_view> error = CheckScheduleSetter(s, c.property);
    const auto expected = c.message ? std::optional<std::string_view>(c.message) : std::nullopt;
    EXPECT_EQ(error, expected) << "type " << c.type << " property " << static_cast<int>(c.property);
  }
}

}  // namespace
}  // namespace orvex
