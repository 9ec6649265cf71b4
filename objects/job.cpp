#include "objects/job.h"

#include <algorithm>
#include <utility>

#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "engine/resource_view.h"
#include "log/log_flags.h"
#include "platform/event_log.h"
#include "platform/process_environment.h"
#include "platform/text.h"
#include "store/password_scramble.h"
#include "store/store_records.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexJob";
constexpr std::string_view kInterface = "IOrvexJob";

constexpr std::string_view kNameInvalid = "The Job Name is invalid.";
constexpr AttachTexts kResourceTexts = {
    "Unable to get Interface for Resource object.",
    "The Resource must be Published before it may be used",
    "Unable to get Resource ID from Orvex Server.",
};
constexpr MultipleAttachTexts kResourceLookup = {
    "Resource called '%s' does not exist on Orvex Server,\nor caller does not have needed Trustee "
    "rights on the object.",
    "Unable to get Interface for Resource called '%s'.",
    "Unable to get Resource ID from Orvex Server.",
};

// The inputs of SetGeneralProps and the outputs of GetGeneralProps, in declared order.
enum GeneralProp : size_t {
  kGName,
  kGComment,
  kGApplicationName,
  kGApplicationParameters,
  kGAccount,
  kGPassword,
  kGKeyStrokes,
  kGWindowState,
  kGPriority,
  kGMaxRuntime,
  kGWorkingDirectory,
  kGFlags,
};

// The inputs of SetExitCodes and the outputs of GetExitCodes.
enum ExitCodesParam : size_t { kCodes, kTypes, kNames, kComments, kDeleteExisting };

// The texts of CloneEx's steps, in the order they run.
constexpr std::string_view kCloneEnvironmentFailed = "Unable to clone Job Environment Block.";
constexpr std::string_view kCloneScriptFailed = "Unable to clone Job ActiveScript values.";
constexpr std::string_view kCloneExitCodeArrayFailed[] = {
    "Unable to create ExitCode Value SAFEARRAY",
    "Unable to create ExitCode Type SAFEARRAY",
    "Unable to create ExitCode Name SAFEARRAY",
    "Unable to create ExitCode Comment SAFEARRAY",
};
constexpr std::string_view kCloneExitCodesFailed = "Unable to set new Jobs ExitCodes";
constexpr std::string_view kCloneRetryCountFailed = "Unable to set new Jobs Retry Count";

constexpr const char* kExitCodeArrayTexts[] = {
    "OrvexSvc unable to create ExitCode Value SAFEARRAY",
    "OrvexSvc unable to create ExitCode Type SAFEARRAY",
    "OrvexSvc unable to create ExitCode Name SAFEARRAY",
    "OrvexSvc unable to create ExitCode Comment SAFEARRAY",
};

// The service's own environment in the form of an environment block.
std::string ServiceEnvironmentBlock() {
  std::string block;
  for (const std::string& entry : ProcessEnvironment()) {
    if (!block.empty()) block += '\n';
    block += entry;
  }
  return block;
}

}  // namespace

const KindTraits Job::kTraits = {
    .kind = ObjectKind::kJob,
    .secured_kind = SecuredKind::kJob,
    .log_history_bit = kJobLogHistory,
    .empty_name_text = kNameInvalid,
    .not_unique_text = "Job Name is not unique.",
    .clone_failed_text = "Unable to Clone Job.",
    .name_modified = "Name Modified.",
    .comment_modified = "Comment Modified.",
    .flags_modified = "Runtime Flags Modified.",
    .screen_pos_mask = kJobScreenPosChanged,
    .screen_x_modified = "",
    .screen_y_modified = "",
    .replay_checks_read = true,
    .replay_failed_hr = E_FAIL,
    .replay_failed_text = "Unable to retrieve Object Log events from ServerLog.",
};

