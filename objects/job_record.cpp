/*
 * Implements the value ranges, length limits and refusal checks of a job record. Each Check
 * function turns one rule into a JobRefusal through RefuseIf, and CheckJobRecord runs them in a
 * fixed order and returns the first refusal. Lengths bounded by the logon and the keystroke
 * hand-over are counted in UTF-16 units, not in UTF-8 bytes.
 */
#include "objects/job_record.h"

#include "automation/bstr.h"
#include "exec/shortcut_path.h"
#include "platform/text.h"

namespace orvex {
namespace {

// Converts to a Bstr and counts its UTF-16 units, so a four-byte UTF-8 character counts as two
// units and any shorter character counts as one.
size_t Utf16Units(std::string_view text) { return Bstr(text).Utf16Length(); }

// A refusal with `text` when `refused`.
JobRefusal RefuseIf(bool refused, std::string_view text) {
  // The refusal keeps only a view of `text`; every caller here passes a string literal, so the
  // view outlives the call.
  return refused ? JobRefusal(text) : std::nullopt;
}

}  // namespace

bool ValidPriority(int32_t priority) {
  // The priority codes are the separate values 32, 64, 128 and 256, so validity is membership in
  // that set rather than a range, and a neighbour such as 33 is refused.
  return priority == kPriorityRealTime || priority == kPriorityHigh ||
         priority == kPriorityNormal || priority == kPriorityIdle;
}

bool ValidWindowState(int16_t state) { return state >= kWindowNormal && state <= kWindowMaximized; }

bool ValidScriptEngine(int16_t engine) {
  return engine == kScriptNone || engine == kScriptEngineVbScript ||
         engine == kScriptEngineJScript || engine == kScriptEnginePerlScript;
}

bool ValidScriptCondition(int16_t condition) {
  return condition >= kScriptNever && condition <= kScriptBeforeProcess;
}

std::string StoredKeyStrokes(std::string_view key_strokes) { return AsciiLower(key_strokes); }

bool KeyStrokesFit(std::string_view key_strokes) {
  // Each UTF-16 unit needs at least one UTF-8 byte, so a byte count within the limit already fits,
  // and only longer text pays for the conversion. For example, 1023 two-byte characters are 2046
  // bytes but only 1023 units, so they fit.
  return key_strokes.size() <= kMaxKeyStrokesLength ||
         Utf16Units(key_strokes) <= kMaxKeyStrokesLength;
}

bool AccountPartsFit(std::string_view account) {
  // Only the first backslash splits. 'CORP\sub\name' gives the domain 'CORP' and the user
  // 'sub\name'; without a backslash the domain is empty.
  const size_t slash = account.find('\\');
  const std::string_view domain =
      slash == std::string_view::npos ? std::string_view() : account.substr(0, slash);
  const std::string_view user =
      slash == std::string_view::npos ? account : account.substr(slash + 1);
  return Utf16Units(domain) <= kMaxAccountDomainLength && Utf16Units(user) <= kMaxAccountUserLength;
}

JobRefusal CheckApplicationName(std::string_view application_name) {
  return RefuseIf(application_name.empty(), "The Application Name is invalid.");
}

JobRefusal CheckWorkingDirectory(std::string_view working_directory,
                                 std::string_view application_name) {
  // The caller supplies the name that decides the shortcut exemption; CheckJobRecord passes the
  // basis's name, which need not be the record's.
  return RefuseIf(working_directory.empty() && !NamesShortcut(application_name),
                  "The Working Directory must not be empty.");
}

JobRefusal CheckAccount(std::string_view account) {
  return RefuseIf(account.empty(), "The Account Name is invalid.");
}

JobRefusal CheckAccountFits(std::string_view account) {
  return RefuseIf(!AccountPartsFit(account),
                  "The Account Name is too long: the domain may have at most 15 and the user "
                  "name at most 255 characters.");
}

JobRefusal CheckPassword(std::string_view password) {
  return RefuseIf(password.empty(), "The Password can not be empty.");
}

JobRefusal CheckKeyStrokes(std::string_view key_strokes) {
  return RefuseIf(!KeyStrokesFit(key_strokes), "The Keystrokes may have at most 1023 characters.");
}

JobRefusal CheckWindowState(int16_t window_state, int32_t flags, JobCheckSite site) {
  // A non-interactive job may hold any window state. The site only chooses between the two
  // wordings.
  return RefuseIf((flags & kJobInteractive) != 0 && !ValidWindowState(window_state),
                  site == JobCheckSite::kPropertyPut
                      ? "Initial Window State is invalid for Interactive Job."
                      : "Initial Window State is invalid for an Interactive Job.");
}

JobRefusal CheckPriority(int32_t priority) {
  return RefuseIf(!ValidPriority(priority), "Job Priority value is invalid.");
}

JobRefusal CheckRetryInterval(int16_t retry_count, int32_t retry_interval, JobCheckSite site) {
  // Both sites refuse a positive count with a zero interval, but only a property put refuses a
  // negative interval. Count 1 with interval -1 is refused by the setter and passed by the record
  // check.
  const bool refused = site == JobCheckSite::kPropertyPut ? retry_count > 0 && retry_interval <= 0
                                                          : retry_count >= 1 && retry_interval == 0;
  return RefuseIf(refused, "The Error Retry Interval is invalid.");
}

JobRefusal CheckScriptEngine(int16_t engine) {
  return RefuseIf(!ValidScriptEngine(engine), "Scriptlet Engine value is invalid.");
}

JobRefusal CheckScriptCondition(int16_t condition) {
  return RefuseIf(!ValidScriptCondition(condition),
                  "Scriptlet Execution Condition value is invalid.");
}

JobRefusal CheckJobRecord(const JobRecord& r, const JobCheckBasis& basis, JobRecordScope scope) {
  // Each scope checks values the other skips: kWhole adds the retry interval, script condition and
  // engine, while kGeneralProps adds the account's part lengths and the keystrokes.
  const bool whole = scope == JobRecordScope::kWhole;
  if (auto refusal = CheckApplicationName(r.application_name)) return refusal;
  if (auto refusal = CheckWorkingDirectory(r.working_directory, basis.application_name)) {
    return refusal;
  }
  if (auto refusal = CheckAccount(r.account)) return refusal;
  if (auto refusal = CheckPassword(r.password)) return refusal;
  if (whole) {
    if (auto refusal = CheckRetryInterval(r.retry_count, r.retry_interval, JobCheckSite::kRecord)) {
      return refusal;
    }
  }
  if (auto refusal = CheckWindowState(r.initial_window_state, basis.flags, JobCheckSite::kRecord)) {
    return refusal;
  }
  if (auto refusal = CheckPriority(r.priority)) return refusal;
  if (whole) {
    if (auto refusal = CheckScriptCondition(r.script_condition)) return refusal;
    // The whole-record check ends here, so it never measures the account's parts or the
    // keystrokes.
    return CheckScriptEngine(r.script_engine);
  }
  if (auto refusal = CheckAccountFits(r.account)) return refusal;
  return CheckKeyStrokes(r.key_strokes);
}

}  // namespace orvex
