/*
 * Keeps one scheduled object's owner and trustee table behind a single mutex and builds both the
 * access checks and the owner and trustee method bodies on it. Every check reduces to two steps.
 * CallerToTest lets through calls without a context, nameless callers, the owner and
 * administrators. TrusteeGrantsLocked then looks up the caller's own entry before the Everyone
 * entry. Each owner or trustee method that changes state runs CheckOwnerAuth first, then
 * RefuseWhenBusy for the trustee methods, validates its input, changes state_ under the lock, and
 * calls the hooks through Changed only after the lock is released.
 */
#include "security/object_security.h"

#include <utility>
#include <vector>

#include "automation/error_info.h"
#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "platform/mutex.h"
#include "platform/text.h"
#include "security/account_name.h"

namespace orvex {
namespace {

constexpr const char* kNoTrusteeAccessText =
    "You do not have the required Trustee access\nto perform the requested action on this "
    "object,\nor the connection to the Orvex Server was\nunexpectedly broken.";
constexpr const char* kNotOwnerText =
    "You may not perform this action because you do not have\nthe necessary permissions to "
    "manipulate the object as requested";
constexpr const char* kJobBusyText =
    "Operation not allowed when Job is Running, Pending Start or Pending Termination.";

// Every refusal that carries a text goes through here, so the rich error information names the
// object's ProgID as source and its interface name; the views are copied into std::string for
// Fail.
HRESULT FailFor(const SecuredObject& object, HRESULT hr, std::string description) {
  return Fail(hr, std::move(description), std::string(object.prog_id),
              std::string(object.interface_name));
}

// The bound is formatted from kMaxAccountNameLength, so a bound of 512 gives "An account name may
// be at most 512 characters long."
HRESULT RefuseLongName(const SecuredObject& object) {
  return FailFor(object, E_INVALIDARG,
                 "An account name may be at most " + std::to_string(kMaxAccountNameLength) +
                     " characters long.");
}

HRESULT RefuseTooManyTrustees(const SecuredObject& object) {
  return FailFor(object, E_INVALIDARG,
                 "An object may have at most " + std::to_string(kMaxTrustees) + " trustees.");
}

}  // namespace

SecurityState ObjectSecurity::state() const {
  MutexLock lock(lock_);
  return state_;
}

void ObjectSecurity::set_state(SecurityState state) {
  MutexLock lock(lock_);
  state_ = std::move(state);
}

std::string ObjectSecurity::owner() const {
  MutexLock lock(lock_);
  return state_.owner;
}

// Returns nullopt for each caller that passes without a trustee lookup. The owner comparison
// ignores case, so "corp\ALICE" passes for owner "CORP\alice"; an empty account passes before the
// owner is compared.
std::optional<std::string> ObjectSecurity::CallerToTest(const CallContext* call,
                                                        const std::string& owner) {
  if (call == nullptr) return std::nullopt;  // the service's own work
  if (call->account.empty() || EqualsIgnoreCase(call->account, owner)) return std::nullopt;
  if (call->administrator) return std::nullopt;
  return call->account;
}

// The caller's own entry, when present, decides alone even when its flags miss: CORP\writer (2)
// asking EXECUTE (4) gets 2 & 4 == 0 and is refused although Everyone grants 4. The account is
// normalised first so it matches keys stored through TrusteeKey.
bool ObjectSecurity::TrusteeGrantsLocked(const std::string& account, uint32_t rights) const {
  auto entry = state_.trustees.find(NormalizeAccountName(account));
  if (entry == state_.trustees.end()) entry = state_.trustees.find(kEveryoneAccount);
  return entry != state_.trustees.end() && (entry->second & rights) != 0;
}

// Unpublished objects pass before the lock is taken, and an object without an owner passes
// everyone; the refusal text is set while the lock is still held.
HRESULT ObjectSecurity::CheckTrusteeAuth(const SecuredObject& object, uint32_t rights) const {
  if (!object.published) return S_OK;
  MutexLock lock(lock_);
  if (state_.owner.empty()) return S_OK;
  const std::optional<std::string> caller = CallerToTest(CurrentCall(), state_.owner);
  if (!caller || TrusteeGrantsLocked(*caller, rights)) return S_OK;
  return FailFor(object, E_ACCESSDENIED, kNoTrusteeAccessText);
}

// Only callers that CallerToTest lets through pass; trustee flags, however wide, never stand in
// for ownership.
HRESULT ObjectSecurity::CheckOwnerAuth(const SecuredObject& object) const {
  if (!object.published) return S_OK;
  MutexLock lock(lock_);
  if (state_.owner.empty() || !CallerToTest(CurrentCall(), state_.owner)) return S_OK;
  return FailFor(object, E_ACCESSDENIED, kNotOwnerText);
}

void ObjectSecurity::ClaimForCaller() {
  const CallContext* call = CurrentCall();
  // An account without a backslash never claims the object, and an owner already set is never
  // replaced; testing and writing under one lock means the first of two concurrent claims wins.
  if (call == nullptr || !HasDomainSeparator(call->account)) return;
  MutexLock lock(lock_);
  if (state_.owner.empty()) state_.owner = NormalizeAccountName(call->account);
}

bool ObjectSecurity::CallerMaySeeSecrets(const SecuredObject& object) const {
  if (!object.published) return true;
  const CallContext* call = CurrentCall();
  if (call == nullptr || call->administrator) return true;
  MutexLock lock(lock_);
  // Unlike CallerToTest, an empty owner or an empty account gives false here, so a
  // non-administrator calling a published object without an owner may not see its secrets.
  return !state_.owner.empty() && !call->account.empty() &&
         EqualsIgnoreCase(call->account, state_.owner);
}

bool ObjectSecurity::CheckTrusteeAccess(uint32_t rights) const {
  return GrantsTo(CurrentCall(), rights);
}

bool ObjectSecurity::GrantsTo(const CallContext* caller, uint32_t rights) const {
  MutexLock lock(lock_);
  // No owner grants everything. Publication is not looked at, so an unpublished object with an
  // owner answers from its trustees; a null caller is the service's own work and passes.
  if (state_.owner.empty()) return true;
  const std::optional<std::string> account = CallerToTest(caller, state_.owner);
  return !account || TrusteeGrantsLocked(*account, rights);
}

HRESULT ObjectSecurity::RefuseWhenBusy(const SecuredObject& object,
                                       const SecurityChangeHooks& hooks) {
  // A null busy hook, as for every kind but jobs, never refuses.
  if (hooks.busy && hooks.busy()) return FailFor(object, E_ACCESSDENIED, kJobBusyText);
  return S_OK;
}

void ObjectSecurity::Changed(const SecuredObject& object, const SecurityChangeHooks& hooks,
                             const std::string& message) {
  if (hooks.changed) hooks.changed();
  // changed runs for every kind; log_info is skipped for resources and when the object supplies
  // none.
  if (object.kind != SecuredKind::kResource && hooks.log_info) hooks.log_info(message);
}

HRESULT ObjectSecurity::SetOwner(const SecuredObject& object, const SecurityChangeHooks& hooks,
                                 const Bstr& new_owner, VARIANT_BOOL* success) {
  *success = VARIANT_FALSE;
  // Runs after *success is cleared, so every early return reports VARIANT_FALSE.
  RETURN_IF_FAILED(CheckOwnerAuth(object));
  // A null BSTR differs from an empty one: null resets owner and trustees together, while "" fails
  // the backslash test below with E_INVALIDARG.
  if (new_owner.is_null()) {
    MutexLock lock(lock_);
    state_ = SecurityState{};  // no owner: security off, and no trustees
  } else {
    // This refusal sets no error text, unlike the length refusal that follows.
    if (!HasDomainSeparator(new_owner.str())) return E_INVALIDARG;
    if (AccountNameTooLong(new_owner.str())) return RefuseLongName(object);
    MutexLock lock(lock_);
    state_.owner = NormalizeAccountName(new_owner.str());
  }
  *success = VARIANT_TRUE;
  Changed(object, hooks, "Owner Modified.");
  return S_OK;
}

HRESULT ObjectSecurity::GetOwner(Bstr* owner_name) const {
  *owner_name = Bstr(owner());
  return S_OK;
}

HRESULT ObjectSecurity::SetTrusteeAccess(const SecuredObject& object,
                                         const SecurityChangeHooks& hooks,
                                         const std::string& account, int32_t access_flags) {
  RETURN_IF_FAILED(CheckOwnerAuth(object));
  RETURN_IF_FAILED(RefuseWhenBusy(object, hooks));
  // Everyone, in any case, is the only name taken without a backslash; its key becomes "Everyone",
  // any other name's key is its normalised form.
  if (!IsEveryoneAccount(account) && !HasDomainSeparator(account)) return E_INVALIDARG;
  if (AccountNameTooLong(account)) return RefuseLongName(object);
  {
    const std::string key = TrusteeKey(account);
    MutexLock lock(lock_);
    // At the bound an existing key may still be overwritten and only a new key is refused;
    // counting and inserting under one lock keeps concurrent calls from passing the bound.
    if (state_.trustees.size() >= kMaxTrustees && !state_.trustees.contains(key)) {
      return RefuseTooManyTrustees(object);
    }
    // The signed flags are kept as their bit pattern, so -1 is stored as 0xFFFFFFFF.
    state_.trustees[key] = static_cast<uint32_t>(access_flags);
  }
  Changed(object, hooks, "Trustee Access Established");
  return S_OK;
}

HRESULT ObjectSecurity::RemoveTrusteeAccess(const SecuredObject& object,
                                            const SecurityChangeHooks& hooks,
                                            const std::string& account) {
  RETURN_IF_FAILED(CheckOwnerAuth(object));
  RETURN_IF_FAILED(RefuseWhenBusy(object, hooks));
  // Same name rule as SetTrusteeAccess, so "reader" without a domain is E_INVALIDARG rather than a
  // silent miss.
  if (!IsEveryoneAccount(account) && !HasDomainSeparator(account)) return E_INVALIDARG;
  {
    MutexLock lock(lock_);
    state_.trustees.erase(TrusteeKey(account));  // an absent entry is no error
  }
  Changed(object, hooks, "Trustee Access Removed.");
  return S_OK;
}

HRESULT ObjectSecurity::RemoveAllTrusteeAccess(const SecuredObject& object,
                                               const SecurityChangeHooks& hooks) {
  RETURN_IF_FAILED(CheckOwnerAuth(object));
  RETURN_IF_FAILED(RefuseWhenBusy(object, hooks));
  {
    MutexLock lock(lock_);
    state_.trustees.clear();
  }
  Changed(object, hooks, "All Trustee Access Removed.");
  return S_OK;
}

HRESULT ObjectSecurity::SetMultipleTrusteeAccess(
    const SecuredObject& object, const SecurityChangeHooks& hooks, const Variant& accounts_arg,
    const Variant& flags_arg, VARIANT_BOOL delete_existing, int32_t* accounts_set) {
  RETURN_IF_FAILED(CheckOwnerAuth(object));
  RETURN_IF_FAILED(RefuseWhenBusy(object, hooks));
  // The array texts name the object's own interface, e.g.
  // "IOrvexEvent::SetMultipleTrusteeAccess()".
  const std::string method = std::string(object.interface_name) + "::SetMultipleTrusteeAccess()";
  // Only exactly VT_ARRAY|VT_BSTR and VT_ARRAY|VT_I4 are taken, so a single BSTR, a VARIANT array
  // or a short-integer array is refused; the accounts argument is tested first.
  if (accounts_arg.vt() != (VT_ARRAY | VT_BSTR)) {
    return FailFor(object, E_INVALIDARG, "Invalid Accounts Array received in " + method);
  }
  if (flags_arg.vt() != (VT_ARRAY | VT_I4)) {
    return FailFor(object, E_INVALIDARG, "Invalid Access Flags array received in " + method);
  }
  const std::span<const Bstr> accounts = *accounts_arg.array()->BstrElements();
  const std::span<const int32_t> flags = *flags_arg.array()->I4Elements();
  // Lower bounds are not compared; only the element counts must agree.
  if (accounts.size() != flags.size()) {
    return FailFor(object, E_INVALIDARG,
                   "Number of Account Names MUST match number of Access Flag arguments.");
  }
  // Keys are made before the lock is taken; a name without a backslash is accepted here and
  // gets the key of an empty domain.
  std::vector<std::string> keys;
  keys.reserve(accounts.size());
  // One over-long name refuses the whole batch before anything is changed.
  for (const Bstr& account : accounts) {
    if (AccountNameTooLong(account.str())) return RefuseLongName(object);
    keys.push_back(TrusteeKey(account.str()));
  }
  {
    MutexLock lock(lock_);
    // All changes go to a copy and a refusal returns before state_ is touched, so the table is
    // replaced whole or not at all.
    TrusteeTable trustees;
    // Only VARIANT_TRUE (-1) replaces the table; any other value, 1 included, merges into the
    // present entries.
    if (delete_existing != VARIANT_TRUE) trustees = state_.trustees;
    for (size_t i = 0; i < keys.size(); ++i) {
      trustees[std::move(keys[i])] = static_cast<uint32_t>(flags[i]);
      // The size is tested after each insert, so repeated or already present keys add nothing;
      // merging one new key into a full table of 1024 fails at that key.
      if (trustees.size() > kMaxTrustees) return RefuseTooManyTrustees(object);
    }
    state_.trustees = std::move(trustees);
  }
  *accounts_set = static_cast<int32_t>(keys.size());
  Changed(object, hooks, "Multiple Trustee Access Established.");
  return S_OK;
}

HRESULT ObjectSecurity::GetTrustees(const SecuredObject& object, Variant* accounts,
                                    Variant* access_flags, int32_t* count) const {
  // Reading needs READ from the trustee check; *count is zeroed only once that passes.
  RETURN_IF_FAILED(CheckTrusteeAuth(object, kAccessRead));
  *count = 0;
  std::vector<Bstr> names;
  std::vector<int32_t> flags;
  {
    // The table is copied under the lock and the arrays are built after it is released; names come
    // in the map's key order with each flag at the same index.
    MutexLock lock(lock_);
    names.reserve(state_.trustees.size());
    flags.reserve(state_.trustees.size());
    for (const auto& [key, value] : state_.trustees) {
      names.emplace_back(key);
      flags.push_back(static_cast<int32_t>(value));
    }
  }
  // The size is taken before names is moved away.
  const size_t size = names.size();
  HrOr<SafeArray> name_array = SafeArray::FromBstrs(std::move(names));
  // The outputs are written only after both arrays exist, so a failure leaves them as they were.
  if (!name_array.ok()) {
    return FailFor(object, E_FAIL, "OrvexSvc unable to create Trustee Name SAFEARRAY");
  }
  HrOr<SafeArray> flag_array = SafeArray::FromI4s(std::move(flags));
  if (!flag_array.ok()) {
    return FailFor(object, E_FAIL, "OrvexSvc unable to create Trustee AccessFlag SAFEARRAY");
  }
  *accounts = Variant::FromArray(std::move(*name_array));
  *access_flags = Variant::FromArray(std::move(*flag_array));
  *count = static_cast<int32_t>(size);
  return S_OK;
}

// The method form never refuses: it returns S_OK, sets no error text and gives the answer in
// *granted, with the signed rights read as unsigned bits.
HRESULT ObjectSecurity::CheckTrusteeAccess(int32_t rights, VARIANT_BOOL* granted) const {
  *granted = CheckTrusteeAccess(static_cast<uint32_t>(rights)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace orvex
