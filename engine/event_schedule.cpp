#include "engine/event_schedule.h"

namespace orvex {
namespace {

constexpr int64_t kMsPerMinute = 60 * 1000;
constexpr int64_t kMsPerDay = 24 * 60 * kMsPerMinute;
constexpr int64_t kMinutesPerDay = 24 * 60;
// A pulse may come this much early: the engine's minute ticks do not fall on the same
// millisecond of every minute.
constexpr int64_t kPulseToleranceMs = 10 * 1000;
// Spans are counted in whole minutes after adding half a second.
constexpr int64_t kHalfSecondMs = 500;

constexpr std::string_view kEventPulsed = "Event Pulsed";
constexpr std::string_view kFileTimeError = "Event : Error Getting File Time : ";

int64_t WallClockMs(int64_t days_from_1970, int minute_of_day) {
  return days_from_1970 * kMsPerDay + minute_of_day * kMsPerMinute;
}

// A valid date as milliseconds of local wall-clock time since 1970-01-01 00:00.
std::optional<int64_t> LocalMs(OleDate d) {
  const std::optional<LocalDateTime> t = d.ToLocal();
  if (!t) return std::nullopt;
  return WallClockMs(DaysFromCivil(t->year, t->month, t->day), t->hour * 60 + t->minute) +
         t->second * 1000 + t->millisecond;
}

std::optional<int> MinuteOfDay(OleDate d) {
  const std::optional<LocalDateTime> t = d.ToLocal();
  if (!t) return std::nullopt;
  return t->hour * 60 + t->minute;
}

// The date of `date` at the hour and minute of `s.start_time`; nullopt when either is invalid.
std::optional<int64_t> DateAtStartTime(const EventSchedule& s, OleDate date) {
  const std::optional<LocalDateTime> day = date.ToLocal();
  const std::optional<int> start = MinuteOfDay(s.start_time);
  if (!day || !start) return std::nullopt;
  return WallClockMs(DaysFromCivil(day->year, day->month, day->day), *start);
}

// FirstStart: where the schedule, and the pulse grid, begin.
std::optional<int64_t> FirstStart(const EventSchedule& s) {
  return DateAtStartTime(s, s.begin_date);
}

// LastWindowEnd: the end of the active window that opens on the end date.
std::optional<int64_t> LastWindowEnd(const EventSchedule& s) {
  const std::optional<int64_t> opens = DateAtStartTime(s, s.end_date);
  if (!opens) return std::nullopt;
  return *opens + int64_t{s.minute_active_duration} * kMsPerMinute;
}

// The end-date checks, shared by validation and the Flags setter.
std::optional<std::string_view> CheckEndDate(const EventSchedule& s) {
  const std::optional<int64_t> window_end = LastWindowEnd(s);
  if (!window_end) return "End Date is invalid.";
  // A begin date that cannot be formed is validation's own failure, reported before this one.
  const std::optional<int64_t> first_start = FirstStart(s);
  if (first_start && *first_start > *window_end) return "Begin Date must be before End Date.";
  return std::nullopt;
}

bool IsKnownType(int16_t type) { return type >= kEventOneTime && type <= kEventFilePresence; }

// n divides `count`; an interval of 0 divides nothing. Negative intervals count like their
// magnitude.
bool IsMultiple(int64_t count, int64_t interval) { return interval != 0 && count % interval == 0; }

bool HasBit(int64_t bits, int bit) { return bit >= 0 && bit < 32 && ((bits >> bit) & 1) != 0; }

// One evaluation's working set: the schedule, the state it updates, `now` and the messages.
class Evaluation {
 public:
  Evaluation(const EventSchedule& s, EventRunState& state, OleDate now)
      : s_(s), state_(state), now_(now) {}

  std::vector<EventLogLine> Run(const FileProbe& probe);

 private:
  // The event pulses: active and pulsing, with the pulse remembered and announced.
  void Pulse() {
    state_.is_active = true;
    state_.is_pulsing = true;
    state_.pulsed_once = true;
    state_.last_pulse = now_;
    log_.push_back({kLogStatus, std::string(kEventPulsed)});
  }

  // At least one pulse interval (less the tolerance) has passed since the last pulse.
  bool IntervalElapsed() const {
    const std::optional<int64_t> last = LocalMs(state_.last_pulse);
    if (!last) return true;
    return now_ms_ >= *last + int64_t{s_.minute_pulse_interval} * kMsPerMinute - kPulseToleranceMs;
  }

  // Active on this day; pulses on the first pulse ever, else when the interval has passed.
  void ActiveDay() {
    state_.is_active = true;
    if (!state_.pulsed_once || IntervalElapsed()) Pulse();
  }

  bool InsideDailyWindow(const LocalDateTime& now) const;
  void EvaluateFilePresence(const FileProbe& probe);

