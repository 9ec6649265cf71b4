// The values of a job's record (JobRecord, store_records.h: the persistent properties that are
// the job's own): the bits and codes they take, their limits, and their validation.
//
// VALIDATION. Each rule is stated once, with its refusal text, as one check below; the property
// setters run the checks of their own value, and CheckJobRecord composes them into the check of a
// whole record that Publish runs and, over the values it sets, SetGeneralProps. A check returns
// the text to refuse with (E_INVALIDARG), or nullopt. The name (trimmed, unique in the
// catalogue) is checked by the object before any of these, and the length of texts is
// ScheduledObject's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exec/script_protocol.h"
#include "store/store_records.h"

namespace orvex {

// Job flags.
inline constexpr int32_t kJobEnabled = 0x001;
inline constexpr int32_t kJobInteractive = 0x002;
inline constexpr int32_t kJobSkipIfUsersLoggedOn = 0x008;
inline constexpr int32_t kJobLogHistory = 0x020;
inline constexpr int32_t kJobUsesOwnVm = 0x040;
inline constexpr int32_t kJobAutoTerminate = 0x080;
inline constexpr int32_t kJobStdoutCapture = 0x100;
inline constexpr int32_t kJobDefaultFlags = kJobInteractive | kJobLogHistory;

// Priority classes, and the window states of an interactive job.
inline constexpr int32_t kPriorityNormal = 32;
inline constexpr int32_t kPriorityIdle = 64;
inline constexpr int32_t kPriorityHigh = 128;
inline constexpr int32_t kPriorityRealTime = 256;
inline constexpr int16_t kWindowNormal = 1;
inline constexpr int16_t kWindowMinimized = 2;
inline constexpr int16_t kWindowMaximized = 3;

// No active script engine (the engines' codes are exec/script_protocol.h's), and the conditions.
inline constexpr int16_t kScriptNone = 0;
inline constexpr int16_t kScriptNever = 0;
inline constexpr int16_t kScriptAfterProcess = 1;
inline constexpr int16_t kScriptBeforeProcess = 2;

// The keystroke hand-over to the injection holds 1023 UTF-16 units and a terminator; the logon
// takes a domain of at most 15 and a user name of at most 255 units.
inline constexpr size_t kMaxKeyStrokesLength = 1023;
inline constexpr size_t kMaxAccountDomainLength = 15;
inline constexpr size_t kMaxAccountUserLength = 255;

// Whether a job with `flags` captures its output: StdoutCapture on a job that is not interactive.
constexpr bool CapturesOutput(int32_t flags) {
  return (flags & (kJobInteractive | kJobStdoutCapture)) == kJobStdoutCapture;
}

// The ranges of the coded values.
bool ValidPriority(int32_t priority);
bool ValidWindowState(int16_t state);
bool ValidScriptEngine(int16_t engine);
bool ValidScriptCondition(int16_t condition);

// KeyStrokes as stored: lower case (ASCII letters; other characters are typed as they are).
std::string StoredKeyStrokes(std::string_view key_strokes);
bool KeyStrokesFit(std::string_view key_strokes);
// Whether the domain (before the first backslash) and the user (after it, or the whole account
// without one) fit the logon's limits.
bool AccountPartsFit(std::string_view account);

// --- Validation

using JobRefusal = std::optional<std::string_view>;

// Where a check runs. Two rules differ between a property's own setter and the checks of a
// record: the window state's refusal is worded differently, and the retry interval's setter
// refuses any interval below 1 where the record refuses only 0.
enum class JobCheckSite { kPropertyPut, kRecord };

JobRefusal CheckApplicationName(std::string_view application_name);
// `application_name` decides whether the job starts a shortcut, which needs no working directory.
JobRefusal CheckWorkingDirectory(std::string_view working_directory,
                                 std::string_view application_name);
JobRefusal CheckAccount(std::string_view account);
JobRefusal CheckAccountFits(std::string_view account);
JobRefusal CheckPassword(std::string_view password);
JobRefusal CheckKeyStrokes(std::string_view key_strokes);
// Only a job that `flags` make interactive needs a window state.
JobRefusal CheckWindowState(int16_t window_state, int32_t flags, JobCheckSite site);
JobRefusal CheckPriority(int32_t priority);
JobRefusal CheckRetryInterval(int16_t retry_count, int32_t retry_interval, JobCheckSite site);
JobRefusal CheckScriptEngine(int16_t engine);
JobRefusal CheckScriptCondition(int16_t condition);

// The values a record check covers: all of them (Publish), or those SetGeneralProps sets.
enum class JobRecordScope { kWhole, kGeneralProps };

// What two rules measure a record against: Publish passes the record's own application name and
// the job's flags, SetGeneralProps those the job held before the call.
struct JobCheckBasis {
  std::string_view application_name;  // the working directory's shortcut rule
  int32_t flags;                      // the window state's interactive rule
};

// The first refusal of `record`, checked in this order: application name, working directory,
// account, password, (whole) retry interval, window state, priority, then (whole) script
// condition and script engine, or (general properties) the account's parts and the keystrokes.
JobRefusal CheckJobRecord(const JobRecord& record, const JobCheckBasis& basis,
                          JobRecordScope scope);

}  // namespace orvex
