/*
 * Implements the scheduled job object: its record's properties, the general properties set in one
 * call, the script values, the exit-code table, the attached resources and predecessor jobs,
 * remote cloning and the object-store record. Reads pass CheckRead and then copy fields while
 * lock() is held. Writes pass CheckWritable, or the owner and not-busy checks, and validate
 * without the lock. They then hand CommitChange a changed-bit mask, a message and a store lambda
 * that runs under lock(). record_, exit_codes_, events_, resources_ and satisfied_predecessors_
 * are guarded by lock(); state, exit code and output interface are atomics; predecessors_ is read
 * and replaced only through entries() and set_entries(), outside lock().
 */
#include "objects/job.h"

#include <algorithm>
#include <utility>

#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "engine/resource_view.h"
#include "log/log_flags.h"
#include "orvex_stubs.h"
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

// The texts of CloneEx's steps, in the order they run.
constexpr std::string_view kCloneEnvironmentFailed = "Unable to clone Job Environment Block.";
constexpr std::string_view kCloneScriptFailed = "Unable to clone Job ActiveScript values.";
// Indexed by ExitCodeArrays' failed_array, so the order must stay codes, types, names, comments.
constexpr std::string_view kCloneExitCodeArrayFailed[] = {
    "Unable to create ExitCode Value SAFEARRAY",
    "Unable to create ExitCode Type SAFEARRAY",
    "Unable to create ExitCode Name SAFEARRAY",
    "Unable to create ExitCode Comment SAFEARRAY",
};
constexpr std::string_view kCloneExitCodesFailed = "Unable to set new Jobs ExitCodes";
constexpr std::string_view kCloneRetryCountFailed = "Unable to set new Jobs Retry Count";

// The texts GetExitCodes reports, indexed the same way as the clone texts above.
constexpr const char* kExitCodeArrayTexts[] = {
    "OrvexSvc unable to create ExitCode Value SAFEARRAY",
    "OrvexSvc unable to create ExitCode Type SAFEARRAY",
    "OrvexSvc unable to create ExitCode Name SAFEARRAY",
    "OrvexSvc unable to create ExitCode Comment SAFEARRAY",
};

// The service's own environment in the form of an environment block.
std::string ServiceEnvironmentBlock() {
  // Entries are joined by '\n' with no trailing separator: {"A=1", "B=2"} becomes "A=1\nB=2", and
  // an empty environment gives an empty block.
  std::string block;
  for (const std::string& entry : ProcessEnvironment()) {
    if (!block.empty()) block += '\n';
    block += entry;
  }
  return block;
}

}  // namespace

// The job's settings for the shared ScheduledObject code: its kinds, the history bit, the texts it
// reports and the screen-position mask.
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

// Looked up once: every new object asks for it.
const ClassInfo& Job::Class() {
  // A function-local static, initialised once, even when several objects are created at the same
  // time.
  static const ClassInfo& info = *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexJob");
  return info;
}

Job::Job(ObjectRuntime& runtime)
    : EventGatedObject(runtime, kTraits, Class(), *OrvexTypeLibrary().FindInterface(kInterface)) {
  // Set after the base constructor has run, so every new job starts with the default job flags.
  flags_ = kJobDefaultFlags;
}

// Returns a copy, so callers use the record without holding lock().
JobRecord Job::record() const {
  MutexLock guard(lock());
  return record_;
}

ExitCodeTable Job::exit_codes() const {
  MutexLock guard(lock());
  return exit_codes_;
}

// The record is replaced under lock(); MarkRecordChanged runs only after the lock is released.
void Job::TEST_SetRecord(JobRecord record) {
  {
    MutexLock guard(lock());
    record_ = std::move(record);
  }
  MarkRecordChanged();
}

void Job::TEST_SetOutcome(int32_t output_interface, uint32_t exit_code) {
  // The exit code is stored before SetOutcome, so it is already in place when the outcome serial
  // moves.
  exit_code_.store(exit_code);
  SetOutcome(output_interface);
}

