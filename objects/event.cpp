/*
 * Implements the scheduled Event object: a ScheduledObject set up with kEventTraits, whose own
 * state is an EventSchedule plus run state and a probe, guarded by the object's lock. Getters go
 * through ReadSchedule, which checks read access and passes a copied schedule to a callback.
 * Setters copy the schedule, change one field and pass the copy to PutScheduleProperty, which
 * checks it with CheckScheduleSetter and commits it through CommitChange. SetProps stores every
 * field at once under the names lock and the object lock, then validates. GetUsageNames walks the
 * job and job queue enumerators through the service manager to find objects that name this event.
 */
#include "objects/event.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "log/log_flags.h"
#include "objects/attach.h"
#include "objects/object_lookup.h"
#include "objects/remote_server.h"
#include "objects/svc_mgr_internal.h"
#include "orvex_stubs.h"
#include "platform/text.h"

namespace orvex {
namespace {

// Settings and texts for the event kind, handed to ScheduledObject for the behaviour it shares
// across kinds.
const KindTraits kEventTraits{
    .kind = ObjectKind::kEvent,
    .secured_kind = SecuredKind::kEvent,
    .log_history_bit = kEventLogHistory,
    .empty_name_text = "Event Name is invalid.",
    .not_unique_text = "Event Name is not unique.",
    .clone_failed_text = "Unable to Clone Event.",
    .name_modified = "Name Modified.",
    .comment_modified = "Comment Modified.",
    .flags_modified = "Runtime Flags Modified.",
    .screen_pos_mask = 0x10000,
    .screen_x_modified = "",
    .screen_y_modified = "",
    .replay_checks_read = false,
    .replay_failed_hr = E_FAIL,
    .replay_failed_text = "Unable to retrieve Object Log events from ServerLog.",
};

// Passed to NotifyPropertyChanged by SetProps, which may change any property.
constexpr uint32_t kAllPropertiesChanged = 0xFFFF;

// How many names GetUsageNames asks an enumerator for at a time.
constexpr int32_t kUsageBatch = 100;

// Only wraps the raw double; callers check the result with valid().
OleDate DateArg(double value) { return OleDate(value); }

// Texts for date parameters that do not form a valid date, shared by the single setters and
// SetProps.
constexpr std::string_view kStartTimeInvalid = "StartTime parameter is not a valid time.";
constexpr std::string_view kBeginDateInvalid = "BeginDate parameter is not a valid date.";
constexpr std::string_view kEndDateInvalid = "EndDate parameter is not a valid date.";

}  // namespace

// Looked up once: every new object asks for it.
const ClassInfo& Event::Class() {
  // The language guarantees that a function-local static is initialised once, even when the first
  // calls run at the same time.
  static const ClassInfo& info = *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexEvent");
  return info;
}

// A new event starts with a schedule made from the runtime clock's current time, and its probe
// reads the same clock.
Event::Event(ObjectRuntime& runtime)
    : ScheduledObject(runtime, kEventTraits, Class(),
                      *OrvexTypeLibrary().FindInterface(Class().interface_name)),
      schedule_(NewEventSchedule(runtime.clock().NowOle())),
      probe_(runtime.clock()) {}

// Combines schedule_ with the object's flags, which are held apart from it. The caller must hold
// the lock.
EventSchedule Event::ScheduleLocked() const { return EventSchedule{schedule_, flags_}; }

EventSchedule Event::schedule() const {
  MutexLock hold(lock());
  return ScheduleLocked();
}

bool Event::is_active() const {
  MutexLock hold(lock());
  return run_state_.is_active;
}

bool Event::is_pulsing() const {
  MutexLock hold(lock());
  return run_state_.is_pulsing;
}

// True when the terminate-at-window-end bit is set in the object's flags.
bool Event::terminates_jobs_at_window_end() const {
  return (flags() & kEventTerminateJobsAtWindowEnd) != 0;
}

// The time of the last evaluation, as stored in the run state.
OleDate Event::RunTime() const {
  MutexLock hold(lock());
  return run_state_.last_evaluated;
}

// The schedule is evaluated and run_state_ updated under the lock, collecting log lines. The lines
// are logged only after the lock is released, so logging never runs while the object lock is held.
void Event::EvaluateEvent(OleDate now) {
  std::vector<EventLogLine> lines;
  {
    MutexLock hold(lock());
    lines = EvaluateSchedule(ScheduleLocked(), run_state_, now, probe_);
  }
  for (const EventLogLine& line : lines) LogMessage(line.log_flags, now, line.text);
}

// The common record is gathered before the object lock is taken; only the schedule is copied under
// that lock, and writing happens after it is released.
void Event::SaveRecord(StoreWriter& out) const {
  StoredEvent record;
  record.common = CommonRecord();
  {
    MutexLock hold(lock());
    record.schedule = schedule_;
  }
  WriteRecord(out, record);
}

// A failed read leaves the object unchanged. Otherwise the common fields are applied first, then
// the schedule is moved in under the lock.
bool Event::LoadRecord(StoreReader& in, double version) {
  StoredEvent record;
  if (!ReadRecord(in, version, &record)) return false;
  ApplyCommonRecord(record.common);
  MutexLock hold(lock());
  schedule_ = std::move(record.schedule);
  return true;
}

// Checks in this order: a name exists, the name is unique among events other than this one
// (matched by id), and then the schedule itself. The first failure sets the error and returns
// E_INVALIDARG.
HRESULT Event::Validate() {
  const std::string own_name = name();
  if (own_name.empty()) return Fail(E_INVALIDARG, "Event Name must be specified!");
  if (!runtime().catalogue().IsNameUnique(own_name, KindCode(ObjectKind::kEvent), id())) {
    return Fail(E_INVALIDARG, std::string(kEventTraits.not_unique_text));
  }
  if (auto failure = ValidateSchedule(schedule())) return Fail(E_INVALIDARG, std::string(*failure));
  return S_OK;
}

// Checks a flags change against a copy of the schedule and stores nothing.
HRESULT Event::CheckFlags(int32_t new_flags) {
  EventSchedule updated = schedule();
  updated.flags = new_flags;
  if (auto failure = CheckScheduleSetter(updated, EventScheduleProperty::kFlags)) {
    return Fail(E_INVALIDARG, std::string(*failure));
  }
  return S_OK;
}

// The copy must be an Event. PairMutexLock holds both objects' locks while the schedule is copied.
void Event::CopyKindFields(ScheduledObject& copy) const {
  auto& event = static_cast<Event&>(copy);
  PairMutexLock hold(lock(), event.lock());
  event.schedule_ = schedule_;
}

// Sends the whole schedule, with the name and comment, to the remote copy in one SetProps call,
// using the parameter order SetProps takes.
HRESULT Event::FillRemoteCopy(const MemberCall& call, std::string_view*) const {
  const EventSchedule s = schedule();
  return call(
      "SetProps", MemberKind::kMethod,
      {Variant::FromI2(s.type), Variant::FromBstr(Bstr(name())), Variant::FromBstr(Bstr(comment())),
       Variant::FromI4(s.minute_active_duration), Variant::FromI4(s.minute_pulse_interval),
       Variant::FromDate(s.start_time.value()), Variant::FromDate(s.begin_date.value()),
       Variant::FromDate(s.end_date.value()), Variant::FromI4(s.flags),
       Variant::FromBstr(Bstr(s.presence_file_name)), Variant::FromI4(s.file_unmod_duration),
       Variant::FromI2(s.days_interval), Variant::FromI2(s.weeks_interval),
       Variant::FromI2(s.days_of_the_week), Variant::FromI4(s.days), Variant::FromI2(s.months)});
}

// Checks only the one property being set. On success the lambda given to CommitChange stores the
// new schedule with the lock held. Changing the type also clears pulsed_once, so the new type
// starts as if it had never pulsed.
HRESULT Event::PutScheduleProperty(EventScheduleProperty property, const EventSchedule& updated,
                                   std::string_view message) {
  if (auto failure = CheckScheduleSetter(updated, property)) {
    return Fail(E_INVALIDARG, std::string(*failure));
  }
  return CommitChange(static_cast<uint32_t>(property), message, [&]() REQUIRES(lock()) {
    if (property == EventScheduleProperty::kType) run_state_.pulsed_once = false;
    schedule_ = updated;
  });
}

HRESULT Event::InvokeMember(const MemberInfo& member, InvokeArgs& args) {
  return InvokeIOrvexEvent(*this, member, args);
}

// Read access is checked before the schedule is copied; the callback only ever sees a copy.
HRESULT Event::ReadSchedule(const std::function<void(const EventSchedule&)>& read) const {
  RETURN_IF_FAILED(CheckRead());
  read(schedule());
  return S_OK;
}

// Write access is checked first, and the change works on a copy, so a rejected value leaves the
// stored schedule untouched.
HRESULT Event::ChangeSchedule(EventScheduleProperty property, std::string_view message,
                              const std::function<void(EventSchedule&)>& change) {
  RETURN_IF_FAILED(CheckWrite());
  EventSchedule s = schedule();
  change(s);
  return PutScheduleProperty(property, s, message);
}

// field points to the OleDate member to set, and normalise keeps the part that member uses, such
// as only the time of day for StartTime.
HRESULT Event::PutDate(double value, EventScheduleProperty property, std::string_view message,
                       std::string_view invalid_text, OleDate (*normalise)(OleDate),
                       OleDate EventSchedule::*field) {
  RETURN_IF_FAILED(CheckWrite());
  // The refusal SetProps gives the same value: NaN, infinities and dates outside the years the
  // calendar covers never reach the schedule.
  const OleDate date = DateArg(value);
  if (!date.valid()) return Fail(E_INVALIDARG, std::string(invalid_text));
  EventSchedule s = schedule();
  s.*field = normalise(date);
  return PutScheduleProperty(property, s, message);
}

HRESULT Event::get_PresenceFileName(Bstr* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = Bstr(s.presence_file_name); });
}

