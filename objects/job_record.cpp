#include "objects/job_record.h"

#include "automation/bstr.h"
#include "platform/text.h"

namespace orvex {
namespace {

size_t Utf16Units(std::string_view text) { return Bstr(text).Utf16Length(); }

}  // namespace

bool ValidPriority(int32_t priority) {
  return priority == kPriorityRealTime || priority == kPriorityHigh ||
         priority == kPriorityNormal || priority == kPriorityIdle;
}

bool ValidWindowState(int16_t state) { return state >= kWindowNormal && state <= kWindowMaximized; }

bool ValidScriptEngine(int16_t engine) {
  return engine == kScriptNone || engine == kScriptVbScript || engine == kScriptJScript ||
         engine == kScriptPerlScript;
}

bool ValidScriptCondition(int16_t condition) {
  return condition >= kScriptNever && condition <= kScriptBeforeProcess;
}

std::string StoredKeyStrokes(std::string_view key_strokes) { return AsciiLower(key_strokes); }

bool KeyStrokesFit(std::string_view key_strokes) {
  return key_strokes.size() <= kMaxKeyStrokesLength ||
         Utf16Units(key_strokes) <= kMaxKeyStrokesLength;
}

bool AccountPartsFit(std::string_view account) {
  const size_t slash = account.find('\\');
  const std::string_view domain =
      slash == std::string_view::npos ? std::string_view() : account.substr(0, slash);
  const std::string_view user =
      slash == std::string_view::npos ? account : account.substr(slash + 1);
  return Utf16Units(domain) <= kMaxAccountDomainLength && Utf16Units(user) <= kMaxAccountUserLength;
}

}  // namespace orvex