void Job::SetOutcome(int32_t output_interface) {
  active_output_interface_.store(output_interface);
  // Output 0 records no outcome. The serial counts only non-zero outcomes: SetOutcome(0) leaves it
  // unchanged, SetOutcome(3) raises it by one.
  if (output_interface != 0) outcome_serial_.fetch_add(1);
}

void Job::TEST_MarkPredecessorSatisfied(int32_t job_id) {
  MutexLock guard(lock());
  satisfied_predecessors_.insert(job_id);
}

void Job::TEST_ClearSatisfiedPredecessors() {
  MutexLock guard(lock());
  satisfied_predecessors_.clear();
}

std::set<int32_t> Job::TEST_satisfied_predecessors() const {
  MutexLock guard(lock());
  return satisfied_predecessors_;
}

// Reads the atomic state without lock(). A job pending start, running or pending termination
// counts as busy.
bool Job::Busy() const {
  const int32_t state = state_.load();
  return state == kJobPendingStart || state == kJobRunning || state == kJobPendingTermination;
}

OleDate Job::RunTime() const {
  MutexLock guard(lock());
  return run_date_;
}

void Job::OnPublish() {
  const CallContext* call = CurrentCall();
  // With no current call, or a call with no account, the creator is left as it was.
  if (call == nullptr || call->account.empty()) return;
  MutexLock guard(lock());
  record_.creator = call->account;
}

HRESULT Job::InvokeMember(const MemberInfo& member, InvokeArgs& args) {
  // Member calls are decoded by the generated IOrvexJob stub, which calls the typed methods below.
  return InvokeIOrvexJob(*this, member, args);
}

// --- Validation and cloning

HRESULT Job::Validate() {
  std::string trimmed;
  // Only the check matters here; the trimmed name is not used.
  RETURN_IF_FAILED(CheckNewName(name(), kNameInvalid, &trimmed));
  const JobRecord r = record();
  // The whole record is checked against the job's current application name and flags.
  return CheckValues({CheckJobRecord(r, {r.application_name, flags()}, JobRecordScope::kWhole)});
}

void Job::CopyKindFields(ScheduledObject& copy) const {
  auto& target = static_cast<Job&>(copy);
  // The predecessors are copied through their own accessors before the pair of locks is taken.
  target.predecessors_.set_entries(predecessors_.entries());
  // Both objects' locks are held together while the kind fields are copied. The copy's creator is
  // left empty, for OnPublish to fill from the publishing caller.
  PairMutexLock guard(lock(), target.lock());
  target.record_ = record_;
  target.record_.creator.clear();
  target.exit_codes_ = exit_codes_;
  target.events_ = events_;
  target.resources_ = resources_;
}

// Replays this job's settings on a remote object in a fixed order, stopping at the first failed
// call. Every step between SetGeneralProps and RetryCount sets failure_text when it fails; a
// failure of the first or the last call returns its HRESULT and leaves failure_text untouched.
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
  // Wraps a call's result: on failure it also records that step's text.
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
  // If an array cannot be built, SetExitCodes is never called; the step fails with E_FAIL and the
  // text for that array.
  if (arrays.failed_array) return step(kCloneExitCodeArrayFailed[*arrays.failed_array], E_FAIL);
  // delete_existing is true, so the remote table ends up exactly this job's table rather than a
  // merge with its own.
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
  // The last step: its failure is returned without a failure text.
  return call("RetryInterval", MemberKind::kPropertyPut, {Variant::FromI4(r.retry_interval)});
}

// --- Property helpers

HRESULT Job::PutProperty(uint32_t mask, std::string_view message,
                         const std::function<HRESULT()>& check,
                         const std::function<void()>& store) {
  // The check runs before any lock is taken; several checks call record(), which takes lock()
  // itself.
  RETURN_IF_FAILED(CheckWritable());
  RETURN_IF_FAILED(check());
  return CommitChange(mask, message, store);
}

HRESULT Job::GetFields(const std::function<void(const JobRecord&)>& read) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock guard(lock());
  read(record_);
  return S_OK;
}

HRESULT Job::CheckValues(std::initializer_list<JobRefusal> checks) const {
  for (const JobRefusal& refusal : checks) {
    // The first refusal in the list wins and is returned as E_INVALIDARG with its text; later
    // checks are not reported.
    if (refusal) return Fail(E_INVALIDARG, std::string(*refusal));
  }
  return S_OK;
}

