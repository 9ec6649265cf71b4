/*
 * Reads one server object's properties through its proxy into a per-kind snapshot and turns that
 * snapshot into property/value rows. ReadObjectInfo looks the object up by kind and name, and
 * ReadInfo dispatches to the reader for that kind. Each reader fills an Info struct from the
 * proxy's getters and list variants, and FormatInfoRows hands the resulting ObjectInfo variant to
 * the matching RowsOf overload. Any failing call ends the read with its HRESULT. Lists whose
 * lengths disagree or whose element type is wrong fail as damaged replies. Job queue reads also
 * ask the manager for each attached job's current state.
 */
#include "console/object_info.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "alert/smtp_address.h"
#include "automation/bstr.h"
#include "automation/error_info.h"
#include "automation/safearray.h"
#include "automation/variant.h"
#include "editors/kind_calls.h"
#include "orvex_proxies.h"
#include "platform/ole_date.h"
#include "platform/text.h"

namespace orvex::console {
namespace {

// ---- Formatting ----

InfoRow Row(std::string property, std::string value) {
  // Only the property and value are set; the other InfoRow fields keep their defaults.
  InfoRow row;
  row.property = std::move(property);
  row.value = std::move(value);
  return row;
}

// A row that names an object of `kind`, with the kind's icon.
InfoRow LinkedRow(ObjectKind kind, std::string property, std::string value) {
  InfoRow row = Row(std::move(property), std::move(value));
  // The icon marks the row as naming another object of that kind.
  row.icon = InfoOf(kind).icon;
  return row;
}

std::string YesNo(bool yes) { return yes ? "Yes" : "No"; }

std::string Minutes(int32_t minutes) { return std::to_string(minutes) + " Minutes"; }

// The text of `code` in `names` (pairs of code and text); empty for a code not listed.
template <size_t N>
std::string NameOf(int32_t code, const std::array<std::pair<int32_t, std::string_view>, N>& names) {
  // Linear search. A code not in the table, such as event type 5, gives an empty value rather than
  // a failure.
  for (const auto& [known, name] : names) {
    if (known == code) return std::string(name);
  }
  return "";
}

constexpr std::array<std::pair<int32_t, std::string_view>, 6> kEventTypeNames{{
    {1, "One Time Event"},
    {2, "Daily Event"},
    {3, "Weekly Event"},
    {4, "Monthly Date Event"},
    {6, "Startup Event"},
    {7, "File Presence Event"},
}};
// These three codes match entries of kEventTypeNames and pick the rows that the event switch adds.
constexpr int16_t kDailyEvent = 2;
constexpr int16_t kWeeklyEvent = 3;
constexpr int16_t kFilePresenceEvent = 7;

constexpr std::array<std::pair<int32_t, std::string_view>, 3> kWindowStateNames{{
    {1, "Normal"},
    {2, "Minimized"},
    {3, "Maximized"},
}};

constexpr std::array<std::pair<int32_t, std::string_view>, 4> kPriorityNames{{
    {32, "Normal"},
    {64, "Idle"},
    {128, "High"},
    {256, "Real-Time"},
}};

// A counter resource's condition codes and the operator each shows.
constexpr std::array<std::pair<int32_t, std::string_view>, 6> kConditionOperators{{
    {0, "< "},
    {1, "<= "},
    {2, "== "},
    {3, "> "},
    {4, ">= "},
    {5, "!= "},
}};
// Counter resources get a condition text, and the "(System Resource)" suffix on a job's resource
// rows.
constexpr int32_t kCounterResource = 2;

constexpr std::array<std::pair<int32_t, std::string_view>, 10> kJobStateNames{{
    {0, "Unknown"},
    {1, "Pending Start"},
    {2, "Running"},
    {3, "Pending Resource"},
    {4, "Successful"},
    {5, "Failed"},
    {6, "Pending Retry"},
    {7, "Pending Termination"},
    {8, "Terminated"},
    {9, "Startup Failure"},
}};
// The state code shown as Running; it sets InfoRow::running for queued jobs.
constexpr int32_t kRunning = 2;

// The enabled bit is shared by every kind read here. The job and event bits below overlap in
// value, so each applies only to its own kind's flags.
constexpr int32_t kEnabledFlag = 0x1;
constexpr int32_t kEventUseEndDateFlag = 0x2;
constexpr int32_t kJobInteractiveFlag = 0x2;
constexpr int32_t kJobLogHistoryFlag = 0x20;
constexpr int32_t kJobOwnVmFlag = 0x40;
constexpr int32_t kJobAutoTerminateFlag = 0x80;
constexpr int32_t kJobCaptureStdoutFlag = 0x100;
// An exit code entry of this type shows as SUCCESS; any other type shows as FAILURE.
constexpr int32_t kSuccessExitCode = 1;

constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 9 gives "09"; 12 gives "12".
std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "09:05": hours and minutes with two digits each; empty for no valid date.
std::string TimeOfDay(double ole_date) {
  // ToLocal yields nothing for a date it cannot convert, which shows as an empty cell.
  const std::optional<LocalDateTime> t = OleDate(ole_date).ToLocal();
  if (!t) return "";
  return TwoDigits(t->hour) + ":" + TwoDigits(t->minute);
}

// "Sun, 13 Dec 2026"; empty for no valid date.
std::string DayDate(double ole_date) {
  const std::optional<LocalDateTime> t = OleDate(ole_date).ToLocal();
  if (!t) return "";
  // day_of_week indexes from Sunday at 0 and month counts from 1, so month 12 picks "Dec".
  return std::string(kDayNames[t->day_of_week]) + ", " + TwoDigits(t->day) + " " +
         std::string(kMonthNames[t->month - 1]) + " " + std::to_string(t->year);
}

// "Activated on MON WED ": the days of a weekly event, Sunday (0x1) to Saturday (0x40).
std::string DaysOfWeek(int16_t mask) {
  std::string text = "Activated on ";
  for (size_t day = 0; day < kDayNames.size(); ++day) {
    // Bit n is day n counted from Sunday. Mask 0x0A sets bits 1 and 3 and gives "Activated on MON
    // WED ", keeping the trailing space; mask 0 leaves just the prefix.
    if ((mask & (1 << day)) != 0) text += AsciiUpper(kDayNames[day]) + " ";
  }
  return text;
}

// The property of the row of a list's entry at `index`: `label` and the entry's number from 1.
std::string Numbered(std::string_view label, size_t index) {
  // Index 0 with "Event #" gives "Event #1".
  return std::string(label) + std::to_string(index + 1);
}

// One row per name of objects of `kind`, numbered.
void AddNameRows(ObjectKind kind, std::string_view label, const std::vector<std::string>& names,
                 std::vector<InfoRow>& rows) {
  for (size_t i = 0; i < names.size(); ++i) {
    rows.push_back(LinkedRow(kind, Numbered(label, i), names[i]));
  }
}

// The rows "Predecessor Job #1", ... of an alert or a job.
void AddPredecessorRows(const std::vector<PredecessorJob>& predecessors,
                        std::vector<InfoRow>& rows) {
  for (size_t i = 0; i < predecessors.size(); ++i) {
    rows.push_back(LinkedRow(ObjectKind::kJob, Numbered("Predecessor Job #", i),
                             predecessors[i].name + " Codes: " + predecessors[i].exit_codes));
  }
}

std::vector<InfoRow> RowsOf(const AlertInfo& alert) {
  // Fixed rows come first, then one row per recipient and one per predecessor, so the row count
  // varies with the lists.
  std::vector<InfoRow> rows{
      Row("Comment", alert.comment),
      Row("Msg Subj", alert.subject),
      Row("Msg Text", alert.text),
      Row("From", alert.from),
      Row("Enabled", YesNo((alert.flags & kEnabledFlag) != 0)),
  };
  // Split as the mail splits them.
  const std::vector<std::string_view> recipients = SplitSmtpList(alert.recipients);
  for (size_t i = 0; i < recipients.size(); ++i) {
    // Recipients are numbered from 1 in the order the split returns them.
    rows.push_back(Row(Numbered("Recipient #", i), std::string(recipients[i])));
  }
  AddPredecessorRows(alert.predecessors, rows);
  return rows;
}

std::vector<InfoRow> RowsOf(const EventInfo& event) {
  std::vector<InfoRow> rows{Row("Event Type", NameOf(event.type, kEventTypeNames))};
  // Only file presence, weekly and daily events get extra rows, placed right after Event Type;
  // every other type shows just the common rows.
  switch (event.type) {
    case kFilePresenceEvent:
      rows.push_back(Row("File Name", event.presence_file));
      rows.push_back(Row("Unmodified Duration", Minutes(event.unmodified_duration)));
      break;
    case kWeeklyEvent:
      rows.push_back(Row("Weeks Interval",
                         "Activated every " + std::to_string(event.weeks_interval) + " weeks"));
      rows.push_back(Row("Days of Week", DaysOfWeek(event.days_of_week)));
      break;
    case kDailyEvent:
      rows.push_back(
          Row("Days Interval", "Activated every " + std::to_string(event.days_interval) + " days"));
      break;
    default:
      break;
  }
  rows.push_back(Row("Enabled", YesNo((event.flags & kEnabledFlag) != 0)));
  rows.push_back(Row("Comment", event.comment));
  rows.push_back(Row("Active Duration", Minutes(event.active_duration)));
  // A pulse interval of 5 shows "Every 5 Minutes".
  rows.push_back(Row("Pulse Interval", "Every " + Minutes(event.pulse_interval)));
  rows.push_back(Row("Start Time", TimeOfDay(event.start_time)));
  rows.push_back(Row("Begin Date", DayDate(event.begin_date)));
  // The end date shows only when the event's flags say it is used; Begin Date always shows.
  if ((event.flags & kEventUseEndDateFlag) != 0) {
    rows.push_back(Row("End Date", DayDate(event.end_date)));
  }
  return rows;
}

std::vector<InfoRow> RowsOf(const JobInfo& job) {
  // True when any bit of `bit` is set in the job's flags.
  const auto flag = [&](int32_t bit) { return (job.flags & bit) != 0; };
  std::vector<InfoRow> rows{
      Row("Comment", job.comment),
      Row("Application Name", job.application),
      Row("Application Parameters", job.parameters),
      Row("Account", job.account),
      Row("Keystrokes", job.keystrokes),
      Row("Working Directory", job.working_directory),
      Row("Enabled", YesNo(flag(kEnabledFlag))),
      Row("Interactive", YesNo(flag(kJobInteractiveFlag))),
      Row("Log History", YesNo(flag(kJobLogHistoryFlag))),
      Row("Uses Own VM", YesNo(flag(kJobOwnVmFlag))),
      // Shows No when the bit is set.
      Row("Auto Terminate", YesNo(!flag(kJobAutoTerminateFlag))),
      Row("stdout Capture", YesNo(flag(kJobCaptureStdoutFlag))),
      Row("Window State", NameOf(job.window_state, kWindowStateNames)),
      Row("Priority", NameOf(job.priority, kPriorityNames)),
      Row("Max Runtime", Minutes(job.max_runtime)),
  };
  // A code of -1 shows as "Exit Code 4294967295"; each entry's name follows its type label.
  for (const ExitCodeEntry& entry : job.exit_codes) {
    // Codes are shown as the server orders them: read as unsigned.
    rows.push_back(
        Row("Exit Code " + std::to_string(static_cast<uint32_t>(entry.code)),
            (entry.type == kSuccessExitCode ? "SUCCESS Type - " : "FAILURE Type - ") + entry.name));
  }
  AddPredecessorRows(job.predecessors, rows);
  AddNameRows(ObjectKind::kEvent, "Event #", job.events, rows);
  for (size_t i = 0; i < job.resources.size(); ++i) {
    const RequiredResource& resource = job.resources[i];
    // Quantity 2 of a counter resource named Tape reads "Requires 2 units of Tape (System
    // Resource)"; other resource types get no suffix.
    rows.push_back(LinkedRow(ObjectKind::kResource, Numbered("Resource #", i),
                             "Requires " + std::to_string(resource.quantity) + " units of " +
                                 resource.name +
                                 (resource.type == kCounterResource ? " (System Resource)" : "")));
  }
  return rows;
}

std::vector<InfoRow> RowsOf(const ResourceInfo& resource) {
  std::string condition;
  // Other resource types leave "Jobs Run When" empty. For a counter, object "Processor", counter
  // "Idle", condition 3 and value 50 give "Processor\Idle > 50", since each operator carries its
  // own trailing space.
  if (resource.type == kCounterResource) {
    condition = resource.object + "\\" + resource.counter + " " +
                NameOf(resource.condition, kConditionOperators) +
                std::to_string(resource.condition_value);
  }
  return {
      Row("Comment", resource.comment),
      Row("Current Qty", std::to_string(resource.current_quantity)),
      Row("Maximum Qty", std::to_string(resource.maximum_quantity)),
      Row("Jobs Run When", condition),
      Row("Instance Name", resource.instance),
      Row("Enabled", YesNo((resource.flags & kEnabledFlag) != 0)),
  };
}

std::vector<InfoRow> RowsOf(const JobQueueInfo& queue) {
  std::vector<InfoRow> rows{
      Row("Comment", queue.comment),
      Row("Enabled", YesNo((queue.flags & kEnabledFlag) != 0)),
  };
  // Parent queues come first, numbered from 1, and get the job queue icon.
  AddNameRows(ObjectKind::kJobQueue, "Parent JobQueue #", queue.predecessor_queues, rows);
  // With no alerts, a single "N/A" row is added, so the Attached Alert label always appears.
  if (queue.alerts.empty()) {
    rows.push_back(Row("Attached Alert #", "N/A"));
  } else {
    AddNameRows(ObjectKind::kAlert, "Attached Alert #", queue.alerts, rows);
  }
  for (size_t i = 0; i < queue.jobs.size(); ++i) {
    const QueuedJob& job = queue.jobs[i];
    InfoRow row = LinkedRow(ObjectKind::kJob, Numbered("Attached Job #", i), job.name);
    // A state code missing from kJobStateNames shows an empty last state.
    row.last_state = NameOf(job.state, kJobStateNames);
    row.running = job.state == kRunning;
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- Reading ----

// The failure of a reply that does not hold the lists it should; the console's own explanation.
HRESULT DamagedReply(std::string_view what) {
  // The message names the list, as in "The server sent a damaged resource list.", with
  // E_UNEXPECTED as the code.
  return Fail(E_UNEXPECTED, "The server sent a damaged " + std::string(what) + " list.",
              "OrvexClient", "");
}

// The elements of an array the server returned, of exactly the element type that `elements`
// picks; an EMPTY value (nothing to return) is an empty list.
template <typename T, typename Elements>
HRESULT ReadList(const Variant& value, std::string_view what, Elements elements,
                 std::vector<T>& out) {
  // Cleared first, so a damaged or empty reply never leaves old entries in `out`.
  out.clear();
  if (value.vt() == VT_EMPTY) return S_OK;
  const SafeArray* array = value.array();
  // A value that is not an array, or an array whose elements are not the type `elements` asks for,
  // yields no span and so counts as damaged.
  const std::optional<std::span<const T>> items =
      array != nullptr ? elements(*array) : std::nullopt;
  if (!items) return DamagedReply(what);
  out.assign(items->begin(), items->end());
  return S_OK;
}

HRESULT ReadTexts(const Variant& value, std::string_view what, std::vector<std::string>& out) {
  std::vector<Bstr> texts;
  // Read as Bstr first, then converted to std::string one by one; a failure returns before `out`
  // is touched.
  RETURN_IF_FAILED(ReadList(
      value, what, [](const SafeArray& a) { return a.BstrElements(); }, texts));
  out.clear();
  for (const Bstr& text : texts) out.push_back(text.str());
  return S_OK;
}

HRESULT ReadLongs(const Variant& value, std::string_view what, std::vector<int32_t>& out) {
  // Only arrays of 4-byte integers (I4) pass.
  return ReadList(
      value, what, [](const SafeArray& a) { return a.I4Elements(); }, out);
}

// The predecessor jobs of an alert or a job: GetPredecessorJobs's names, flags and exit-code
// lists.
template <typename Proxy>
HRESULT ReadPredecessors(const Proxy& object, std::vector<PredecessorJob>& out) {
  Variant names_value, flags_value, codes_value;
  int32_t count = 0;
  // The names and exit-code texts are kept, paired by position.
  RETURN_IF_FAILED(object.GetPredecessorJobs(&names_value, &flags_value, &codes_value, &count));
  std::vector<std::string> names, codes;
  RETURN_IF_FAILED(ReadTexts(names_value, "predecessor job", names));
  RETURN_IF_FAILED(ReadTexts(codes_value, "predecessor job", codes));
  // Names and codes pair by index, so lists of different lengths are a damaged reply rather than a
  // truncated one.
  if (codes.size() != names.size()) return DamagedReply("predecessor job");
  out.clear();
  for (size_t i = 0; i < names.size(); ++i) out.push_back({names[i], codes[i]});
  return S_OK;
}

HRESULT ReadAlert(const client::OrvexAlertProxy& alert, AlertInfo& info) {
  Bstr name, comment, subject, text, recipients, from;
  int16_t type = 0;
  int32_t job_prop_flags = 0;
  RETURN_IF_FAILED(alert.GetGeneralProps(&name, &comment, &type, &info.flags, &job_prop_flags,
                                         &subject, &text, &recipients, &from));
  // Only the texts the rows show are copied out; the flags were written straight into info.
  info.comment = comment.str();
  info.subject = subject.str();
  info.text = text.str();
  info.recipients = recipients.str();
  info.from = from.str();
  return ReadPredecessors(alert, info.predecessors);
}

HRESULT ReadEvent(const client::OrvexEventProxy& event, EventInfo& info) {
  Bstr name, comment, presence_file;
  int32_t days = 0;
  int16_t months = 0;
  // The scalar properties go straight into info; texts come back as Bstr and are converted
  // afterwards.
  RETURN_IF_FAILED(event.GetProps(
      &info.type, &name, &comment, &info.active_duration, &info.pulse_interval, &info.start_time,
      &info.begin_date, &info.end_date, &info.flags, &presence_file, &info.unmodified_duration,
      &info.days_interval, &info.weeks_interval, &info.days_of_week, &days, &months));
  info.comment = comment.str();
  info.presence_file = presence_file.str();
  return S_OK;
}

HRESULT ReadExitCodes(const client::OrvexJobProxy& job, std::vector<ExitCodeEntry>& out) {
  Variant codes_value, types_value, names_value, comments_value;
  int32_t count = 0;
  RETURN_IF_FAILED(
      job.GetExitCodes(&codes_value, &types_value, &names_value, &comments_value, &count));
  std::vector<int32_t> codes, types;
  std::vector<std::string> names;
  RETURN_IF_FAILED(ReadLongs(codes_value, "exit code", codes));
  RETURN_IF_FAILED(ReadLongs(types_value, "exit code", types));
  RETURN_IF_FAILED(ReadTexts(names_value, "exit code", names));
  // Types and names must each have one entry per code.
  if (types.size() != codes.size() || names.size() != codes.size()) {
    return DamagedReply("exit code");
  }
  out.clear();
  for (size_t i = 0; i < codes.size(); ++i) out.push_back({codes[i], types[i], names[i]});
  return S_OK;
}

HRESULT ReadResources(const client::OrvexJobProxy& job, std::vector<RequiredResource>& out) {
  Variant names_value, quantities_value, types_value;
  int32_t count = 0;
  RETURN_IF_FAILED(job.GetResourceNames(&names_value, &quantities_value, &types_value, &count));
  std::vector<std::string> names;
  std::vector<int32_t> quantities, types;
  RETURN_IF_FAILED(ReadTexts(names_value, "resource", names));
  RETURN_IF_FAILED(ReadLongs(quantities_value, "resource", quantities));
  RETURN_IF_FAILED(ReadLongs(types_value, "resource", types));
  // Each name needs its own quantity and type.
  if (quantities.size() != names.size() || types.size() != names.size()) {
    return DamagedReply("resource");
  }
  out.clear();
  for (size_t i = 0; i < names.size(); ++i) out.push_back({names[i], quantities[i], types[i]});
  return S_OK;
}

HRESULT ReadJob(const client::OrvexJobProxy& job, JobInfo& info) {
  Bstr name, comment, application, parameters, account, password, keystrokes, directory;
  RETURN_IF_FAILED(job.GetGeneralProps(&name, &comment, &application, &parameters, &account,
                                       &password, &keystrokes, &info.window_state, &info.priority,
                                       &info.max_runtime, &directory, &info.flags));
  info.comment = comment.str();
  info.application = application.str();
  info.parameters = parameters.str();
  info.account = account.str();
  info.keystrokes = keystrokes.str();
  info.working_directory = directory.str();
  // The reads run one after another, and the first failure returns at once; Snapshot then drops
  // the partly filled JobInfo.
  RETURN_IF_FAILED(ReadExitCodes(job, info.exit_codes));
  RETURN_IF_FAILED(ReadPredecessors(job, info.predecessors));
  Variant events;
  int32_t count = 0;
  RETURN_IF_FAILED(job.GetEventNames(&events, &count));
  RETURN_IF_FAILED(ReadTexts(events, "event", info.events));
  return ReadResources(job, info.resources);
}

HRESULT ReadResource(const client::OrvexResourceProxy& resource, ResourceInfo& info) {
  Bstr name, comment, object_name, instance, counter;
  RETURN_IF_FAILED(resource.GetGeneralProps(
      &name, &comment, &info.type, &info.current_quantity, &info.maximum_quantity, &object_name,
      &instance, &counter, &info.condition, &info.condition_value, &info.flags));
  info.comment = comment.str();
  info.object = object_name.str();
  info.instance = instance.str();
  info.counter = counter.str();
  return S_OK;
}

// The state of the job named `name`; kNoState when it is gone or the caller may not read it.
HRESULT ReadJobState(const client::OrvexSvcMgr& mgr, const std::string& name, int32_t& state) {
  // Set first, so every early return leaves the job marked as having no state.
  state = QueuedJob::kNoState;
  std::shared_ptr<client::RemoteObject> object;
  RETURN_IF_FAILED(mgr.GetJobFromName(Bstr(name), &object));
  // A null result is not an error: the state stays kNoState.
  if (object == nullptr) return S_OK;
  // The lookup and the state read are separate calls, so the job can vanish in between.
  const HRESULT hr = client::OrvexJobProxy(std::move(object)).get_State(&state);
  if (hr == RPC_E_DISCONNECTED) {  // deleted meanwhile
    state = QueuedJob::kNoState;
    return S_OK;
  }
  return hr;
}

HRESULT ReadJobQueue(const client::OrvexSvcMgr& mgr, const client::OrvexJobQueueProxy& queue,
                     JobQueueInfo& info) {
  Bstr name, comment;
  RETURN_IF_FAILED(queue.GetGeneralProps(&name, &comment, &info.flags));
  info.comment = comment.str();
  Variant queues, queue_flags, alerts, jobs;
  int32_t count = 0;
  RETURN_IF_FAILED(queue.GetPredecessorJobQueues(&queues, &queue_flags, &count));
  RETURN_IF_FAILED(ReadTexts(queues, "predecessor job queue", info.predecessor_queues));
  RETURN_IF_FAILED(queue.GetAttachedAlertNames(&alerts, &count));
  RETURN_IF_FAILED(ReadTexts(alerts, "attached alert", info.alerts));
  RETURN_IF_FAILED(queue.GetAttachedJobNames(&jobs, &count));
  std::vector<std::string> job_names;
  RETURN_IF_FAILED(ReadTexts(jobs, "attached job", job_names));
  // One name lookup and one state read per attached job; any failure other than a disconnect
  // aborts the whole queue read.
  for (std::string& job_name : job_names) {
    QueuedJob job{std::move(job_name), QueuedJob::kNoState};
    RETURN_IF_FAILED(ReadJobState(mgr, job.name, job.state));
    info.jobs.push_back(std::move(job));
  }
  return S_OK;
}

// The snapshot of one kind that `read` fills.
template <typename Info, typename Read>
HrOr<ObjectInfo> Snapshot(Read read) {
  Info info;
  // On failure only the HRESULT is returned; the partly filled Info is discarded.
  if (const HRESULT hr = read(info); Failed(hr)) return HrError{hr};
  return ObjectInfo(std::move(info));
}

HrOr<ObjectInfo> ReadInfo(const client::OrvexSvcMgr& mgr, ObjectKind kind,
                          std::shared_ptr<client::RemoteObject> object) {
  // Each case wraps the object in the proxy of its kind and reads into that kind's Info; only the
  // job queue reader also needs the manager.
  switch (kind) {
    case ObjectKind::kAlert:
      return Snapshot<AlertInfo>(
          [&](AlertInfo& info) { return ReadAlert(client::OrvexAlertProxy(object), info); });
    case ObjectKind::kEvent:
      return Snapshot<EventInfo>(
          [&](EventInfo& info) { return ReadEvent(client::OrvexEventProxy(object), info); });
    case ObjectKind::kJob:
      return Snapshot<JobInfo>(
          [&](JobInfo& info) { return ReadJob(client::OrvexJobProxy(object), info); });
    case ObjectKind::kResource:
      return Snapshot<ResourceInfo>([&](ResourceInfo& info) {
        return ReadResource(client::OrvexResourceProxy(object), info);
      });
    case ObjectKind::kJobQueue:
      return Snapshot<JobQueueInfo>([&](JobQueueInfo& info) {
        return ReadJobQueue(mgr, client::OrvexJobQueueProxy(object), info);
      });
  }
  return HrError{E_INVALIDARG};  // not reached: every ObjectKind is handled
}

}  // namespace

std::vector<InfoRow> FormatInfoRows(const ObjectInfo& info) {
  // std::visit picks the RowsOf overload for the Info type the variant holds.
  return std::visit([](const auto& object) { return RowsOf(object); }, info);
}

HrOr<std::vector<InfoRow>> ReadObjectInfo(const client::OrvexSvcMgr& mgr, ObjectKind kind,
                                          const std::string& name) {
  HrOr<std::shared_ptr<client::RemoteObject>> object = GetObjectFromName(mgr, kind, name);
  // A failed lookup passes its HRESULT through unchanged.
  if (!object.ok()) return HrError{object.hr()};
  // No object of that name that the caller may read: the console says what that means.
  if (*object == nullptr) {
    // The text starts with the kind's word and the quoted name, then says that the object is
    // missing or cannot be read.
    return HrError{Fail(E_INVALIDARG,
                        std::string(InfoOf(kind).word) + " '" + name +
                            "' does not exist on the Orvex Server, or you do not have the "
                            "Trustee rights to read it.",
                        "OrvexClient", "")};
  }
  HrOr<ObjectInfo> info = ReadInfo(mgr, kind, std::move(*object));
  if (!info.ok()) return HrError{info.hr()};
  // Reached only after every read succeeded; the error info is cleared before the rows are built.
  ClearErrorInfo();
  return FormatInfoRows(*info);
}

}  // namespace orvex::console