const ClassInfo& Job::Class() { return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexJob"); }

Job::Job(ObjectRuntime& runtime)
    : ScheduledObject(runtime, kTraits, Class(), *OrvexTypeLibrary().FindInterface(kInterface)) {
  flags_ = kJobDefaultFlags;
}

JobRecord Job::record() const {
  std::lock_guard guard(lock());
  return record_;
}

ExitCodeTable Job::exit_codes() const {
  std::lock_guard guard(lock());
  return exit_codes_;
}

void Job::TEST_SetRecord(JobRecord record) {
  std::lock_guard guard(lock());
  record_ = std::move(record);
}

void Job::TEST_SetOutcome(int32_t output_interface, uint32_t exit_code) {
  active_output_interface_.store(output_interface);
  exit_code_.store(exit_code);
}

void Job::TEST_MarkPredecessorSatisfied(int32_t job_id) {
  std::lock_guard guard(lock());
  satisfied_predecessors_.insert(job_id);
}

std::set<int32_t> Job::TEST_satisfied_predecessors() const {
  std::lock_guard guard(lock());
  return satisfied_predecessors_;
}

bool Job::Busy() const {
  const int32_t state = state_.load();
  return state == kJobPendingStart || state == kJobRunning || state == kJobPendingTermination;
}

OleDate Job::RunTime() const {
  std::lock_guard guard(lock());
  return run_date_;
}

void Job::OnPublish() {
  const CallContext* call = CurrentCall();
  if (call == nullptr || call->account.empty()) return;
  std::lock_guard guard(lock());
  record_.creator = call->account;
}

const std::vector<Job::Member>& Job::Members() {
  using K = MemberKind;
  static const std::vector<Member> kMembers = {
      {"WorkingDirectory", K::kPropertyGet, &Job::GetWorkingDirectory},
      {"WorkingDirectory", K::kPropertyPut, &Job::PutWorkingDirectory},
      {"ApplicationName", K::kPropertyGet, &Job::GetApplicationName},
      {"ApplicationName", K::kPropertyPut, &Job::PutApplicationName},
      {"ApplicationParameters", K::kPropertyGet, &Job::GetApplicationParameters},
      {"ApplicationParameters", K::kPropertyPut, &Job::PutApplicationParameters},
      {"Account", K::kPropertyGet, &Job::GetAccount},
      {"Account", K::kPropertyPut, &Job::PutAccount},
      {"Password", K::kPropertyPut, &Job::PutPassword},
      {"get_Password", K::kMethod, &Job::GetPassword},
      {"KeyStrokes", K::kPropertyGet, &Job::GetKeyStrokes},
      {"KeyStrokes", K::kPropertyPut, &Job::PutKeyStrokes},
      {"EnvironmentBlock", K::kPropertyGet, &Job::GetEnvironmentBlock},
      {"EnvironmentBlock", K::kPropertyPut, &Job::PutEnvironmentBlock},
      {"InitialWindowState", K::kPropertyGet, &Job::GetInitialWindowState},
      {"InitialWindowState", K::kPropertyPut, &Job::PutInitialWindowState},
      {"Priority", K::kPropertyGet, &Job::GetPriority},
      {"Priority", K::kPropertyPut, &Job::PutPriority},
      {"MaxRuntime", K::kPropertyGet, &Job::GetMaxRuntime},
      {"MaxRuntime", K::kPropertyPut, &Job::PutMaxRuntime},
      {"RetryCount", K::kPropertyGet, &Job::GetRetryCount},
      {"RetryCount", K::kPropertyPut, &Job::PutRetryCount},
      {"RetryInterval", K::kPropertyGet, &Job::GetRetryInterval},
      {"RetryInterval", K::kPropertyPut, &Job::PutRetryInterval},
      {"State", K::kPropertyGet, &Job::GetState},
      {"ActiveOutputInterface", K::kPropertyGet, &Job::GetActiveOutputInterface},
      {"ExitCode", K::kPropertyGet, &Job::GetExitCode},
      {"GetGeneralProps", K::kMethod, &Job::GetGeneralProps},
      {"SetGeneralProps", K::kMethod, &Job::SetGeneralProps},
      {"GetActiveScriptValues", K::kMethod, &Job::GetActiveScriptValues},
      {"SetActiveScriptValues", K::kMethod, &Job::SetActiveScriptValues},
      {"GetExitCodes", K::kMethod, &Job::GetExitCodes},
      {"SetExitCodes", K::kMethod, &Job::SetExitCodes},
      {"AttachResource", K::kMethod, &Job::AttachResource},
      {"DetachResource", K::kMethod, &Job::DetachResource},
      {"DetachAllResources", K::kMethod, &Job::DetachAllResources},
      {"AttachMultipleResources", K::kMethod, &Job::AttachMultipleResources},
      {"GetResourceNames", K::kMethod, &Job::GetResourceNames},
      {"AttachPredecessorJob", K::kMethod, &Job::AttachPredecessorJob},
      {"DetachPredecessorJob", K::kMethod, &Job::DetachPredecessorJob},
      {"DetachAllPredecessorJobs", K::kMethod, &Job::DetachAllPredecessorJobs},
      {"AttachMultiplePredecessorJobs", K::kMethod, &Job::AttachMultiplePredecessorJobs},
      {"GetPredecessorJobs", K::kMethod, &Job::GetPredecessorJobs},
  };
  return kMembers;
}

HRESULT Job::InvokeKind(const MemberInfo& member, InvokeArgs& args) {
  if (auto hr = InvokeEventMethod(member, args, events_)) return *hr;
  for (const Member& m : Members()) {
    if (m.kind == member.kind && m.name == member.name) return (this->*m.body)(args);
  }
  // Run, Terminate, RunScript, GetSupportedScriptEngines and GetStdOut belong to the launch,
  // the script runner and the output capture.
  return Fail(E_NOTIMPL, std::string(member.name) + " is not available on this server.");
}

// --- Validation and cloning

HRESULT Job::Validate() {
  std::string trimmed;
  if (HRESULT hr = CheckNewName(name(), kNameInvalid, &trimmed); Failed(hr)) return hr;
  const JobRecord r = record();
  return CheckValues({CheckJobRecord(r, {r.application_name, flags()}, JobRecordScope::kWhole)});
}

void Job::CopyKindFields(ScheduledObject& copy) const {
  auto& target = static_cast<Job&>(copy);
  target.predecessors_.set_entries(predecessors_.entries());
  std::scoped_lock guard(lock(), target.lock());
  target.record_ = record_;
  target.record_.creator.clear();
  target.exit_codes_ = exit_codes_;
  target.events_ = events_;
  target.resources_ = resources_;
}

HRESULT Job::FillRemoteCopy(const MemberCall& call, std::string_view* failure_text) const {
  const JobRecord r = record();
  const auto text = [](const std::string& value) { return Variant::FromBstr(Bstr(value)); };
  if (HRESULT hr = call(
          "SetGeneralProps", MemberKind::kMethod,
          {text(name()), text(comment()), text(r.application_name), text(r.application_parameters),
           text(r.account), text(r.password), text(r.key_strokes),
           Variant::FromI2(r.initial_window_state), Variant::FromI4(r.priority),
           Variant::FromI4(r.max_runtime), text(r.working_directory), Variant::FromI4(flags())});
      Failed(hr)) {
    return hr;
  }
  const auto step = [&](std::string_view failed, HRESULT hr) {
    if (Failed(hr)) *failure_text = failed;
    return hr;
  };
  if (HRESULT hr = step(kCloneEnvironmentFailed, call("EnvironmentBlock", MemberKind::kPropertyPut,
                                                      {text(r.environment_block)}));
      Failed(hr)) {
    return hr;
  }
  if (HRESULT hr =
          step(kCloneScriptFailed, call("SetActiveScriptValues", MemberKind::kMethod,
                                        {Variant::FromI2(r.script_engine),
                                         Variant::FromI2(r.script_condition), text(r.script)}));
      Failed(hr)) {
    return hr;
  }
  ExitCodeArraysResult arrays = ExitCodeArrays(exit_codes());
  if (arrays.failed_array) return step(kCloneExitCodeArrayFailed[*arrays.failed_array], E_FAIL);
  if (HRESULT hr = step(kCloneExitCodesFailed,
                        call("SetExitCodes", MemberKind::kMethod,
                             {std::move(arrays.arrays.codes), std::move(arrays.arrays.types),
                              std::move(arrays.arrays.names), std::move(arrays.arrays.comments),
                              Variant::FromBool(true)}));
      Failed(hr)) {
    return hr;
  }
  if (HRESULT hr = step(kCloneRetryCountFailed, call("RetryCount", MemberKind::kPropertyPut,
                                                     {Variant::FromI2(r.retry_count)}));
      Failed(hr)) {
    return hr;
  }
  return call("RetryInterval", MemberKind::kPropertyPut, {Variant::FromI4(r.retry_interval)});
}

// --- Property helpers

HRESULT Job::PutProperty(uint32_t mask, std::string_view message,
                         const std::function<HRESULT()>& check,
                         const std::function<void()>& store) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  if (HRESULT hr = check(); Failed(hr)) return hr;
  return CommitChange(mask, message, store);
}