HRESULT Job::ArrayFailed(const char* text) const {
  // Writes the text to the service's report and also returns it to the caller with E_FAIL.
  ORVEX_REPORT(kReportError, text);
  return Fail(E_FAIL, text);
}

// --- Text properties

HRESULT Job::get_WorkingDirectory(Bstr* value) {
  return GetFields([value](const JobRecord& r) { *value = Bstr(r.working_directory); });
}

HRESULT Job::put_WorkingDirectory(const Bstr& new_value) {
  const std::string& value = new_value.str();
  return PutProperty(
      kWorkingDirectoryChanged, "Working Directory Modified.",
      [&] {
        // The directory is checked against the application name held now, read through record().
        if (HRESULT hr = CheckValues({CheckWorkingDirectory(value, record().application_name)});
            Failed(hr)) {
          return hr;
        }
        return CheckTextLength(value, "The working directory");
      },
      [&]() REQUIRES(lock()) { record_.working_directory = value; });
}

HRESULT Job::get_ApplicationName(Bstr* value) {
  return GetFields([value](const JobRecord& r) { *value = Bstr(r.application_name); });
}

HRESULT Job::put_ApplicationName(const Bstr& new_value) {
  const std::string& value = new_value.str();
  return PutProperty(
      kApplicationNameChanged, "Application Name Modified.",
      [&] {
        RETURN_IF_FAILED(CheckValues({CheckApplicationName(value)}));
        return CheckTextLength(value, "The application name");
      },
      [&]() REQUIRES(lock()) { record_.application_name = value; });
}

HRESULT Job::get_ApplicationParameters(Bstr* value) {
  return GetFields([value](const JobRecord& r) { *value = Bstr(r.application_parameters); });
}

HRESULT Job::put_ApplicationParameters(const Bstr& new_value) {
  const std::string& value = new_value.str();
  return PutProperty(
      kApplicationParametersChanged, "Application Parameters Modified.",
      [&] { return CheckTextLength(value, "The application parameters"); },
      [&]() REQUIRES(lock()) { record_.application_parameters = value; });
}

HRESULT Job::get_Account(Bstr* value) {
  return GetFields([value](const JobRecord& r) { *value = Bstr(r.account); });
}

HRESULT Job::put_Account(const Bstr& new_value) {
  // The account needs the owner and a job that is not busy, not just a writable object; its length
  // is judged by CheckAccountFits.
  RETURN_IF_FAILED(CheckOwner());
  RETURN_IF_FAILED(CheckNotBusy());
  const std::string& value = new_value.str();
  if (HRESULT hr = CheckValues({CheckAccount(value), CheckAccountFits(value)}); Failed(hr)) {
    return hr;
  }
  return CommitChange(kAccountChanged, "Account Modified.",
                      [&]() REQUIRES(lock()) { record_.account = value; });
}

HRESULT Job::put_Password(const Bstr& new_value) {
  RETURN_IF_FAILED(CheckOwner());
  RETURN_IF_FAILED(CheckNotBusy());
  const std::string& value = new_value.str();
  RETURN_IF_FAILED(CheckValues({CheckPassword(value)}));
  RETURN_IF_FAILED(CheckTextLength(value, "The password"));
  // A password change is neither announced nor logged, but it is saved: a password that reverted
  // to the old one after a restart would make every later logon of the job fail.
  {
    MutexLock guard(lock());
    record_.password = value;
  }
  SaveIfPublished();
  return S_OK;
}

HRESULT Job::get_Password(const Bstr&, Bstr* value) {
  // The authorisation code takes part in nothing. READ lets a caller call; only those who may
  // set the password get it (scrambled), everyone else an empty text.
  const bool may_see = CallerMaySeeSecrets();
  return GetFields([value, may_see](const JobRecord& r) {
    *value = Bstr(may_see ? PasswordScramble(std::string_view(r.password)) : std::string());
  });
}

