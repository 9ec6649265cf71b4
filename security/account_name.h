// Account names as the access checks store and compare them.
//
// An account is written "DOMAIN\user". Before a name is stored as an owner or a trustee, or
// looked up, it is normalised: the text up to the first backslash is the domain (upper-cased),
// the rest is the user (lower-cased), joined again with one backslash, so "corp\Alice" and
// "CORP\alice" are the same account. A name without a backslash has an empty domain and becomes
// "\" followed by the lower-cased name. The literal "Everyone" (any case) stands for all callers
// and is kept as exactly "Everyone". Case mapping is ASCII, as for the callers' names.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

inline constexpr const char* kEveryoneAccount = "Everyone";

// The longest account name an owner or a trustee may have, in characters. A Linux user name
// (at most 32 characters by default, 256 with some account databases) and a domain fit with
// room to spare; the bound keeps one call from growing an object by megabytes.
inline constexpr size_t kMaxAccountNameLength = 512;

// True when `name` is longer than kMaxAccountNameLength characters.
bool AccountNameTooLong(std::string_view name);

// "corp\Alice" -> "CORP\alice"; "Bob" -> "\bob".
std::string NormalizeAccountName(std::string_view name);

// True when `name` is "Everyone" in any case.
bool IsEveryoneAccount(std::string_view name);

// The trustee-table key of an account given as an argument: "Everyone" for any spelling of it,
// the normalised name otherwise.
std::string TrusteeKey(std::string_view name);

// True when `name` holds a backslash, i.e. names a domain (possibly empty) and a user.
inline bool HasDomainSeparator(std::string_view name) {
  return name.find('\\') != std::string_view::npos;
}

}  // namespace orvex