HRESULT Job::GetField(InvokeArgs& args, const std::function<Variant(const JobRecord&)>& read) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  std::lock_guard guard(lock());
  args.SetResult(read(record_));
  return S_OK;
}

HRESULT Job::CheckValues(std::initializer_list<JobRefusal> checks) const {
  for (const JobRefusal& refusal : checks) {
    if (refusal) return Fail(E_INVALIDARG, std::string(*refusal));
  }
  return S_OK;
}

HRESULT Job::ArrayFailed(const char* text) const {
  ORVEX_REPORT(kReportError, text);
  return Fail(E_FAIL, text);
}

// --- Text properties

HRESULT Job::GetWorkingDirectory(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromBstr(r.working_directory); });
}

HRESULT Job::PutWorkingDirectory(InvokeArgs& args) {
  const std::string& value = args.Str(0).str();
  return PutProperty(
      kWorkingDirectoryChanged, "Working Directory Modified.",
      [&] {
        if (HRESULT hr = CheckValues({CheckWorkingDirectory(value, record().application_name)});
            Failed(hr)) {
          return hr;
        }
        return CheckTextLength(value, "The working directory");
      },
      [&] { record_.working_directory = value; });
}

HRESULT Job::GetApplicationName(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromBstr(r.application_name); });
}