HRESULT Job::get_KeyStrokes(Bstr* value) {
  return GetFields([value](const JobRecord& r) { *value = Bstr(r.key_strokes); });
}

// The value is stored in its StoredKeyStrokes form, so get_KeyStrokes returns that form rather
// than the text given.
HRESULT Job::put_KeyStrokes(const Bstr& new_value) {
  const std::string& value = new_value.str();
  return PutProperty(
      kKeyStrokesChanged, "Keystrokes Modified.",
      [&] { return CheckValues({CheckKeyStrokes(value)}); },
      [&]() REQUIRES(lock()) { record_.key_strokes = StoredKeyStrokes(value); });
}

HRESULT Job::get_EnvironmentBlock(Bstr* value) {
  RETURN_IF_FAILED(CheckRead());
  // Only the returned value is filled in; the stored block stays empty, so the template follows
  // the service's own environment on every call.
  std::string block = record().environment_block;
  // An empty block hands out the service's own environment, as a template for the caller.
  if (block.empty()) block = ServiceEnvironmentBlock();
  *value = Bstr(std::move(block));
  return S_OK;
}

HRESULT Job::put_EnvironmentBlock(const Bstr& new_value) {
  const std::string& value = new_value.str();
  return PutProperty(
      kEnvironmentBlockChanged, "Environment Block Modified.",
      [&] { return CheckTextLength(value, "The environment block"); },
      [&]() REQUIRES(lock()) { record_.environment_block = value; });
}

// --- Numeric properties

HRESULT Job::get_InitialWindowState(int16_t* value) {
  return GetFields([value](const JobRecord& r) { *value = r.initial_window_state; });
}

// The window state is checked against the job's current flags.
HRESULT Job::put_InitialWindowState(int16_t value) {
  return PutProperty(
      kInitialWindowStateChanged, "Initial Window State Modified.",
      [&] { return CheckValues({CheckWindowState(value, flags(), JobCheckSite::kPropertyPut)}); },
      [&]() REQUIRES(lock()) { record_.initial_window_state = value; });
}

HRESULT Job::get_Priority(int32_t* value) {
  return GetFields([value](const JobRecord& r) { *value = r.priority; });
}

HRESULT Job::put_Priority(int32_t value) {
  return PutProperty(
      kPriorityChanged, "Priority Modified.", [&] { return CheckValues({CheckPriority(value)}); },
      [&]() REQUIRES(lock()) { record_.priority = value; });
}

HRESULT Job::get_MaxRuntime(int32_t* value) {
  return GetFields([value](const JobRecord& r) { *value = r.max_runtime; });
}

HRESULT Job::put_MaxRuntime(int32_t value) {
  // Max runtime and retry count accept any value.
  return PutProperty(
      kMaxRuntimeChanged, "Max Runtime Modified.", [] { return S_OK; },
      [&]() REQUIRES(lock()) { record_.max_runtime = value; });
}

HRESULT Job::get_RetryCount(int16_t* value) {
  return GetFields([value](const JobRecord& r) { *value = r.retry_count; });
}

HRESULT Job::put_RetryCount(int16_t value) {
  return PutProperty(
      kRetryCountChanged, "Retry Count Modified.", [] { return S_OK; },
      [&]() REQUIRES(lock()) { record_.retry_count = value; });
}

HRESULT Job::get_RetryInterval(int32_t* value) {
  return GetFields([value](const JobRecord& r) { *value = r.retry_interval; });
}

HRESULT Job::put_RetryInterval(int32_t value) {
  return PutProperty(
      kRetryIntervalChanged, "Retry Interval Modified.",
      [&] {
        // The interval is checked against the current retry count. put_RetryCount does not check
        // the interval it would combine with.
        return CheckValues(
            {CheckRetryInterval(record().retry_count, value, JobCheckSite::kPropertyPut)});
      },
      [&]() REQUIRES(lock()) { record_.retry_interval = value; });
}

// --- Run-time properties

HRESULT Job::get_State(int32_t* value) {
  RETURN_IF_FAILED(CheckRead());
  *value = state();
  return S_OK;
}

HRESULT Job::get_ActiveOutputInterface(int32_t* value) {
  RETURN_IF_FAILED(CheckRead());
  *value = active_output_interface();
  return S_OK;
}

