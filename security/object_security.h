// ObjectSecurity: the owner and the trustee table that every scheduled object (Job, Event,
// Resource, Alert, JobQueue) embeds, the per-call access checks and the bodies of the owner
// and trustee methods of the objects' interfaces.
//
// Rules. Security is off for an object without an owner: every caller may do everything,
// including setting an owner. The in-line checks (CheckTrusteeAuth, CheckOwnerAuth) also pass
// every caller while the object is unpublished; the query form (CheckTrusteeAccess) answers from
// the trustees whenever an owner is set. A caller passes when it is the owner (compared without
// regard to case) or an administrator; otherwise the trustee check looks up the caller's own
// entry (which, when present, decides alone) and then the "Everyone" entry; a request is granted
// when the entry's flags share at least one bit with the rights asked for. Calls that run
// without a call context (the engine's own work, CurrentCall() null) are the service's own and
// always pass, as do callers whose account name is empty.
//
// Failures of the checks and of the methods set the calling thread's rich error information
// with the object's ProgID as the source and its interface as the interface, and return the
// HRESULT (E_ACCESSDENIED for every refused check).
//
// Threading: an ObjectSecurity guards its owner and trustee table with its own lock, so checks
// and methods may run on several threads at once; a change made by one method (for instance
// SetMultipleTrusteeAccess) is applied as a whole. The lock is never held while the object's
// hooks run, so hooks may take the object's own lock, save the store or fire events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "automation/bstr.h"
#include "automation/hresult.h"
#include "automation/server/call_context.h"
#include "automation/variant.h"
#include "platform/mutex.h"

namespace orvex {

// Access rights (trustee flags and the rights a method needs). Other bits are stored and
// returned unchanged and never tested.
inline constexpr uint32_t kAccessRead = 1;
inline constexpr uint32_t kAccessWrite = 2;
inline constexpr uint32_t kAccessExecute = 4;

enum class SecuredKind { kJob, kEvent, kResource, kAlert, kJobQueue };

// The object on whose behalf a check or method runs.
struct SecuredObject {
  std::string_view prog_id;         // source of error texts, e.g. "OrvexSvc.OrvexJob"
  std::string_view interface_name;  // e.g. "IOrvexJob"; also named in array error texts
  SecuredKind kind = SecuredKind::kJob;
  bool published = false;  // the object's ID is not 0
};

// What a successful owner or trustee change does besides changing the table; supplied by the
// object. Run after the change, without the security lock held.
struct SecurityChangeHooks {
  // Jobs only: true while the job is Pending Start, Running or Pending Termination, when the
  // trustee methods (not SetOwner) are refused. Null for the other kinds.
  std::function<bool()> busy;
  // Marks the object store as changed and fires PropertyChanged(0).
  std::function<void()> changed;
  // The object's log-message operation with the log flag Info (0x4). Resources log nothing for
  // owner and trustee changes, so it is never called for SecuredKind::kResource.
  std::function<void(const std::string& message)> log_info;
};

// Keys are "Everyone" or normalised account names (account_name.h); case-sensitive.
using TrusteeTable = std::map<std::string, uint32_t>;

// The most trustees one object may have. Owner and trustee names are at most
// kMaxAccountNameLength characters; a setter that would go beyond either bound fails with
// E_INVALIDARG and a text saying so, and changes nothing.
inline constexpr size_t kMaxTrustees = 1024;

// The persistent part, as the object store saves it and a clone copies it.
struct SecurityState {
  std::string owner;  // normalised "DOMAIN\user"; empty: no owner, security off
  TrusteeTable trustees;

  bool operator==(const SecurityState&) const = default;
};

class ObjectSecurity {
 public:
  ObjectSecurity() = default;
  explicit ObjectSecurity(SecurityState state) : state_(std::move(state)) {}
  ObjectSecurity(const ObjectSecurity&) = delete;
  ObjectSecurity& operator=(const ObjectSecurity&) = delete;

  // A consistent copy of owner and trustees (for saving and cloning).
  SecurityState state() const;
  // Replaces owner and trustees as they are (for loading and cloning).
  void set_state(SecurityState state);
  std::string owner() const;

