// JobRecord: the persistent properties of a job that are its own (identity, comment, flags,
// screen position and owner are ScheduledObject's), with their defaults, the bits and codes
// they take, and the checks of single values that the property setters, the general setter and
// the validation share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "objects/exit_code_table.h"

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

// Active script engines (bits, as GetSupportedScriptEngines reports them) and conditions.
inline constexpr int16_t kScriptNone = 0;
inline constexpr int16_t kScriptVbScript = 1;
inline constexpr int16_t kScriptJScript = 2;
inline constexpr int16_t kScriptPerlScript = 4;
inline constexpr int16_t kScriptNever = 0;
inline constexpr int16_t kScriptAfterProcess = 1;
inline constexpr int16_t kScriptBeforeProcess = 2;

// The keystroke hand-over to the injection holds 1023 UTF-16 units and a terminator; the logon
// takes a domain of at most 15 and a user name of at most 255 units.
inline constexpr size_t kMaxKeyStrokesLength = 1023;
inline constexpr size_t kMaxAccountDomainLength = 15;
inline constexpr size_t kMaxAccountUserLength = 255;

struct JobRecord {
  std::string working_directory;
  std::string application_name;
  std::string application_parameters;
  std::string creator;  // the account that published the job; read-only for clients
  std::string account;
  std::string password;           // plain text; scrambled wherever it leaves the service
  std::string key_strokes;        // always lower case
  std::string environment_block;  // NAME=value entries separated by line feeds
  int16_t initial_window_state = kWindowNormal;
  int32_t priority = kPriorityNormal;
  int32_t max_runtime = 0;  // minutes; enforced only with kJobAutoTerminate
  int16_t retry_count = 0;
  int32_t retry_interval = 0;  // minutes
  std::string script;
  int16_t script_engine = kScriptNone;
  int16_t script_condition = kScriptNever;
  ExitCodeTable exit_codes;

  bool operator==(const JobRecord&) const = default;
};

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

}  // namespace orvex