HRESULT Job::get_ExitCode(int32_t* value) {
  // The exit code is unsigned inside; the cast hands 0xFFFFFFFF out as -1.
  RETURN_IF_FAILED(CheckRead());
  *value = static_cast<int32_t>(exit_code());
  return S_OK;
}

// --- General properties

HRESULT Job::GetGeneralProps(Bstr* name_out, Bstr* comment, Bstr* application_name,
                             Bstr* application_parameters, Bstr* account, Bstr* password,
                             Bstr* key_strokes, int16_t* window_state, int32_t* priority,
                             int32_t* max_runtime, Bstr* working_directory, int32_t* flags) {
  RETURN_IF_FAILED(CheckRead());
  // name() and CallerMaySeeSecrets() are called before lock() is taken. Every other field is then
  // read under a single hold, so all of them come from the same moment.
  const std::string job_name = name();
  const bool may_see_password = CallerMaySeeSecrets();
  MutexLock guard(lock());
  const JobRecord& r = record_;
  *name_out = Bstr(job_name);
  *comment = Bstr(comment_);
  *application_name = Bstr(r.application_name);
  *application_parameters = Bstr(r.application_parameters);
  *account = Bstr(r.account);
  *password = Bstr(may_see_password ? PasswordScramble(std::string_view(r.password)) : "");
  *key_strokes = Bstr(r.key_strokes);
  *window_state = r.initial_window_state;
  *priority = r.priority;
  *max_runtime = r.max_runtime;
  *working_directory = Bstr(r.working_directory);
  *flags = flags_;
  return S_OK;
}