  // --- Checks, run at the start of an object method for the current caller (CurrentCall()).
  // The trustee check: S_OK or E_ACCESSDENIED with "You do not have the required Trustee
  // access...".
  [[nodiscard]] HRESULT CheckTrusteeAuth(const SecuredObject& object, uint32_t rights) const;
  // The owner check: S_OK, or E_ACCESSDENIED with "You may not perform this action...".
  [[nodiscard]] HRESULT CheckOwnerAuth(const SecuredObject& object) const;
  // At publishing: an object without an owner becomes the calling client's (the service's own
  // work, without a caller, leaves it as it is).
  void ClaimForCaller();
  // Whether the caller may see the object's secrets (a job's password, scrambled): the owner, an
  // administrator, the service's own work, or anyone while the object is unpublished. A caller
  // of an object without an owner is not its owner.
  bool CallerMaySeeSecrets(const SecuredObject& object) const;
  // The query form (what CheckTrusteeAccess answers and the service manager asks): the ID is not
  // looked at, so an unpublished object with an owner is answered from its trustees.
  bool CheckTrusteeAccess(uint32_t rights) const;
  // The query form for a given caller (null: the service's own work), for code that runs
  // outside the caller's call, e.g. deciding which event sinks may hear a message.
  bool GrantsTo(const CallContext* caller, uint32_t rights) const;

  // --- Method bodies: the typed member functions of the owner and trustee methods, which every
  // kind's interface lists alike. Inputs are of their declared types; each returns the method's
  // HRESULT and leaves its outputs in the pointers; a failed call leaves owner and trustees
  // unchanged.
  // SetOwner(BSTR bszNewOwner) -> VARIANT_BOOL fvSuccess
  HRESULT SetOwner(const SecuredObject& object, const SecurityChangeHooks& hooks,
                   const Bstr& new_owner, VARIANT_BOOL* success);
  // GetOwner() -> BSTR bszOwner
  HRESULT GetOwner(Bstr* owner) const;
  // SetTrusteeAccess(BSTR bszAccount, long lAccessFlags)
  HRESULT SetTrusteeAccess(const SecuredObject& object, const SecurityChangeHooks& hooks,
                           const std::string& account, int32_t access_flags);
  // RemoveTrusteeAccess(BSTR bszAccount)
  HRESULT RemoveTrusteeAccess(const SecuredObject& object, const SecurityChangeHooks& hooks,
                              const std::string& account);
  // RemoveAllTrusteeAccess()
  HRESULT RemoveAllTrusteeAccess(const SecuredObject& object, const SecurityChangeHooks& hooks);
  // SetMultipleTrusteeAccess(VARIANT saAccounts, VARIANT saAccessFlags,
  //                          VARIANT_BOOL fvDeleteExisting) -> long lAccountsSet
  HRESULT SetMultipleTrusteeAccess(const SecuredObject& object, const SecurityChangeHooks& hooks,
                                   const Variant& accounts_arg, const Variant& flags_arg,
                                   VARIANT_BOOL delete_existing, int32_t* accounts_set);
  // GetTrustees([out] VARIANT saAccounts, [out] VARIANT saAccessFlags) -> long lNumTrustees
  HRESULT GetTrustees(const SecuredObject& object, Variant* accounts, Variant* access_flags,
                      int32_t* count) const;
  // CheckTrusteeAccess(long lRightsRequested) -> VARIANT_BOOL fvAccessGranted
  HRESULT CheckTrusteeAccess(int32_t rights, VARIANT_BOOL* granted) const;

 private:
  // The steps both forms of the check share: the caller's account when it still has to be
  // tested against the trustees, nullopt when it passes already (no call context, no name, the
  // owner, an administrator).
  static std::optional<std::string> CallerToTest(const CallContext* call, const std::string& owner);
  // Trustee lookup of `account` (own entry first, then "Everyone").
  bool TrusteeGrantsLocked(const std::string& account, uint32_t rights) const REQUIRES(lock_);
  // The Job state rule of the trustee methods; S_OK when not refused.
  static HRESULT RefuseWhenBusy(const SecuredObject& object, const SecurityChangeHooks& hooks);
  static void Changed(const SecuredObject& object, const SecurityChangeHooks& hooks,
                      const std::string& message);

  mutable Mutex lock_;
  SecurityState state_ GUARDED_BY(lock_);
};

}  // namespace orvex