// Unlike the setters that use ChangeSchedule, this one checks the text length of the new value
// before PutScheduleProperty.
HRESULT Event::put_PresenceFileName(const Bstr& value) {
  RETURN_IF_FAILED(CheckWrite());
  EventSchedule s = schedule();
  s.presence_file_name = value.str();
  if (HRESULT hr = CheckTextLength(s.presence_file_name, "The presence file name"); Failed(hr)) {
    return hr;
  }
  return PutScheduleProperty(EventScheduleProperty::kPresenceFileName, s,
                             "Presence Filename Modified.");
}

HRESULT Event::get_Type(int16_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.type; });
}

// PutScheduleProperty also clears pulsed_once for a type change.
HRESULT Event::put_Type(int16_t value) {
  return ChangeSchedule(EventScheduleProperty::kType, "Event Type Modified.",
                        [value](EventSchedule& s) { s.type = value; });
}

HRESULT Event::get_FileUnmodDuration(int32_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.file_unmod_duration; });
}

HRESULT Event::put_FileUnmodDuration(int32_t value) {
  return ChangeSchedule(EventScheduleProperty::kFileUnmodDuration, "File Unmod Duration Modified.",
                        [value](EventSchedule& s) { s.file_unmod_duration = value; });
}

HRESULT Event::get_MinuteActiveDuration(int32_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.minute_active_duration; });
}