HRESULT Job::SetGeneralProps(const Bstr& name_arg, const Bstr& comment_arg,
                             const Bstr& application_name, const Bstr& application_parameters,
                             const Bstr& account, const Bstr& password, const Bstr& key_strokes,
                             int16_t window_state, int32_t priority, int32_t max_runtime,
                             const Bstr& working_directory, int32_t flags_arg) {
  RETURN_IF_FAILED(CheckWrite());
  // Kept untrimmed: it is trimmed for the comparison and again by CheckNewName.
  const std::string raw_name = name_arg.str();
  const std::string& new_comment = comment_arg.str();
  const int32_t new_flags = flags_arg;

  const std::string old_name = name();
  JobRecord old;
  std::string old_comment;
  int32_t old_flags = 0;
  {
    MutexLock guard(lock());
    // A snapshot taken under the lock; the comparisons and checks below use it without holding the
    // lock.
    old = record_;
    old_comment = comment_;
    old_flags = flags_;
  }
  JobRecord updated = old;
  updated.application_name = application_name.str();
  updated.application_parameters = application_parameters.str();
  updated.account = account.str();
  updated.password = password.str();
  updated.key_strokes = StoredKeyStrokes(key_strokes.str());
  updated.initial_window_state = window_state;
  updated.priority = priority;
  updated.max_runtime = max_runtime;
  updated.working_directory = working_directory.str();

  // What the call changes, compared as the values would be stored.
  uint32_t mask = 0;
  const auto differs = [&mask](bool changed, uint32_t bit) {
    if (changed) mask |= bit;
  };
  // The name is compared trimmed, so passing " Nightly " for a job named "Nightly" sets no name
  // bit. A changed password sets no bit at all.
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
    // A call that changes nothing has mask 0 and is also refused while the job is busy, as is any
    // call that changes the flags together with another field.
    RETURN_IF_FAILED(CheckNotBusy());
  }
  // The name lock is held from the uniqueness check through CommitChange, which takes it over, so
  // no other rename can slip in between the check and the commit.
  NameLock names = LockNames();
  std::string new_name;
  RETURN_IF_FAILED(CheckNewName(raw_name, kNameInvalid, &new_name));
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
    RETURN_IF_FAILED(CheckTextLength(*text, what));
  }

  // Only the general properties are stored: the record's other fields may have changed since.
  return CommitChange(
      mask, "General Properties Modified.",
      [&]() REQUIRES(lock()) {
        set_name(std::move(new_name));
        comment_ = new_comment;
        // The fields outside the general properties, such as the script, environment block, retry
        // values and password-only paths, keep whatever record_ holds at commit time.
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

HRESULT Job::GetActiveScriptValues(int16_t* engine, int16_t* condition, Bstr* script) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock guard(lock());
  *engine = record_.script_engine;
  *condition = record_.script_condition;
  *script = Bstr(record_.script);
  return S_OK;
}

HRESULT Job::SetActiveScriptValues(int16_t engine, int16_t condition, const Bstr& script_arg) {
  const std::string& script = script_arg.str();
  // A script change sets no changed bit, but it is still committed with its message.
  return PutProperty(
      0, "Active Script Values Modified.",
      [&] {
        if (HRESULT hr = CheckValues({CheckScriptEngine(engine), CheckScriptCondition(condition)});
            Failed(hr)) {
          return hr;
        }
        return CheckTextLength(script, "The script");
      },
      [&]() REQUIRES(lock()) {
        record_.script_engine = engine;
        record_.script_condition = condition;
        record_.script = script;
      });
}

// --- Exit codes

HRESULT Job::GetExitCodes(Variant* codes, Variant* types, Variant* names, Variant* comments,
                          int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  *count = 0;
  ExitCodeTable table;
  {
    MutexLock guard(lock());
    // Copied under lock(); the arrays are built after the lock is released.
    table = exit_codes_;
  }
  ExitCodeArraysResult arrays = ExitCodeArrays(table);
  // On failure the outputs are left untouched and count stays 0.
  if (arrays.failed_array) return ArrayFailed(kExitCodeArrayTexts[*arrays.failed_array]);
  *codes = std::move(arrays.arrays.codes);
  *types = std::move(arrays.arrays.types);
  *names = std::move(arrays.arrays.names);
  *comments = std::move(arrays.arrays.comments);
  *count = static_cast<int32_t>(table.size());
  return S_OK;
}

HRESULT Job::SetExitCodes(const Variant& codes, const Variant& types, const Variant& names,
                          const Variant& comments, VARIANT_BOOL delete_existing_arg,
                          int32_t* count) {
  RETURN_IF_FAILED(CheckWritable());
  *count = 0;
  ExitCodeRows read = ReadExitCodeArrays(codes, types, names, comments);
  // The two kinds of refusal get their own texts; no rows are read in either case.
  if (read.error == ExitCodeArraysError::kWrongTypes) {
    return Fail(E_INVALIDARG, "Invalid Array(s) specified in COrvexJob::SetExitCodes");
  }
  if (read.error == ExitCodeArraysError::kBoundsDiffer) {
    return Fail(E_INVALIDARG, "Number of elements in input SAFEARRAYs is not self-consistent!");
  }
  const bool delete_existing = delete_existing_arg == VARIANT_TRUE;
  for (const ExitCodeRow& row : read.rows) {
    // Every row is checked before anything is written, so one over-long name or comment refuses
    // the whole call.
    RETURN_IF_FAILED(CheckTextLength(row.entry.name, "An exit code's name"));
    RETURN_IF_FAILED(CheckTextLength(row.entry.comment, "An exit code's comment"));
  }
  {
    MutexLock hold(lock());
    // Example: a table of 1020 codes and 10 new codes without deleting gives 1030 entries and is
    // refused; with delete_existing the same rows give 10 and pass.
    if (SizeAfterWriting(exit_codes_, read.rows, delete_existing) > kMaxExitCodes) {
      return Fail(E_INVALIDARG,
                  "A job may have at most " + std::to_string(kMaxExitCodes) + " exit codes.");
    }
  }
  // The count returned is the number of entries written.
  *count = static_cast<int32_t>(read.rows.size());
  return CommitChange(kExitCodesChanged, "Exit Codes Modified.", [&]() REQUIRES(lock()) {
    if (delete_existing) exit_codes_.clear();
    // A code that appears twice in the rows keeps its last entry.
    for (ExitCodeRow& row : read.rows) exit_codes_[row.code] = std::move(row.entry);
  });
}

// --- Attached objects

HRESULT Job::AttachResource(const DispatchPtr& resource, int32_t quantity) {
  // ChangeAttached turns the resource into its ID, using the given texts for each failure, and
  // runs the lambda under lock().
  return ChangeAttached(resource, ObjectKind::kResource, kResourceTexts, "New Resource Attached.",
                        [this, quantity](int32_t id)
                            REQUIRES(lock()) { resources_.Set(id, quantity); });
}

HRESULT Job::DetachResource(const DispatchPtr& resource) {
  return ChangeAttached(resource, ObjectKind::kResource, kResourceTexts, "Resource Detached.",
                        [this](int32_t id) REQUIRES(lock()) { resources_.Remove(id); });
}

HRESULT Job::DetachAllResources() {
  RETURN_IF_FAILED(CheckWritable());
  // Clearing the resources sets no changed bit.
  return CommitChange(0, "All Resources Detached.",
                      [this]() REQUIRES(lock()) { resources_.Clear(); });
}

HRESULT Job::AttachMultipleResources(const Variant& names_arg, const Variant& quantities_arg,
                                     VARIANT_BOOL delete_existing, int32_t* attached) {
  RETURN_IF_FAILED(CheckWritable());
  // Both arrays must have the right element type before their bounds are compared.
  auto names = BstrElementsOf(names_arg);
  if (!names) {
    return Fail(E_INVALIDARG,
                "Invalid ResourceName SAFEARRAY received in IOrvexJob::AttachMultipleResources()");
  }
  auto quantities = I4ElementsOf(quantities_arg);
  if (!quantities) {
    return Fail(E_INVALIDARG,
                "Invalid ResourceQty SAFEARRAY received in IOrvexJob::AttachMultipleResources()");
  }
  const SafeArray& name_array = *names_arg.array();
  const SafeArray& quantity_array = *quantities_arg.array();
  if (name_array.GetLBound() != quantity_array.GetLBound() ||
      name_array.GetUBound() != quantity_array.GetUBound()) {
    return Fail(E_INVALIDARG,
                "Parameter Array bounds do not match in IOrvexJob::AttachMultipleResources()");
  }
  // The first lambda empties the resources when delete_existing is set; the second gives each
  // resolved name the quantity at the same position in the quantities array.
  return AttachByName(
      ObjectKind::kResource, kResourceLookup, *names, delete_existing,
      "Multiple Resources Attached.", [this]() REQUIRES(lock()) { resources_.Clear(); },
      [this, &quantities](size_t index, const std::string&, int32_t id, std::string*)
          REQUIRES(lock()) {
            resources_.Set(id, (*quantities)[index]);
            return S_OK;
          },
      attached);
}

HRESULT Job::GetResourceNames(Variant* names_out, Variant* quantities_out, Variant* types_out,
                              int32_t* count_out) {
  RETURN_IF_FAILED(CheckRead());
  *count_out = 0;
  std::vector<std::string> names;
  std::vector<int32_t> quantities;
  std::vector<int32_t> types;
  {
    MutexLock guard(lock());
    // Only resources still found in the catalogue are listed, and all of them are gathered under
    // one hold of lock().
    for (const auto& [object, quantity] :
         resources_.Live(runtime().catalogue(), ObjectKind::kResource, *this)) {
      names.push_back(object->name());
      quantities.push_back(quantity);
      const auto* resource = dynamic_cast<const ResourceView*>(object.get());
      // A live object that is not a ResourceView is listed with type 0.
      types.push_back(resource == nullptr ? 0 : resource->type());
    }
  }
  // The count is taken before the vectors are moved into the arrays.
  const size_t count = names.size();
  if (!SetBstrArray(names, names_out)) {
    return ArrayFailed("OrvexSvc unable to create ResourceName SAFEARRAY");
  }
  if (!SetI4Array(std::move(quantities), quantities_out)) {
    return ArrayFailed("OrvexSvc unable to create ResourceQty SAFEARRAY");
  }
  if (!SetI4Array(std::move(types), types_out)) {
    return ArrayFailed("OrvexSvc unable to create ResourceType SAFEARRAY");
  }
  *count_out = static_cast<int32_t>(count);
  return S_OK;
}

HRESULT Job::AttachPredecessorJob(const DispatchPtr& job, int32_t flags, const Bstr& exit_codes) {
  RETURN_IF_FAILED(CheckWritable());
  return predecessors_.Attach(*this, job, flags, exit_codes);
}

HRESULT Job::DetachPredecessorJob(const DispatchPtr& job) {
  RETURN_IF_FAILED(CheckWritable());
  auto id = predecessors_.Detach(*this, job);
  // The detached job's satisfaction is forgotten too, so if it is attached again it must be
  // satisfied anew.
  if (!id.ok()) return id.hr();
  MutexLock guard(lock());
  satisfied_predecessors_.erase(id.value());
  return S_OK;
}

HRESULT Job::DetachAllPredecessorJobs() {
  RETURN_IF_FAILED(CheckWritable());
  {
    MutexLock guard(lock());
    // Satisfaction is cleared first, whatever DetachAll then returns.
    satisfied_predecessors_.clear();
  }
  return predecessors_.DetachAll(*this);
}

HRESULT Job::AttachMultiplePredecessorJobs(const Variant& names, const Variant& flags,
                                           const Variant& exit_codes, VARIANT_BOOL delete_existing,
                                           int32_t* attached) {
  RETURN_IF_FAILED(CheckWritable());
  // The satisfied set is pruned to the IDs still attached whether the call succeeded or not; its
  // HRESULT is returned after pruning.
  const HRESULT hr =
      predecessors_.AttachMultiple(*this, names, flags, exit_codes, delete_existing, attached);
  // With fvDeleteExisting the earlier predecessors are gone, and with them their satisfaction.
  const PredecessorJobs kept = predecessors_.entries();
  MutexLock guard(lock());
  std::erase_if(satisfied_predecessors_, [&kept](int32_t id) { return !kept.Contains(id); });
  return hr;
}

HRESULT Job::GetPredecessorJobs(Variant* names, Variant* flags, Variant* exit_codes,
                                int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  return predecessors_.Get(*this, names, flags, exit_codes, count);
}

// --- The object store record

void Job::SaveRecord(StoreWriter& out) const {
  StoredJob stored;
  stored.common = CommonRecord();
  // Read through predecessors_' own accessor, before lock() is taken.
  const PredecessorJobs predecessors = predecessors_.entries();
  for (const auto& entry : predecessors.entries()) {
    stored.predecessor_jobs.emplace_back(entry.id, entry.values.flags);
    stored.predecessor_exit_codes.emplace_back(entry.id, entry.values.exit_codes);
  }
  {
    MutexLock guard(lock());
    for (const auto& entry : events_.entries()) {
      stored.attached_events.emplace_back(entry.id, entry.values.value);
    }
    for (const auto& entry : resources_.entries()) {
      stored.attached_resources.emplace_back(entry.id, entry.values);
    }
    for (const auto& [code, entry] : exit_codes_) {
      // The code is stored as int32 in both key fields, so 0xFFFFFFFF is saved as -1.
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
    // An event that no longer exists in the catalogue is dropped here.
    if (catalogue.Find(ObjectKind::kEvent, id) != nullptr) events.Set(id, {value});
  }
  AttachedIds<int32_t> resources;
  for (const auto& [id, quantity] : stored.attached_resources) {
    if (catalogue.Find(ObjectKind::kResource, id) != nullptr) resources.Set(id, quantity);
  }
  PredecessorJobs predecessors;
  // The flags come first. An exit-code list is applied only to an ID already listed with flags; a
  // list with no matching flags entry is ignored.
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
    // The cast restores the unsigned code, so a stored -1 becomes 0xFFFFFFFF.
    exit_codes[static_cast<uint32_t>(code.code)] =
        ExitCodeEntry{code.type, std::move(code.name), std::move(code.comment)};
  }
  // All four fields are replaced in one hold, so no reader sees a half-loaded job.
  MutexLock guard(lock());
  events_ = std::move(events);
  resources_ = std::move(resources);
  exit_codes_ = std::move(exit_codes);
  record_ = std::move(stored.job);
  return true;
}

}  // namespace orvex
