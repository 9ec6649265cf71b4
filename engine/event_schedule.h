// The schedule of an event: its record, the checks its setters and Publish run, and the rule
// that decides once per engine cycle whether the event is active and whether it pulsed.
//
// DESIGN. Everything here is plain data and pure functions; the event object owns one
// EventSchedule and one EventRunState under its lock and calls in with that lock held.
// EvaluateSchedule returns the messages the event must log instead of logging them, so the
// object can send them after its own fashion (run time = EventRunState::last_evaluated).
//
// Date arithmetic works on local wall-clock milliseconds taken from the dates' calendar fields,
// not on the raw day counts: a day count before 1899-12-30 is not linear (its fraction counts
// forward from midnight), and whole milliseconds keep the minute boundaries exact. A date that
// is not valid never makes an event active; it is never an error during evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_probe.h"
#include "log/log_flags.h"
#include "platform/ole_date.h"
#include "store/store_records.h"

namespace orvex {

// Event type codes (EventSchedule::type). Code 5 is accepted but never active and never pulses.
enum EventTypeCode : int16_t {
  kEventOneTime = 1,
  kEventDaily = 2,
  kEventWeekly = 3,
  kEventMonthlyDate = 4,
  kEventInert = 5,
  kEventStartup = 6,
  kEventFilePresence = 7,
};

// EventSchedule::flags bits.
inline constexpr int32_t kEventEnabled = 0x1;
inline constexpr int32_t kEventUseEndDate = 0x2;
inline constexpr int32_t kEventTerminateJobsAtWindowEnd = 0x4;
inline constexpr int32_t kEventLogHistory = 0x8;

// What the rules below look at: the event's record (store_records.h, which the event object
// keeps as it is stored) and its Flags, which the object keeps with the fields every kind shares.
struct EventSchedule : EventScheduleRecord {
  int32_t flags = 0;

  bool operator==(const EventSchedule&) const = default;
};

// Hour and minute of `d` on 1899-12-30 (seconds dropped); a date that is not valid is returned
// unchanged.
OleDate TimeOfDayOnly(OleDate d);
// The date of `d` at 00:00; a date that is not valid is returned unchanged.
OleDate DateOnly(OleDate d);

// The schedule of a new event created at `creation_time`: the window opens at the creation
// time's hour and minute, and begins and ends on the creation date.
EventSchedule NewEventSchedule(OleDate creation_time);

// The first failing check of the schedule's validation (type, durations, dates, then what the
// type needs), as the message to report; nullopt when the schedule is valid. The event's name
// is checked by the object.
std::optional<std::string_view> ValidateSchedule(const EventSchedule& s);

// The schedule properties that have setters of their own; the values are the property masks
// that PropertyChanged carries for them.
enum class EventScheduleProperty : int32_t {
  kFlags = 0x4,
  kType = 0x8,
  kPresenceFileName = 0x10,
  kFileUnmodDuration = 0x20,
  kMinuteActiveDuration = 0x40,
  kMinutePulseInterval = 0x80,
  kStartTime = 0x100,
  kBeginDate = 0x200,
  kEndDate = 0x400,
  kDaysInterval = 0x800,
  kWeeksInterval = 0x1000,
  kDaysOfTheWeek = 0x2000,
  kDays = 0x4000,
  kMonths = 0x8000,
};

// The check a setter runs before storing: `updated` is the current schedule with the new value
// already put into `changed` (dates normalised with TimeOfDayOnly / DateOnly). Returns the
// message to report when the value must be refused, nullopt when it may be stored. Checks that
// depend on the type apply only where the current type uses the property. (Setting the type
// also clears EventRunState::pulsed_once; that is the caller's part.)
std::optional<std::string_view> CheckScheduleSetter(const EventSchedule& updated,
                                                    EventScheduleProperty changed);

// What the evaluations leave in an event between cycles.
struct EventRunState {
  OleDate last_evaluated;  // the `now` of the latest evaluation: run time of its messages
  OleDate last_pulse;      // starts as the zero date, 1899-12-30 00:00
  bool pulsed_once = false;
  bool is_active = false;   // this cycle only
  bool is_pulsing = false;  // this cycle only
};

struct EventLogLine {
  int32_t log_flags;
  std::string text;

  bool operator==(const EventLogLine&) const = default;
};

// Evaluates the event for the engine cycle of `now` (local time): clears and sets the cycle's
// answers in `state` and returns the messages the event must log, in order ("Event Pulsed";
// for a file-presence event also "Event : Error Getting File Time : <cause>"). File-presence
// events look for their files through `probe`; no other type touches it.
std::vector<EventLogLine> EvaluateSchedule(const EventSchedule& s, EventRunState& state,
                                           OleDate now, const FileProbe& probe);

}  // namespace orvex
