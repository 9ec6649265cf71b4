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
#include "platform/text.h"

namespace orvex {
namespace {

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

enum : DISPID {
  kGetProps = 2,
  kSetProps = 3,
  kGetUsageNames = 16,
  kType = 115,
  kPresenceFileName = 119,
  kFileUnmodDuration = 120,
  kMinuteActiveDuration = 121,
  kMinutePulseInterval = 122,
  kDaysInterval = 124,
  kWeeksInterval = 125,
  kDaysOfTheWeek = 126,
  kDays = 127,
  kMonths = 128,
  kStartTime = 129,
  kBeginDate = 130,
  kEndDate = 131,
};

// SetProps / GetProps parameters in declared order.
enum PropsParam : size_t {
  kPType,
  kPName,
  kPComment,
  kPActiveDuration,
  kPPulseInterval,
  kPStartTime,
  kPBeginDate,
  kPEndDate,
  kPFlags,
  kPPresenceFileName,
  kPFileUnmodDuration,
  kPDaysInterval,
  kPWeeksInterval,
  kPDaysOfTheWeek,
  kPDays,
  kPMonths,
};

constexpr uint32_t kAllPropertiesChanged = 0xFFFF;

// How many names GetUsageNames asks an enumerator for at a time.
constexpr int32_t kUsageBatch = 100;

OleDate DateArg(double value) { return OleDate(value); }

}  // namespace

const ClassInfo& Event::Class() { return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexEvent"); }

Event::Event(ObjectRuntime& runtime)
    : ScheduledObject(runtime, kEventTraits, Class(),
                      *OrvexTypeLibrary().FindInterface(Class().interface_name)),
      schedule_(NewEventSchedule(runtime.clock().NowOle())),
      probe_(runtime.clock()) {}

EventSchedule Event::ScheduleLocked() const { return EventSchedule{schedule_, flags_}; }

EventSchedule Event::schedule() const {
  std::lock_guard guard(lock());
  return ScheduleLocked();
}

bool Event::is_active() const {
  std::lock_guard guard(lock());
  return run_state_.is_active;
}

bool Event::is_pulsing() const {
  std::lock_guard guard(lock());
  return run_state_.is_pulsing;
}

bool Event::terminates_jobs_at_window_end() const {
  return (flags() & kEventTerminateJobsAtWindowEnd) != 0;
}

OleDate Event::RunTime() const {
  std::lock_guard guard(lock());
  return run_state_.last_evaluated;
}

void Event::EvaluateEvent(OleDate now) {
  std::vector<EventLogLine> lines;
  {
    std::lock_guard guard(lock());
    lines = EvaluateSchedule(ScheduleLocked(), run_state_, now, probe_);
  }
  for (const EventLogLine& line : lines) LogMessage(line.log_flags, now, line.text);
}

void Event::SaveRecord(StoreWriter& out) const {
  StoredEvent record;
  record.common = CommonRecord();
  {
    std::lock_guard guard(lock());
    record.schedule = schedule_;
  }
  WriteRecord(out, record);
}

bool Event::LoadRecord(StoreReader& in, double version) {
  StoredEvent record;
  if (!ReadRecord(in, version, &record)) return false;
  ApplyCommonRecord(record.common);
  std::lock_guard guard(lock());
  schedule_ = std::move(record.schedule);
  return true;
}

HRESULT Event::Validate() {
  const std::string own_name = name();
  if (own_name.empty()) return Fail(E_INVALIDARG, "Event Name must be specified!");
  if (!runtime().catalogue().IsNameUnique(own_name, KindCode(ObjectKind::kEvent), id())) {
    return Fail(E_INVALIDARG, std::string(kEventTraits.not_unique_text));
  }
  if (auto failure = ValidateSchedule(schedule())) return Fail(E_INVALIDARG, std::string(*failure));
  return S_OK;
}

HRESULT Event::CheckFlags(int32_t new_flags) {
  EventSchedule updated = schedule();
  updated.flags = new_flags;
  if (auto failure = CheckScheduleSetter(updated, EventScheduleProperty::kFlags)) {
    return Fail(E_INVALIDARG, std::string(*failure));
  }
  return S_OK;
}

void Event::CopyKindFields(ScheduledObject& copy) const {
  auto& event = static_cast<Event&>(copy);
  std::scoped_lock guard(lock(), event.lock());
  event.schedule_ = schedule_;
}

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

HRESULT Event::PutScheduleProperty(EventScheduleProperty property, const EventSchedule& updated,
                                   std::string_view message) {
  if (auto failure = CheckScheduleSetter(updated, property)) {
    return Fail(E_INVALIDARG, std::string(*failure));
  }
  return CommitChange(static_cast<uint32_t>(property), message, [&] {
    if (property == EventScheduleProperty::kType) run_state_.pulsed_once = false;
    schedule_ = updated;
  });
}

HRESULT Event::InvokeKind(const MemberInfo& member, InvokeArgs& args) {
  switch (member.dispid) {
    case kGetProps:
      return GetProps(args);
    case kSetProps:
      return SetProps(args);
    case kGetUsageNames:
      return GetUsageNames(args);
    default:
      break;
  }
  const bool put = member.kind == MemberKind::kPropertyPut;
  if (put) {
    if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
  } else {
    if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  }
  EventSchedule s = schedule();
  const auto put_with = [&](EventScheduleProperty property, std::string_view message) {
    return PutScheduleProperty(property, s, message);
  };
  switch (member.dispid) {
    case kType:
      if (!put) break;
      s.type = args.I2(0);
      return put_with(EventScheduleProperty::kType, "Event Type Modified.");
    case kPresenceFileName:
      if (!put) {
        args.SetResult(Variant::FromBstr(Bstr(s.presence_file_name)));
        return S_OK;
      }
      s.presence_file_name = args.Str(0).str();
      if (HRESULT hr = CheckTextLength(s.presence_file_name, "The presence file name");
          Failed(hr)) {
        return hr;
      }
      return put_with(EventScheduleProperty::kPresenceFileName, "Presence Filename Modified.");
    case kFileUnmodDuration:
      if (!put) break;
      s.file_unmod_duration = args.I4(0);
      return put_with(EventScheduleProperty::kFileUnmodDuration, "File Unmod Duration Modified.");
    case kMinuteActiveDuration:
      if (!put) break;
      s.minute_active_duration = args.I4(0);
      return put_with(EventScheduleProperty::kMinuteActiveDuration,
                      "Minute Active Duration Modified.");
    case kMinutePulseInterval:
      if (!put) break;
      s.minute_pulse_interval = args.I4(0);
      return put_with(EventScheduleProperty::kMinutePulseInterval,
                      "Minute Pulse Interval Modified.");
    case kDaysInterval:
      if (!put) break;
      s.days_interval = args.I2(0);
      return put_with(EventScheduleProperty::kDaysInterval, "Days Interval Modified.");
    case kWeeksInterval:
      if (!put) break;
      s.weeks_interval = args.I2(0);
      return put_with(EventScheduleProperty::kWeeksInterval, "Weeks Interval Modified.");
    case kDaysOfTheWeek:
      if (!put) break;
      s.days_of_the_week = args.I2(0);
      return put_with(EventScheduleProperty::kDaysOfTheWeek, "Days of Week Modified.");
    case kDays:
      if (!put) break;
      s.days = args.I4(0);
      return put_with(EventScheduleProperty::kDays, "Days Modified.");
    case kMonths:
      if (!put) break;
      s.months = args.I2(0);
      return put_with(EventScheduleProperty::kMonths, "Months Modified.");
    case kStartTime:
      if (!put) break;
      s.start_time = TimeOfDayOnly(DateArg(args.Date(0)));
      return put_with(EventScheduleProperty::kStartTime, "Start Time Modified.");
    case kBeginDate:
      if (!put) break;
      s.begin_date = DateOnly(DateArg(args.Date(0)));
      return put_with(EventScheduleProperty::kBeginDate, "Begin Date Modified.");
    case kEndDate:
      if (!put) break;
      s.end_date = DateOnly(DateArg(args.Date(0)));
      return put_with(EventScheduleProperty::kEndDate, "End Date Modified.");
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  // The property reads.
  switch (member.dispid) {
    case kType:
      args.SetResult(Variant::FromI2(s.type));
      break;
    case kFileUnmodDuration:
      args.SetResult(Variant::FromI4(s.file_unmod_duration));
      break;
    case kMinuteActiveDuration:
      args.SetResult(Variant::FromI4(s.minute_active_duration));
      break;
    case kMinutePulseInterval:
      args.SetResult(Variant::FromI4(s.minute_pulse_interval));
      break;
    case kDaysInterval:
      args.SetResult(Variant::FromI2(s.days_interval));
      break;
    case kWeeksInterval:
      args.SetResult(Variant::FromI2(s.weeks_interval));
      break;
    case kDaysOfTheWeek:
      args.SetResult(Variant::FromI2(s.days_of_the_week));
      break;
    case kDays:
      args.SetResult(Variant::FromI4(s.days));
      break;
    case kMonths:
      args.SetResult(Variant::FromI2(s.months));
      break;
    case kStartTime:
      args.SetResult(Variant::FromDate(s.start_time.value()));
      break;
    case kBeginDate:
      args.SetResult(Variant::FromDate(s.begin_date.value()));
      break;
    case kEndDate:
      args.SetResult(Variant::FromDate(s.end_date.value()));
      break;
  }
  return S_OK;
}

HRESULT Event::GetProps(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  const EventSchedule s = schedule();
  args.SetOutput(kPType, Variant::FromI2(s.type));
  args.SetOutput(kPName, Variant::FromBstr(Bstr(name())));
  args.SetOutput(kPComment, Variant::FromBstr(Bstr(comment())));
  args.SetOutput(kPActiveDuration, Variant::FromI4(s.minute_active_duration));
  args.SetOutput(kPPulseInterval, Variant::FromI4(s.minute_pulse_interval));
  args.SetOutput(kPStartTime, Variant::FromDate(s.start_time.value()));
  args.SetOutput(kPBeginDate, Variant::FromDate(s.begin_date.value()));
  args.SetOutput(kPEndDate, Variant::FromDate(s.end_date.value()));
  args.SetOutput(kPFlags, Variant::FromI4(s.flags));
  args.SetOutput(kPPresenceFileName, Variant::FromBstr(Bstr(s.presence_file_name)));
  args.SetOutput(kPFileUnmodDuration, Variant::FromI4(s.file_unmod_duration));
  args.SetOutput(kPDaysInterval, Variant::FromI2(s.days_interval));
  args.SetOutput(kPWeeksInterval, Variant::FromI2(s.weeks_interval));
  args.SetOutput(kPDaysOfTheWeek, Variant::FromI2(s.days_of_the_week));
  args.SetOutput(kPDays, Variant::FromI4(s.days));
  args.SetOutput(kPMonths, Variant::FromI2(s.months));
  return S_OK;
}

HRESULT Event::SetProps(InvokeArgs& args) {
  if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
  NameLock names = LockNames();
  const std::string new_name = TrimWhitespace(args.Str(kPName).str());
  if (!new_name.empty() &&
      !runtime().catalogue().IsNameUnique(new_name, KindCode(ObjectKind::kEvent), id())) {
    return Fail(E_INVALIDARG, std::string(kEventTraits.not_unique_text));
  }
  if (Bstr(new_name).Utf16Length() > kMaxNameLength) {
    return Fail(E_INVALIDARG,
                "The name is longer than " + std::to_string(kMaxNameLength) + " characters.");
  }
  const std::string& new_comment = args.Str(kPComment).str();
  const std::string& new_file = args.Str(kPPresenceFileName).str();
  if (HRESULT hr = CheckTextLength(new_comment, "The comment"); Failed(hr)) return hr;
  if (HRESULT hr = CheckTextLength(new_file, "The presence file name"); Failed(hr)) return hr;

  // Every value is stored in order; a date parameter that is not valid stops the call there and
  // leaves what was stored before it.
  std::string_view failure;  // the text of the date parameter that stopped the storing
  {
    std::lock_guard guard(lock());
    schedule_.type = args.I2(kPType);
    set_name(new_name);
    comment_ = new_comment;
    schedule_.minute_active_duration = args.I4(kPActiveDuration);
    schedule_.minute_pulse_interval = args.I4(kPPulseInterval);
    const auto date_step = [&](size_t param, OleDate* field, OleDate (*normalise)(OleDate),
                               std::string_view text) {
      const OleDate value = DateArg(args.Date(param));
      if (!value.valid()) {
        failure = text;
        return false;
      }
      *field = normalise(value);
      return true;
    };
    // A startup event keeps its dates.
    const bool dates_stored = schedule_.type == kEventStartup ||
                              (date_step(kPStartTime, &schedule_.start_time, TimeOfDayOnly,
                                         "StartTime parameter is not a valid time.") &&
                               date_step(kPBeginDate, &schedule_.begin_date, DateOnly,
                                         "BeginDate parameter is not a valid date.") &&
                               date_step(kPEndDate, &schedule_.end_date, DateOnly,
                                         "EndDate parameter is not a valid date."));
    if (dates_stored) {
      flags_ = args.I4(kPFlags);
      schedule_.presence_file_name = new_file;
      schedule_.file_unmod_duration = args.I4(kPFileUnmodDuration);
      schedule_.days_interval = args.I2(kPDaysInterval);
      schedule_.weeks_interval = args.I2(kPWeeksInterval);
      schedule_.days_of_the_week = args.I2(kPDaysOfTheWeek);
      schedule_.days = args.I4(kPDays);
      schedule_.months = args.I2(kPMonths);
    }
  }
  names.unlock();
  if (!failure.empty()) return Fail(E_INVALIDARG, std::string(failure));
  if (HRESULT hr = Validate(); Failed(hr)) return hr;
  SaveIfPublished();
  NotifyPropertyChanged(kAllPropertiesChanged);
  Log(kLogInfo, "One or More General Properties Modified.");
  return S_OK;
}

HRESULT Event::GetUsageNames(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  args.SetResult(Variant::FromI4(0));
  auto created = runtime().CreateInstance(SvcMgrInternal::Class());
  if (!created.ok()) return Fail(created.hr(), "Unable to get a local service manager interface.");
  const MemberCaller manager(created.value());
  const std::string own_name = name();

  // Object name -> kind code; a queue named like a job replaces it, as it is looked at later.
  std::map<std::string, int32_t> users;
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
    const std::optional<DispatchPtr> enumerator_object = enumerator_call.result.GetDispatch();
    auto enumerator = enumerator_object
                          ? std::dynamic_pointer_cast<AutomationObject>(*enumerator_object)
                          : nullptr;
    if (Failed(enumerator_call.hr) || !enumerator) {
      return Fail(Failed(enumerator_call.hr) ? enumerator_call.hr : E_FAIL, walk.failed);
    }
    const MemberCaller names_of(std::move(enumerator));
    const std::string lookup = "Get" + std::string(KindWord(walk.kind)) + "FromName";
    for (;;) {
      MemberCallResult batch =
          names_of.Call("Next", MemberKind::kMethod, {Variant::FromI4(kUsageBatch)});
      if (Failed(batch.hr)) return Fail(batch.hr, walk.failed);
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
        if (Failed(events.hr) || events.outputs.empty()) continue;
        const auto event_names = BstrElementsOf(events.outputs[0]);
        if (event_names &&
            std::find(event_names->begin(), event_names->end(), own_name) != event_names->end()) {
          users[object_name] = KindCode(walk.kind);
        }
      }
    }
  }

  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  for (const auto& [user, kind] : users) {
    names.push_back(user);
    kinds.push_back(kind);
  }
  if (!SetBstrArrayOutput(args, 0, names)) {
    return Fail(E_FAIL, "OrvexSvc unable to create User Name SAFEARRAY");
  }
  if (!SetI4ArrayOutput(args, 1, std::move(kinds))) {
    return Fail(E_FAIL, "OrvexSvc unable to create Object Type SAFEARRAY");
  }
  args.SetResult(Variant::FromI4(static_cast<int32_t>(names.size())));
  return S_OK;
}

}  // namespace orvex
