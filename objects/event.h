// Event: the trigger object (class OrvexSvc.OrvexEvent, interface IOrvexEvent).
//
// It holds its record (EventScheduleRecord, store_records.h), which with Flags is the schedule
// the engine's rules look at (EventSchedule, event_schedule.h), and the run-time state that the
// engine's evaluation leaves in it once per cycle, under the object's lock. Clients change the
// schedule through one setter per property (each with the check its property needs for the current
// type) or all at once through SetProps, which stores every value before it validates and keeps
// what it stored when the validation fails. The engine evaluates every published event one after
// the other at the start of each cycle (EvaluateEvent); queues and jobs then read is_active()
// and is_pulsing() for that cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/event_schedule.h"
#include "engine/file_probe.h"
#include "engine/scheduled.h"
#include "objects/scheduled_object.h"

namespace orvex {

class Event : public ScheduledObject, public ScheduledEvent {
 public:
  explicit Event(ObjectRuntime& runtime);

  static const ClassInfo& Class();

  // ScheduledEvent: one evaluation for the cycle of `now`; logs what it produced ("Event
  // Pulsed" with category Status, file-time errors with category Error) at run time `now`.
  void EvaluateEvent(OleDate now) override;

  // The answers of the latest evaluation.
  bool is_active() const;
  bool is_pulsing() const;
  // Whether a job running on this event is terminated when the event stops being active.
  bool terminates_jobs_at_window_end() const;

  // For tests and the store: the schedule as stored (Flags included).
  EventSchedule schedule() const;

  // StoredObject: the event record (StoredEvent); loading needs no fix-up.
  void SaveRecord(StoreWriter& out) const override;
  bool LoadRecord(StoreReader& in, double version) override;

  // Runs the generated stub of IOrvexEvent on the typed member functions below and the shared
  // ones of ScheduledObject.
  HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) override;

  // --- The typed member functions of IOrvexEvent's own members.
  HRESULT GetProps(int16_t* type, Bstr* name, Bstr* comment, int32_t* minute_active_duration,
                   int32_t* minute_pulse_interval, double* start_time, double* begin_date,
                   double* end_date, int32_t* flags, Bstr* presence_file_name,
                   int32_t* file_unmod_duration, int16_t* days_interval, int16_t* weeks_interval,
                   int16_t* days_of_the_week, int32_t* days, int16_t* months);
  HRESULT SetProps(int16_t type, const Bstr& name, const Bstr& comment,
                   int32_t minute_active_duration, int32_t minute_pulse_interval, double start_time,
                   double begin_date, double end_date, int32_t flags,
                   const Bstr& presence_file_name, int32_t file_unmod_duration,
                   int16_t days_interval, int16_t weeks_interval, int16_t days_of_the_week,
                   int32_t days, int16_t months);
  // The jobs and job queues that use this event, found as a client would: through this
  // server's service manager and enumerators, with the caller's rights.
  HRESULT GetUsageNames(Variant* names, Variant* object_types, int32_t* count);
  HRESULT get_Type(int16_t* value);
  HRESULT put_Type(int16_t value);
  HRESULT get_PresenceFileName(Bstr* value);
  HRESULT put_PresenceFileName(const Bstr& value);
  HRESULT get_FileUnmodDuration(int32_t* value);
  HRESULT put_FileUnmodDuration(int32_t value);
  HRESULT get_MinuteActiveDuration(int32_t* value);
  HRESULT put_MinuteActiveDuration(int32_t value);
  HRESULT get_MinutePulseInterval(int32_t* value);
  HRESULT put_MinutePulseInterval(int32_t value);
  HRESULT get_DaysInterval(int16_t* value);
  HRESULT put_DaysInterval(int16_t value);
  HRESULT get_WeeksInterval(int16_t* value);
  HRESULT put_WeeksInterval(int16_t value);
  HRESULT get_DaysOfTheWeek(int16_t* value);
  HRESULT put_DaysOfTheWeek(int16_t value);
  HRESULT get_Days(int32_t* value);
  HRESULT put_Days(int32_t value);
  HRESULT get_Months(int16_t* value);
  HRESULT put_Months(int16_t value);
  HRESULT get_StartTime(double* value);
  HRESULT put_StartTime(double value);
  HRESULT get_BeginDate(double* value);
  HRESULT put_BeginDate(double value);
  HRESULT get_EndDate(double* value);
  HRESULT put_EndDate(double value);

 protected:
  HRESULT Validate() override;
  void CopyKindFields(ScheduledObject& copy) const override;
  HRESULT FillRemoteCopy(const MemberCall& call, std::string_view* failure_text) const override;
  HRESULT CheckFlags(int32_t new_flags) override;
  OleDate RunTime() const override;

 private:
  // A property read: READ, then `read` on the schedule.
  HRESULT ReadSchedule(const std::function<void(const EventSchedule&)>& read) const;
  // A property put: WRITE, then the schedule changed by `change` put with PutScheduleProperty.
  // A put of one date of the schedule: refused as SetProps refuses it (`invalid_text`) when the
  // value is not a valid date; stored through `normalise` into `field` otherwise.
  HRESULT PutDate(double value, EventScheduleProperty property, std::string_view message,
                  std::string_view invalid_text, OleDate (*normalise)(OleDate),
                  OleDate EventSchedule::*field);
  HRESULT ChangeSchedule(EventScheduleProperty property, std::string_view message,
                         const std::function<void(EventSchedule&)>& change);
  // put_ of a schedule property: the check against the schedule with the new value, then the
  // change with the property's bit and message.
  HRESULT PutScheduleProperty(EventScheduleProperty property, const EventSchedule& updated,
                              std::string_view message);
  // The schedule with Flags (kept by ScheduledObject) filled in.
  EventSchedule ScheduleLocked() const REQUIRES(lock());

  EventScheduleRecord schedule_ GUARDED_BY(lock());  // with flags_, the schedule
  EventRunState run_state_ GUARDED_BY(lock());
  const LocalFileProbe probe_;
};

}  // namespace orvex