HRESULT Event::put_MinuteActiveDuration(int32_t value) {
  return ChangeSchedule(EventScheduleProperty::kMinuteActiveDuration,
                        "Minute Active Duration Modified.",
                        [value](EventSchedule& s) { s.minute_active_duration = value; });
}

HRESULT Event::get_MinutePulseInterval(int32_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.minute_pulse_interval; });
}

HRESULT Event::put_MinutePulseInterval(int32_t value) {
  return ChangeSchedule(EventScheduleProperty::kMinutePulseInterval,
                        "Minute Pulse Interval Modified.",
                        [value](EventSchedule& s) { s.minute_pulse_interval = value; });
}

HRESULT Event::get_DaysInterval(int16_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.days_interval; });
}

HRESULT Event::put_DaysInterval(int16_t value) {
  return ChangeSchedule(EventScheduleProperty::kDaysInterval, "Days Interval Modified.",
                        [value](EventSchedule& s) { s.days_interval = value; });
}

HRESULT Event::get_WeeksInterval(int16_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.weeks_interval; });
}

HRESULT Event::put_WeeksInterval(int16_t value) {
  return ChangeSchedule(EventScheduleProperty::kWeeksInterval, "Weeks Interval Modified.",
                        [value](EventSchedule& s) { s.weeks_interval = value; });
}