HRESULT Job::PutApplicationName(InvokeArgs& args) {
  const std::string& value = args.Str(0).str();
  return PutProperty(
      kApplicationNameChanged, "Application Name Modified.",
      [&] {
        if (HRESULT hr = CheckValues({CheckApplicationName(value)}); Failed(hr)) return hr;
        return CheckTextLength(value, "The application name");
      },
      [&] { record_.application_name = value; });
}

HRESULT Job::GetApplicationParameters(InvokeArgs& args) {
  return GetField(args,
                  [](const JobRecord& r) { return Variant::FromBstr(r.application_parameters); });
}

HRESULT Job::PutApplicationParameters(InvokeArgs& args) {
  const std::string& value = args.Str(0).str();
  return PutProperty(
      kApplicationParametersChanged, "Application Parameters Modified.",
      [&] { return CheckTextLength(value, "The application parameters"); },
      [&] { record_.application_parameters = value; });
}

HRESULT Job::GetAccount(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromBstr(r.account); });
}

HRESULT Job::PutAccount(InvokeArgs& args) {
  if (HRESULT hr = CheckOwner(); Failed(hr)) return hr;
  if (HRESULT hr = CheckNotBusy(); Failed(hr)) return hr;
  const std::string& value = args.Str(0).str();
  if (HRESULT hr = CheckValues({CheckAccount(value), CheckAccountFits(value)}); Failed(hr)) {
    return hr;
  }
  return CommitChange(kAccountChanged, "Account Modified.", [&] { record_.account = value; });
}

HRESULT Job::PutPassword(InvokeArgs& args) {
  if (HRESULT hr = CheckOwner(); Failed(hr)) return hr;
  if (HRESULT hr = CheckNotBusy(); Failed(hr)) return hr;
  const std::string& value = args.Str(0).str();
  if (HRESULT hr = CheckValues({CheckPassword(value)}); Failed(hr)) return hr;
  if (HRESULT hr = CheckTextLength(value, "The password"); Failed(hr)) return hr;
  // A password change is neither announced nor logged, but it is saved: a password that reverted
  // to the old one after a restart would make every later logon of the job fail.
  {
    std::lock_guard guard(lock());
    record_.password = value;
  }
  SaveIfPublished();
  return S_OK;
}

HRESULT Job::GetPassword(InvokeArgs& args) {
  // The authorisation code (input 0) takes part in nothing: READ alone governs the call.
  return GetField(args, [](const JobRecord& r) {
    return Variant::FromBstr(Bstr(PasswordScramble(std::string_view(r.password))));
  });
}

HRESULT Job::GetKeyStrokes(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromBstr(r.key_strokes); });
}

HRESULT Job::PutKeyStrokes(InvokeArgs& args) {
  const std::string& value = args.Str(0).str();
  return PutProperty(
      kKeyStrokesChanged, "Keystrokes Modified.",
      [&] { return CheckValues({CheckKeyStrokes(value)}); },
      [&] { record_.key_strokes = StoredKeyStrokes(value); });
}

HRESULT Job::GetEnvironmentBlock(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  std::string block = record().environment_block;
  // An empty block hands out the service's own environment, as a template for the caller.
  if (block.empty()) block = ServiceEnvironmentBlock();
  args.SetResult(Variant::FromBstr(Bstr(std::move(block))));
  return S_OK;
}

HRESULT Job::PutEnvironmentBlock(InvokeArgs& args) {
  const std::string& value = args.Str(0).str();
  return PutProperty(
      kEnvironmentBlockChanged, "Environment Block Modified.",
      [&] { return CheckTextLength(value, "The environment block"); },
      [&] { record_.environment_block = value; });
}

