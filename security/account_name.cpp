#include "security/account_name.h"

#include "automation/bstr.h"
#include "platform/text.h"

namespace orvex {

std::string NormalizeAccountName(std::string_view name) {
  const size_t slash = name.find('\\');
  if (slash == std::string_view::npos) return "\\" + AsciiLower(name);
  return AsciiUpper(name.substr(0, slash)) + "\\" + AsciiLower(name.substr(slash + 1));
}

bool AccountNameTooLong(std::string_view name) {
  // Characters are counted as UTF-16 units, as the store and clients count them; a name of at
  // most that many bytes needs no conversion.
  return name.size() > kMaxAccountNameLength &&
         Bstr(std::string(name)).Utf16Length() > kMaxAccountNameLength;
}

bool IsEveryoneAccount(std::string_view name) { return EqualsIgnoreCase(name, kEveryoneAccount); }

std::string TrusteeKey(std::string_view name) {
  return IsEveryoneAccount(name) ? std::string(kEveryoneAccount) : NormalizeAccountName(name);
}

}  // namespace orvex