HRESULT Event::get_DaysOfTheWeek(int16_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.days_of_the_week; });
}

HRESULT Event::put_DaysOfTheWeek(int16_t value) {
  return ChangeSchedule(EventScheduleProperty::kDaysOfTheWeek, "Days of Week Modified.",
                        [value](EventSchedule& s) { s.days_of_the_week = value; });
}

HRESULT Event::get_Days(int32_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.days; });
}

HRESULT Event::put_Days(int32_t value) {
  return ChangeSchedule(EventScheduleProperty::kDays, "Days Modified.",
                        [value](EventSchedule& s) { s.days = value; });
}

HRESULT Event::get_Months(int16_t* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.months; });
}

HRESULT Event::put_Months(int16_t value) {
  return ChangeSchedule(EventScheduleProperty::kMonths, "Months Modified.",
                        [value](EventSchedule& s) { s.months = value; });
}

HRESULT Event::get_StartTime(double* value) {
  // Returns the stored OleDate as its raw double.
  return ReadSchedule([value](const EventSchedule& s) { *value = s.start_time.value(); });
}

// Only the time of day of the given value is kept.
HRESULT Event::put_StartTime(double value) {
  return PutDate(value, EventScheduleProperty::kStartTime, "Start Time Modified.",
                 kStartTimeInvalid, TimeOfDayOnly, &EventSchedule::start_time);
}

HRESULT Event::get_BeginDate(double* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.begin_date.value(); });
}

// Only the date part is kept; put_EndDate does the same.
HRESULT Event::put_BeginDate(double value) {
  return PutDate(value, EventScheduleProperty::kBeginDate, "Begin Date Modified.",
                 kBeginDateInvalid, DateOnly, &EventSchedule::begin_date);
}

HRESULT Event::get_EndDate(double* value) {
  return ReadSchedule([value](const EventSchedule& s) { *value = s.end_date.value(); });
}

HRESULT Event::put_EndDate(double value) {
  return PutDate(value, EventScheduleProperty::kEndDate, "End Date Modified.", kEndDateInvalid,
                 DateOnly, &EventSchedule::end_date);
}

HRESULT Event::GetProps(int16_t* type, Bstr* name_out, Bstr* comment_out,
                        int32_t* minute_active_duration, int32_t* minute_pulse_interval,
                        double* start_time, double* begin_date, double* end_date, int32_t* flags,
                        Bstr* presence_file_name, int32_t* file_unmod_duration,
                        int16_t* days_interval, int16_t* weeks_interval, int16_t* days_of_the_week,
                        int32_t* days, int16_t* months) {
  // A single read check, then one copy of the schedule, read together with the current name and
  // comment.
  RETURN_IF_FAILED(CheckRead());
  const EventSchedule s = schedule();
  *type = s.type;
  *name_out = Bstr(name());
  *comment_out = Bstr(comment());
  *minute_active_duration = s.minute_active_duration;
  *minute_pulse_interval = s.minute_pulse_interval;
  *start_time = s.start_time.value();
  *begin_date = s.begin_date.value();
  *end_date = s.end_date.value();
  *flags = s.flags;
  *presence_file_name = Bstr(s.presence_file_name);
  *file_unmod_duration = s.file_unmod_duration;
  *days_interval = s.days_interval;
  *weeks_interval = s.weeks_interval;
  *days_of_the_week = s.days_of_the_week;
  *days = s.days;
  *months = s.months;
  return S_OK;
}