// --- Numeric properties

HRESULT Job::GetInitialWindowState(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromI2(r.initial_window_state); });
}

HRESULT Job::PutInitialWindowState(InvokeArgs& args) {
  const int16_t value = args.I2(0);
  return PutProperty(
      kInitialWindowStateChanged, "Initial Window State Modified.",
      [&] { return CheckValues({CheckWindowState(value, flags(), JobCheckSite::kPropertyPut)}); },
      [&] { record_.initial_window_state = value; });
}

HRESULT Job::GetPriority(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromI4(r.priority); });
}

HRESULT Job::PutPriority(InvokeArgs& args) {
  const int32_t value = args.I4(0);
  return PutProperty(
      kPriorityChanged, "Priority Modified.", [&] { return CheckValues({CheckPriority(value)}); },
      [&] { record_.priority = value; });
}

HRESULT Job::GetMaxRuntime(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromI4(r.max_runtime); });
}

HRESULT Job::PutMaxRuntime(InvokeArgs& args) {
  const int32_t value = args.I4(0);
  return PutProperty(
      kMaxRuntimeChanged, "Max Runtime Modified.", [] { return S_OK; },
      [&] { record_.max_runtime = value; });
}

HRESULT Job::GetRetryCount(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromI2(r.retry_count); });
}

HRESULT Job::PutRetryCount(InvokeArgs& args) {
  const int16_t value = args.I2(0);
  return PutProperty(
      kRetryCountChanged, "Retry Count Modified.", [] { return S_OK; },
      [&] { record_.retry_count = value; });
}

HRESULT Job::GetRetryInterval(InvokeArgs& args) {
  return GetField(args, [](const JobRecord& r) { return Variant::FromI4(r.retry_interval); });
}

HRESULT Job::PutRetryInterval(InvokeArgs& args) {
  const int32_t value = args.I4(0);
  return PutProperty(
      kRetryIntervalChanged, "Retry Interval Modified.",
      [&] {
        return CheckValues(
            {CheckRetryInterval(record().retry_count, value, JobCheckSite::kPropertyPut)});
      },
      [&] { record_.retry_interval = value; });
}

// --- Run-time properties

HRESULT Job::GetState(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  args.SetResult(Variant::FromI4(state()));
  return S_OK;
}

HRESULT Job::GetActiveOutputInterface(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  args.SetResult(Variant::FromI4(active_output_interface()));
  return S_OK;
}

HRESULT Job::GetExitCode(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  args.SetResult(Variant::FromI4(static_cast<int32_t>(exit_code())));
  return S_OK;
}

// --- General properties

HRESULT Job::GetGeneralProps(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  const std::string job_name = name();
  std::lock_guard guard(lock());
  const JobRecord& r = record_;
  args.SetOutput(kGName, Variant::FromBstr(Bstr(job_name)));
  args.SetOutput(kGComment, Variant::FromBstr(Bstr(comment_)));
  args.SetOutput(kGApplicationName, Variant::FromBstr(Bstr(r.application_name)));
  args.SetOutput(kGApplicationParameters, Variant::FromBstr(Bstr(r.application_parameters)));
  args.SetOutput(kGAccount, Variant::FromBstr(Bstr(r.account)));
  args.SetOutput(kGPassword,
                 Variant::FromBstr(Bstr(PasswordScramble(std::string_view(r.password)))));
  args.SetOutput(kGKeyStrokes, Variant::FromBstr(Bstr(r.key_strokes)));
  args.SetOutput(kGWindowState, Variant::FromI2(r.initial_window_state));
  args.SetOutput(kGPriority, Variant::FromI4(r.priority));
  args.SetOutput(kGMaxRuntime, Variant::FromI4(r.max_runtime));
  args.SetOutput(kGWorkingDirectory, Variant::FromBstr(Bstr(r.working_directory)));
  args.SetOutput(kGFlags, Variant::FromI4(flags_));
  return S_OK;
}