  const EventSchedule& s_;
  EventRunState& state_;
  const OleDate now_;
  int64_t now_ms_ = 0;
  std::vector<EventLogLine> log_;
};

bool Evaluation::InsideDailyWindow(const LocalDateTime& now) const {
  const int64_t start = *MinuteOfDay(s_.start_time);  // valid: FirstStart was formed from it
  const int64_t t = now.hour * 60 + now.minute;
  const int64_t end = start + s_.minute_active_duration;
  // Before the start time of the day, only the tail of yesterday's window can hold `now`.
  return t >= start ? t < end : t < end - kMinutesPerDay;
}

void Evaluation::EvaluateFilePresence(const FileProbe& probe) {
  const int64_t min_age = static_cast<uint32_t>(s_.file_unmod_duration);
  const std::optional<FileErrorCause> error =
      probe.ForEachMatch(s_.presence_file_name, [this, min_age](const FileMatch& match) {
        state_.is_active = true;
        const std::optional<int64_t> written = LocalMs(match.last_write);
        if (!written) return;
        // Truncated toward zero; negative for a file written in the future, which never
        // qualifies since the required age is never negative. Once one match has pulsed,
        // LastPulse is now and the interval keeps the others of this cycle from pulsing again.
        const int64_t age = (now_ms_ - *written + kHalfSecondMs) / kMsPerMinute;
        if (age >= min_age && IntervalElapsed()) Pulse();
      });
  if (error) {
    state_.is_active = true;  // the error was about a matching entry
    log_.push_back({kLogError, std::string(kFileTimeError) + FileErrorCauseText(*error)});
  }
}

std::vector<EventLogLine> Evaluation::Run(const FileProbe& probe) {
  state_.last_evaluated = now_;
  state_.is_active = false;
  state_.is_pulsing = false;
  const bool enabled = (s_.flags & kEventEnabled) != 0;

  if (s_.type == kEventStartup) {
    // The first evaluation consumes the pulse, enabled or not.
    if (!state_.pulsed_once) {
      state_.pulsed_once = true;
      if (enabled) Pulse();
    }
    return std::move(log_);
  }
  if (!enabled) {
    // A disabled event holds nothing back, and says nothing.
    state_.is_active = true;
    state_.is_pulsing = true;
    state_.last_pulse = now_;
    return std::move(log_);
  }

  const std::optional<LocalDateTime> now = now_.ToLocal();
  const std::optional<int64_t> first_start = FirstStart(s_);
  if (!now || !first_start) return std::move(log_);
  now_ms_ = *LocalMs(now_);
  if (now_ms_ < *first_start) return std::move(log_);
  if ((s_.flags & kEventUseEndDate) != 0) {
    const std::optional<int64_t> window_end = LastWindowEnd(s_);
    if (!window_end || now_ms_ > *window_end) return std::move(log_);
  }
  if (!InsideDailyWindow(*now)) return std::move(log_);
  // The pulse grid runs from FirstStart, so an interval that does not divide a day shifts the
  // pulse minutes from one day to the next.
  const int64_t elapsed_ms = now_ms_ - *first_start;
  const int64_t elapsed_minutes = (elapsed_ms + kHalfSecondMs) / kMsPerMinute;
  if (!IsMultiple(elapsed_minutes, s_.minute_pulse_interval)) return std::move(log_);
  const int64_t elapsed_days = elapsed_ms / kMsPerDay;

  // Weekday, month and day come from `now`: the part of a window after midnight belongs to the
  // new day.
  switch (s_.type) {
    case kEventOneTime: {
      const std::optional<LocalDateTime> begin = s_.begin_date.ToLocal();
      if (!state_.pulsed_once && now->year == begin->year && now->month == begin->month &&
          now->day == begin->day) {
        Pulse();
      }
      break;
    }
    case kEventDaily:
      // The first pulse after the service starts ignores the day interval.
      if (!state_.pulsed_once) {
        Pulse();
      } else if (IsMultiple(elapsed_days, s_.days_interval)) {
        ActiveDay();
      }
      break;
    case kEventWeekly:
      // Weeks are 7-day blocks from FirstStart, so they begin on BeginDate's weekday.
      if (IsMultiple(elapsed_days / 7, s_.weeks_interval) &&
          HasBit(s_.days_of_the_week, now->day_of_week)) {
        ActiveDay();
      }
      break;
    case kEventMonthlyDate:
      if (HasBit(static_cast<uint16_t>(s_.months), now->month - 1) &&
          HasBit(static_cast<uint32_t>(s_.days), now->day - 1)) {
        ActiveDay();
      }
      break;
    case kEventFilePresence:
      EvaluateFilePresence(probe);
      break;
    default:  // type 5 and unknown codes: never active
      break;
  }
  return std::move(log_);
}

}  // namespace

OleDate TimeOfDayOnly(OleDate d) {
  const std::optional<LocalDateTime> t = d.ToLocal();
  if (!t) return d;
  return OleDate::FromLocal(LocalDateTime{.hour = t->hour, .minute = t->minute});
}

OleDate DateOnly(OleDate d) {
  const std::optional<LocalDateTime> t = d.ToLocal();
  if (!t) return d;
  return OleDate::FromLocal(LocalDateTime{.year = t->year, .month = t->month, .day = t->day});
}

EventSchedule NewEventSchedule(OleDate creation_time) {
  EventSchedule s;
  s.start_time = TimeOfDayOnly(creation_time);
  s.begin_date = DateOnly(creation_time);
  s.end_date = s.begin_date;
  return s;
}

std::optional<std::string_view> ValidateSchedule(const EventSchedule& s) {
  if (!IsKnownType(s.type)) return "Invalid Event Type specified!";
  if (s.type == kEventStartup) return std::nullopt;  // a startup event has no schedule
  const uint32_t active = static_cast<uint32_t>(s.minute_active_duration);
  if (active == 0 || active > kMinutesPerDay) return "Active Duration must be between 1 and 1440.";
  const uint32_t pulse = static_cast<uint32_t>(s.minute_pulse_interval);
  if (pulse == 0 || pulse > active) return "Pulse Interval must be > 0 and < Active Duration.";
  if (!FirstStart(s)) return "Begin Date is invalid.";
  if ((s.flags & kEventUseEndDate) != 0) {
    if (auto error = CheckEndDate(s)) return error;
  }
  switch (s.type) {
    case kEventDaily:
      if (s.days_interval == 0) return "Days Interval must be > 0.";
      break;
    case kEventWeekly:
      if (s.weeks_interval == 0 || s.days_of_the_week == 0) {
        return "Weeks Interval or Days of Week Value is invalid.";
      }
      break;
    case kEventMonthlyDate:
      if (s.days == 0 || s.months == 0) return "Days or Months value is invalid.";
      break;
    case kEventFilePresence:
      if (s.presence_file_name.empty()) {
        return "You must specify a Presence FileName for the Event.";
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<std::string_view> CheckScheduleSetter(const EventSchedule& updated,
                                                    EventScheduleProperty changed) {
  const EventSchedule& s = updated;
  switch (changed) {
    case EventScheduleProperty::kType:
      if (!IsKnownType(s.type)) return "The Event Type is invalid.";
      break;
    case EventScheduleProperty::kFlags:
      if ((s.flags & kEventUseEndDate) != 0) return CheckEndDate(s);
      break;
    case EventScheduleProperty::kPresenceFileName:
      if (s.type == kEventFilePresence && s.presence_file_name.empty()) {
        return "You must specify a Presence FileName for the Event.";
      }
      break;
    case EventScheduleProperty::kMinuteActiveDuration:
      if (s.type != kEventStartup &&
          (s.minute_active_duration < 1 || s.minute_active_duration > kMinutesPerDay)) {
        return "Active Duration must be between 1 and 1440.";
      }
      break;
    case EventScheduleProperty::kMinutePulseInterval:
      if (s.type != kEventStartup &&
          (s.minute_pulse_interval < 1 || s.minute_pulse_interval > s.minute_active_duration)) {
        return "Pulse Interval must be > 0 and < Active Duration.";
      }
      break;
    case EventScheduleProperty::kDaysInterval:
      if (s.type == kEventDaily && s.days_interval <= 0) return "Days Interval must be > 0.";
      break;
    case EventScheduleProperty::kWeeksInterval:
      if (s.type == kEventWeekly && s.weeks_interval <= 0)
        return "Weeks Interval Value is invalid.";
      break;
    case EventScheduleProperty::kDaysOfTheWeek:
      if (s.type == kEventWeekly && s.days_of_the_week == 0)
        return "Days of Week Value is invalid.";
      break;
    case EventScheduleProperty::kDays:
      if (s.type == kEventMonthlyDate && s.days == 0) return "Days value is invalid.";
      break;
    case EventScheduleProperty::kMonths:
      if (s.type == kEventMonthlyDate && s.months == 0) return "Months value is invalid.";
      break;
    case EventScheduleProperty::kFileUnmodDuration:
    case EventScheduleProperty::kStartTime:
    case EventScheduleProperty::kBeginDate:
    case EventScheduleProperty::kEndDate:
      break;
  }
  return std::nullopt;
}

std::vector<EventLogLine> EvaluateSchedule(const EventSchedule& s, EventRunState& state,
                                           OleDate now, const FileProbe& probe) {
  return Evaluation(s, state, now).Run(probe);
}

}  // namespace orvex