HRESULT Event::SetProps(int16_t type, const Bstr& name_arg, const Bstr& comment_arg,
                        int32_t minute_active_duration, int32_t minute_pulse_interval,
                        double start_time, double begin_date, double end_date, int32_t flags,
                        const Bstr& presence_file_name, int32_t file_unmod_duration,
                        int16_t days_interval, int16_t weeks_interval, int16_t days_of_the_week,
                        int32_t days, int16_t months) {
  RETURN_IF_FAILED(CheckWrite());
  // The names lock is held from the uniqueness check until the new name is stored.
  NameLock names = LockNames();
  // Surrounding whitespace is trimmed. An empty name passes this step and is rejected later by
  // Validate.
  const std::string new_name = TrimWhitespace(name_arg.str());
  if (!new_name.empty() &&
      !runtime().catalogue().IsNameUnique(new_name, KindCode(ObjectKind::kEvent), id())) {
    return Fail(E_INVALIDARG, std::string(kEventTraits.not_unique_text));
  }
  // Length is counted in UTF-16 units.
  if (Bstr(new_name).Utf16Length() > kMaxNameLength) {
    return Fail(E_INVALIDARG,
                "The name is longer than " + std::to_string(kMaxNameLength) + " characters.");
  }
  const std::string& new_comment = comment_arg.str();
  const std::string& new_file = presence_file_name.str();
  // Both texts are checked before anything is stored, so a text that is too long changes nothing.
  RETURN_IF_FAILED(CheckTextLength(new_comment, "The comment"));
  RETURN_IF_FAILED(CheckTextLength(new_file, "The presence file name"));

  // Every value is stored in order; a date parameter that is not valid stops the call there and
  // leaves what was stored before it.
  std::string_view failure;  // the text of the date parameter that stopped the storing
  {
    MutexLock hold(lock());
    schedule_.type = type;
    set_name(new_name);
    comment_ = new_comment;
    schedule_.minute_active_duration = minute_active_duration;
    schedule_.minute_pulse_interval = minute_pulse_interval;
    // Stores one date after normalising it, or records the failing text and returns false. The &&
    // chain below then stops, so the later dates keep their old values.
    const auto date_step = [&](double param, OleDate* field, OleDate (*normalise)(OleDate),
                               std::string_view text) {
      const OleDate value = DateArg(param);
      if (!value.valid()) {
        failure = text;
        return false;
      }
      *field = normalise(value);
      return true;
    };
    // A startup event keeps its dates.
    const bool dates_stored =
        schedule_.type == kEventStartup ||
        (date_step(start_time, &schedule_.start_time, TimeOfDayOnly, kStartTimeInvalid) &&
         date_step(begin_date, &schedule_.begin_date, DateOnly, kBeginDateInvalid) &&
         date_step(end_date, &schedule_.end_date, DateOnly, kEndDateInvalid));
    // Flags and the fields after the dates are stored only when every date was stored. For
    // example, an invalid BeginDate keeps the new type, name, comment, durations and StartTime,
    // but leaves BeginDate, EndDate, the flags and the remaining fields as they were.
    if (dates_stored) {
      flags_ = flags;
      schedule_.presence_file_name = new_file;
      schedule_.file_unmod_duration = file_unmod_duration;
      schedule_.days_interval = days_interval;
      schedule_.weeks_interval = weeks_interval;
      schedule_.days_of_the_week = days_of_the_week;
      schedule_.days = days;
      schedule_.months = months;
    }
  }
  // The names lock is released before the error is reported and before validation.
  names.unlock();
  // A date failure returns here, before Validate, saving and notification.
  if (!failure.empty()) return Fail(E_INVALIDARG, std::string(failure));
  // Validation runs on the values just stored; a failure also returns before saving and
  // notification.
  RETURN_IF_FAILED(Validate());
  SaveIfPublished();
  NotifyPropertyChanged(kAllPropertiesChanged);
  Log(kLogInfo, "One or More General Properties Modified.");
  return S_OK;
}