HRESULT Job::SetGeneralProps(InvokeArgs& args) {
  if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
  const std::string raw_name = args.Str(kGName).str();
  const std::string& new_comment = args.Str(kGComment).str();
  const int32_t new_flags = args.I4(kGFlags);

  const std::string old_name = name();
  JobRecord old;
  std::string old_comment;
  int32_t old_flags = 0;
  {
    std::lock_guard guard(lock());
    old = record_;
    old_comment = comment_;
    old_flags = flags_;
  }
  JobRecord updated = old;
  updated.application_name = args.Str(kGApplicationName).str();
  updated.application_parameters = args.Str(kGApplicationParameters).str();
  updated.account = args.Str(kGAccount).str();
  updated.password = args.Str(kGPassword).str();
  updated.key_strokes = StoredKeyStrokes(args.Str(kGKeyStrokes).str());
  updated.initial_window_state = args.I2(kGWindowState);
  updated.priority = args.I4(kGPriority);
  updated.max_runtime = args.I4(kGMaxRuntime);
  updated.working_directory = args.Str(kGWorkingDirectory).str();

  // What the call changes, compared as the values would be stored.
  uint32_t mask = 0;
  const auto differs = [&mask](bool changed, uint32_t bit) {
    if (changed) mask |= bit;
  };
  differs(TrimWhitespace(raw_name) != old_name, kNameChanged);
  differs(new_comment != old_comment, kCommentChanged);
  differs(new_flags != old_flags, kFlagsChanged);
  differs(updated.working_directory != old.working_directory, kWorkingDirectoryChanged);
  differs(updated.application_name != old.application_name, kApplicationNameChanged);
  differs(updated.application_parameters != old.application_parameters,
          kApplicationParametersChanged);
  differs(updated.account != old.account, kAccountChanged);
  differs(updated.key_strokes != old.key_strokes, kKeyStrokesChanged);
  differs(updated.initial_window_state != old.initial_window_state, kInitialWindowStateChanged);
  differs(updated.priority != old.priority, kPriorityChanged);
  differs(updated.max_runtime != old.max_runtime, kMaxRuntimeChanged);

  // Only a change of nothing but the flags is allowed while the job is busy.
  if (mask != kFlagsChanged) {
    if (HRESULT hr = CheckNotBusy(); Failed(hr)) return hr;
  }
  NameLock names = LockNames();
  std::string new_name;
  if (HRESULT hr = CheckNewName(raw_name, kNameInvalid, &new_name); Failed(hr)) return hr;
  // The shortcut and interactive rules look at the application and flags held before the call.
  if (HRESULT hr = CheckValues({CheckJobRecord(updated, {old.application_name, old_flags},
                                               JobRecordScope::kGeneralProps)});
      Failed(hr)) {
    return hr;
  }
  const std::pair<const std::string*, const char*> texts[] = {
      {&new_comment, "The comment"},
      {&updated.application_name, "The application name"},
      {&updated.application_parameters, "The application parameters"},
      {&updated.password, "The password"},
      {&updated.working_directory, "The working directory"},
  };
  for (const auto& [text, what] : texts) {
    if (HRESULT hr = CheckTextLength(*text, what); Failed(hr)) return hr;
  }

  // Only the general properties are stored: the record's other fields may have changed since.
  return CommitChange(
      mask, "General Properties Modified.",
      [&] {
        set_name(std::move(new_name));
        comment_ = new_comment;
        record_.application_name = std::move(updated.application_name);
        record_.application_parameters = std::move(updated.application_parameters);
        record_.account = std::move(updated.account);
        record_.password = std::move(updated.password);
        record_.key_strokes = std::move(updated.key_strokes);
        record_.initial_window_state = updated.initial_window_state;
        record_.priority = updated.priority;
        record_.max_runtime = updated.max_runtime;
        record_.working_directory = std::move(updated.working_directory);
        flags_ = new_flags;
      },
      std::move(names));
}

// --- Active script values

HRESULT Job::GetActiveScriptValues(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  std::lock_guard guard(lock());
  args.SetOutput(0, Variant::FromI2(record_.script_engine));
  args.SetOutput(1, Variant::FromI2(record_.script_condition));
  args.SetOutput(2, Variant::FromBstr(Bstr(record_.script)));
  return S_OK;
}

HRESULT Job::SetActiveScriptValues(InvokeArgs& args) {
  const int16_t engine = args.I2(0);
  const int16_t condition = args.I2(1);
  const std::string& script = args.Str(2).str();
  return PutProperty(
      0, "Active Script Values Modified.",
      [&] {
        if (HRESULT hr = CheckValues({CheckScriptEngine(engine), CheckScriptCondition(condition)});
            Failed(hr)) {
          return hr;
        }
        return CheckTextLength(script, "The script");
      },
      [&] {
        record_.script_engine = engine;
        record_.script_condition = condition;
        record_.script = script;
      });
}

// --- Exit codes

HRESULT Job::GetExitCodes(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  args.SetResult(Variant::FromI4(0));
  ExitCodeTable table;
  {
    std::lock_guard guard(lock());
    table = exit_codes_;
  }
  ExitCodeArraysResult arrays = ExitCodeArrays(table);
  if (arrays.failed_array) return ArrayFailed(kExitCodeArrayTexts[*arrays.failed_array]);
  args.SetOutput(kCodes, std::move(arrays.arrays.codes));
  args.SetOutput(kTypes, std::move(arrays.arrays.types));
  args.SetOutput(kNames, std::move(arrays.arrays.names));
  args.SetOutput(kComments, std::move(arrays.arrays.comments));
  args.SetResult(Variant::FromI4(static_cast<int32_t>(table.size())));
  return S_OK;
}

HRESULT Job::SetExitCodes(InvokeArgs& args) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  args.SetResult(Variant::FromI4(0));
  ExitCodeRows read = ReadExitCodeArrays(args.Input(kCodes), args.Input(kTypes), args.Input(kNames),
                                         args.Input(kComments));
  if (read.error == ExitCodeArraysError::kWrongTypes) {
    return Fail(E_INVALIDARG, "Invalid Array(s) specified in COrvexJob::SetExitCodes");
  }
  if (read.error == ExitCodeArraysError::kBoundsDiffer) {
    return Fail(E_INVALIDARG, "Number of elements in input SAFEARRAYs is not self-consistent!");
  }
  const bool delete_existing = args.Bool(kDeleteExisting) == VARIANT_TRUE;
  // The count returned is the number of entries written.
  args.SetResult(Variant::FromI4(static_cast<int32_t>(read.rows.size())));
  return CommitChange(kExitCodesChanged, "Exit Codes Modified.", [&] {
    if (delete_existing) exit_codes_.clear();
    for (ExitCodeRow& row : read.rows) exit_codes_[row.code] = std::move(row.entry);
  });
}

// --- Attached objects

HRESULT Job::AttachResource(InvokeArgs& args) {
  const int32_t quantity = args.I4(1);
  return ChangeAttached(args, ObjectKind::kResource, kResourceTexts, "New Resource Attached.",
                        [this, quantity](int32_t id) { resources_.Set(id, quantity); });
}

HRESULT Job::DetachResource(InvokeArgs& args) {
  return ChangeAttached(args, ObjectKind::kResource, kResourceTexts, "Resource Detached.",
                        [this](int32_t id) { resources_.Remove(id); });
}

HRESULT Job::DetachAllResources(InvokeArgs&) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  return CommitChange(0, "All Resources Detached.", [this] { resources_.Clear(); });
}

HRESULT Job::AttachMultipleResources(InvokeArgs& args) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  auto names = BstrElementsOf(args.Input(0));
  if (!names) {
    return Fail(E_INVALIDARG,
                "Invalid ResourceName SAFEARRAY received in IOrvexJob::AttachMultipleResources()");
  }
  auto quantities = I4ElementsOf(args.Input(1));
  if (!quantities) {
    return Fail(E_INVALIDARG,
                "Invalid ResourceQty SAFEARRAY received in IOrvexJob::AttachMultipleResources()");
  }
  const SafeArray& name_array = *args.Input(0).array();
  const SafeArray& quantity_array = *args.Input(1).array();
  if (name_array.GetLBound() != quantity_array.GetLBound() ||
      name_array.GetUBound() != quantity_array.GetUBound()) {
    return Fail(E_INVALIDARG,
                "Parameter Array bounds do not match in IOrvexJob::AttachMultipleResources()");
  }
  return AttachByName(
      args, ObjectKind::kResource, kResourceLookup, *names, 2, "Multiple Resources Attached.",
      [this] { resources_.Clear(); },
      [this, &quantities](size_t index, const std::string&, int32_t id, std::string*) {
        resources_.Set(id, (*quantities)[index]);
        return S_OK;
      });
}

HRESULT Job::GetResourceNames(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  args.SetResult(Variant::FromI4(0));
  std::vector<std::string> names;
  std::vector<int32_t> quantities;
  std::vector<int32_t> types;
  {
    std::lock_guard guard(lock());
    for (const auto& [object, quantity] :
         resources_.Live(runtime().catalogue(), ObjectKind::kResource)) {
      names.push_back(object->name());
      quantities.push_back(quantity);
      const auto* resource = dynamic_cast<const ResourceView*>(object.get());
      types.push_back(resource == nullptr ? 0 : resource->type());
    }
  }
  const size_t count = names.size();
  if (!SetBstrArrayOutput(args, 0, names)) {
    return ArrayFailed("OrvexSvc unable to create ResourceName SAFEARRAY");
  }
  if (!SetI4ArrayOutput(args, 1, std::move(quantities))) {
    return ArrayFailed("OrvexSvc unable to create ResourceQty SAFEARRAY");
  }
  if (!SetI4ArrayOutput(args, 2, std::move(types))) {
    return ArrayFailed("OrvexSvc unable to create ResourceType SAFEARRAY");
  }
  args.SetResult(Variant::FromI4(static_cast<int32_t>(count)));
  return S_OK;
}