// Creates a local service manager, then pages through the job enumerator and then the job queue
// enumerator, 100 names at a time. Each listed object is looked up by name and asked for its event
// names, and it is recorded when this event's name is among them.
HRESULT Event::GetUsageNames(Variant* names_out, Variant* object_types, int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  *count = 0;
  auto created = runtime().CreateInstance(SvcMgrInternal::Class());
  if (!created.ok()) return Fail(created.hr(), "Unable to get a local service manager interface.");
  const MemberCaller manager(created.value());
  const std::string own_name = name();

  // Object name -> kind code; a queue named like a job replaces it, as it is looked at later.
  std::map<std::string, int32_t> users;
  // Jobs are walked before job queues, which is why a queue entry replaces a job entry with the
  // same name.
  const struct {
    ObjectKind kind;
    const char* failed;
  } walks[] = {
      {ObjectKind::kJob, "Unable to enumerate system Job list."},
      {ObjectKind::kJobQueue, "Unable to enumerate system JobQueue list."},
  };
  for (const auto& walk : walks) {
    MemberCallResult enumerator_call =
        manager.Call("GetEnumerator", MemberKind::kMethod, {Variant::FromI4(KindCode(walk.kind))});
    // A call may succeed without giving an object, so both the HRESULT and the dispatch are
    // checked; a missing object alone reports E_FAIL.
    const std::optional<DispatchPtr> enumerator_object = enumerator_call.result.GetDispatch();
    auto enumerator = enumerator_object
                          ? std::dynamic_pointer_cast<AutomationObject>(*enumerator_object)
                          : nullptr;
    if (Failed(enumerator_call.hr) || !enumerator) {
      return Fail(Failed(enumerator_call.hr) ? enumerator_call.hr : E_FAIL, walk.failed);
    }
    const MemberCaller names_of(std::move(enumerator));
    // For jobs this is GetJobFromName, built from the same kind word as the EnumOrvexJob class
    // name.
    const std::string lookup = "Get" + std::string(KindWord(walk.kind)) + "FromName";
    for (;;) {
      MemberCallResult batch =
          names_of.Call("Next", MemberKind::kMethod, {Variant::FromI4(kUsageBatch)});
      if (Failed(batch.hr)) return Fail(batch.hr, walk.failed);
      // S_FALSE means the enumerator has reached its end.
      if (batch.hr == S_FALSE) break;
      for (const std::string& object_name :
           BstrElementsOf(batch.outputs.at(0)).value_or(std::vector<std::string>{})) {
        // An object deleted or made unreadable since it was listed is passed over.
        MemberCallResult found =
            manager.Call(lookup, MemberKind::kMethod, {Variant::FromBstr(Bstr(object_name))});
        const std::optional<DispatchPtr> found_object = found.result.GetDispatch();
        auto object =
            found_object ? std::dynamic_pointer_cast<AutomationObject>(*found_object) : nullptr;
        if (Failed(found.hr) || !object) continue;
        MemberCallResult events =
            MemberCaller(std::move(object)).Call("GetEventNames", MemberKind::kMethod, {});
        // Objects whose event names cannot be read are passed over instead of failing the whole
        // call.
        if (Failed(events.hr) || events.outputs.empty()) continue;
        const auto event_names = BstrElementsOf(events.outputs[0]);
        if (event_names &&
            std::find(event_names->begin(), event_names->end(), own_name) != event_names->end()) {
          users[object_name] = KindCode(walk.kind);
        }
      }
    }
  }

  // The map yields names in ascending order. The two arrays are filled in step, so index i of each
  // describes the same object.
  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  for (const auto& [user, kind] : users) {
    names.push_back(user);
    kinds.push_back(kind);
  }
  if (!SetBstrArray(names, names_out)) {
    return Fail(E_FAIL, "OrvexSvc unable to create User Name SAFEARRAY");
  }
  if (!SetI4Array(std::move(kinds), object_types)) {
    return Fail(E_FAIL, "OrvexSvc unable to create Object Type SAFEARRAY");
  }
  *count = static_cast<int32_t>(names.size());
  return S_OK;
}

}  // namespace orvex