HRESULT Job::AttachPredecessorJob(InvokeArgs& args) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  return predecessors_.Attach(*this, args);
}

HRESULT Job::DetachPredecessorJob(InvokeArgs& args) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  auto id = predecessors_.Detach(*this, args);
  if (!id.ok()) return id.hr();
  std::lock_guard guard(lock());
  satisfied_predecessors_.erase(id.value());
  return S_OK;
}

HRESULT Job::DetachAllPredecessorJobs(InvokeArgs&) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  {
    std::lock_guard guard(lock());
    satisfied_predecessors_.clear();
  }
  return predecessors_.DetachAll(*this);
}

HRESULT Job::AttachMultiplePredecessorJobs(InvokeArgs& args) {
  if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
  const HRESULT hr = predecessors_.AttachMultiple(*this, args);
  // With fvDeleteExisting the earlier predecessors are gone, and with them their satisfaction.
  const PredecessorJobs kept = predecessors_.entries();
  std::lock_guard guard(lock());
  std::erase_if(satisfied_predecessors_, [&kept](int32_t id) { return !kept.Contains(id); });
  return hr;
}

HRESULT Job::GetPredecessorJobs(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  return predecessors_.Get(*this, args);
}

// --- The object store record

void Job::SaveRecord(StoreWriter& out) const {
  StoredJob stored;
  stored.common = CommonRecord();
  const PredecessorJobs predecessors = predecessors_.entries();
  for (const auto& entry : predecessors.entries()) {
    stored.predecessor_jobs.emplace_back(entry.id, entry.values.flags);
    stored.predecessor_exit_codes.emplace_back(entry.id, entry.values.exit_codes);
  }
  {
    std::lock_guard guard(lock());
    for (const auto& entry : events_.entries()) stored.attached_events.emplace_back(entry.id, 0);
    for (const auto& entry : resources_.entries()) {
      stored.attached_resources.emplace_back(entry.id, entry.values);
    }
    for (const auto& [code, entry] : exit_codes_) {
      const auto key = static_cast<int32_t>(code);
      stored.exit_codes.push_back(StoredExitCode{key, key, entry.type, entry.name, entry.comment});
    }
    stored.job = record_;
  }
  WriteRecord(out, stored);
}

bool Job::LoadRecord(StoreReader& in, double version) {
  StoredJob stored;
  if (!ReadRecord(in, version, &stored)) return false;
  ApplyCommonRecord(stored.common);
  const Catalogue& catalogue = runtime().catalogue();
  // Links to events and resources that are gone are dropped; predecessor jobs may still follow
  // in this section, so their list keeps every ID and drops the dead ones when it is read.
  AttachedIds<> events;
  for (const auto& [id, value] : stored.attached_events) {
    if (catalogue.Find(ObjectKind::kEvent, id) != nullptr) events.Set(id);
  }
  AttachedIds<int32_t> resources;
  for (const auto& [id, quantity] : stored.attached_resources) {
    if (catalogue.Find(ObjectKind::kResource, id) != nullptr) resources.Set(id, quantity);
  }
  PredecessorJobs predecessors;
  for (const auto& [id, flags] : stored.predecessor_jobs) predecessors.Set(id, {flags, ""});
  for (const auto& [id, list] : stored.predecessor_exit_codes) {
    if (const PredecessorLink* link = predecessors.Find(id)) {
      predecessors.Set(id, {link->flags, list});
    }
  }
  predecessors_.set_entries(std::move(predecessors));
  // A code listed twice keeps its last entry.
  ExitCodeTable exit_codes;
  for (StoredExitCode& code : stored.exit_codes) {
    exit_codes[static_cast<uint32_t>(code.code)] =
        ExitCodeEntry{code.type, std::move(code.name), std::move(code.comment)};
  }
  std::lock_guard guard(lock());
  events_ = std::move(events);
  resources_ = std::move(resources);
  exit_codes_ = std::move(exit_codes);
  record_ = std::move(stored.job);
  return true;
}

}  // namespace orvex
