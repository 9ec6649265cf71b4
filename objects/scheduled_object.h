// ScheduledObject: what the five kinds of scheduled object (Job, Event, Resource, Alert,
// JobQueue) share, built once: identity (ID, trimmed unique Name, Comment, Home, Flags, screen
// position), owner and trustees, the object's lock, the property put sequence, publishing,
// cloning, log replay, the log-message operation, the PropertyChanged / MessageLogged
// notifications and the shared fields of the object store record. A kind derives from it,
// describes itself with KindTraits, implements the typed member functions of its interface's
// own members and forwards InvokeMember to its interface's generated stub (orvex_stubs.h), which
// finds the shared members below by ordinary name lookup.
//
// Every member runs, after the dispatcher's service-mode gate, the access check its family
// needs (CheckRead, CheckWrite, CheckWritable, the owner checks inside ObjectSecurity). A change
// of a published object is stored under the object's lock, then the object store is saved,
// PropertyChanged fires and the change's "Modified" text is logged with category Info. An
// unpublished object logs and fires nothing.
//
// Threading: members run on the server's worker threads concurrently with the engine. The
// object's fields live under lock(); the name lives in CatalogObject under its own small lock so
// the catalogue can compare names without the object's lock. Whatever checks a new name and stores
// it (put_Name, the general setters, Publish) holds the kind's name lock from the check until the
// name is stored, so two objects of a kind never end with one name. Notifications leave on the
// object's notification lane, never on the thread that made the change, and MessageLogged on
// the object always precedes the message manager's broadcast of the same message.
//
// RECORD VERSION AUDIT. The object store re-encodes an object's record only when its record
// version has moved (StoredObject::MarkRecordChanged, store/stored_object.h) or an object has
// left the catalogue. Every input of every kind's SaveRecord, and how its changes move it:
//
//   Shared (CommonRecord): owner and trustees, name, comment, flags, screen position. Changed by
//     clients only: the property puts and general setters through CommitChange, the owner and
//     trustee methods through their `changed` hook (SaveIfPublished), the owner claimed and a
//     job's creator stored by Publish. The ID never changes once the object is in the catalogue.
//   Event: the schedule. Property puts (CommitChange), SetProps (SaveIfPublished). The run state
//     that the engine updates is not saved.
//   Resource: type, quantities, counter names, condition. Client puts (CommitChange) and
//     SetGeneralProps (SaveIfPublished); the engine's TryAcquire and Release change CurrentQty
//     without a save, and mark the record themselves; set_record marks it. Holdings and the
//     counter handle are not saved.
//   Job: the job record (puts, SetGeneralProps, SetActiveScriptValues, the password), exit
//     codes, attached events and resources, predecessor jobs (a list with its own lock) -- all
//     client changes through CommitChange or SaveIfPublished. Run state, process times, retries
//     and satisfied predecessors are not saved.
//   Alert: the alert record, predecessor jobs with their exit-code lists (client changes through
//     CommitChange), the stored event links (set by loading and cloning only). Activation state
//     and mailed outcomes are not saved.
//   JobQueue: attached jobs (under the jobs lock), alerts, events, predecessor queues -- client
//     changes through CommitChange. Queue state, finished jobs and satisfied predecessors are
//     not saved.
//   Every list of links: AttachedIds::Live drops the IDs of deleted objects whenever a client or
//     the engine reads the list, without a save; it marks the owner when it drops one.
//
// Two rules make the rest hold. (1) Every save that a change asks for is preceded by the mark:
// CommitChange, SaveIfPublished and Publish mark after storing and before saving. (2) A client
// call may store part of a change and fail before it asks for a save (a general setter whose
// validation fails, a multiple attach stopped by a bad name, a trustee list cut short): Invoke
// marks after every member but a property get, so a partial change reaches the next save as
// well. Loading and its fix-ups, and the copies that Clone fills, touch objects that are not in
// the catalogue yet, so never encoded. The test hooks that set saved state (TEST_SetRecord,
// TEST_AttachJob) mark too.
// Records hold other objects by ID and no SaveRecord looks another object up; the store still
// drops every cached record when an object leaves the catalogue (Catalogue::removals).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "automation/server/automation_object.h"
#include "objects/attach_texts.h"
#include "objects/attached_ids.h"
#include "objects/object_runtime.h"
#include "platform/mutex.h"
#include "platform/ole_date.h"
#include "security/object_security.h"
#include "store/catalog_object.h"
#include "store/store_records.h"
#include "store/stored_object.h"

namespace orvex {

// What the shared families need to know of a kind: its codes, bits and texts.
struct KindTraits {
  ObjectKind kind;
  SecuredKind secured_kind;
  int32_t log_history_bit;             // the LogHistory bit of Flags
  std::string_view empty_name_text;    // put_Name with an empty name
  std::string_view not_unique_text;    // a name that another published object of the kind has
  std::string_view clone_failed_text;  // "Unable to Clone Job." and its kin
  std::string_view name_modified;      // "Name Modified."
  std::string_view comment_modified;   // "Comment Modified."
  std::string_view flags_modified;     // "Runtime Flags Modified."
  uint32_t screen_pos_mask;            // PropertyChanged bit of ScreenPosX and ScreenPosY
  std::string_view screen_x_modified;  // empty: the screen position logs nothing
  std::string_view screen_y_modified;
  bool replay_checks_read;              // Job and Resource ReplayLog check READ
  HRESULT replay_failed_hr;             // E_FAIL, or E_ABORT for alerts
  std::string_view replay_failed_text;  // the read of the server log failed
};

// PropertyChanged bits that every kind shares.
inline constexpr uint32_t kNameChanged = 0x1;
inline constexpr uint32_t kCommentChanged = 0x2;
inline constexpr uint32_t kFlagsChanged = 0x4;

// Longest name and longest other text that a property accepts, in characters. The limits keep a
// single call from filling the store and the log with megabytes; nothing real comes near them.
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxTextLength = 32767;

class ScheduledObject : public AutomationObject, public CatalogObject, public StoredObject {
 public:
  ScheduledObject(ObjectRuntime& runtime, const KindTraits& traits, const ClassInfo& class_info,
                  const InterfaceInfo& interface_info);

  const KindTraits& traits() const { return traits_; }
  ObjectRuntime& runtime() const { return runtime_; }
  const std::string& home() const { return home_; }
  int32_t flags() const;
  std::string comment() const;
  ObjectSecurity& security() { return security_; }
  const ObjectSecurity& security() const { return security_; }

  // Until Publish, and not once deleted (disconnected).
  bool awaiting_publication() const override { return !published() && !disconnected(); }
  StoredObject* stored_form() override { return this; }

  // Runs the member (InvokeMember), then, for any member but a property get, marks the record
  // changed (see RECORD VERSION AUDIT above).
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) final;
  // The kind's generated stub.
  virtual HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) = 0;

  // --- The typed member functions of the members that every kind's interface lists, written
  // once here; a kind's generated stub (orvex_stubs.h) finds them by ordinary name lookup. Each
  // runs its own access check first.
  HRESULT Publish(int32_t* id);
  HRESULT IsPublished(VARIANT_BOOL* is_published);
  HRESULT get_ID(int32_t* value);
  HRESULT get_Name(Bstr* value);
  HRESULT put_Name(const Bstr& value);
  HRESULT get_Comment(Bstr* value);
  HRESULT put_Comment(const Bstr& value);
  HRESULT get_Home(Bstr* value);
  HRESULT get_Flags(int32_t* value);
  HRESULT put_Flags(int32_t value);
  HRESULT get_ScreenPosX(int32_t* value);
  HRESULT put_ScreenPosX(int32_t value);
  HRESULT get_ScreenPosY(int32_t* value);
  HRESULT put_ScreenPosY(int32_t value);
  HRESULT Clone(DispatchPtr* copy);
  HRESULT CloneEx(const Bstr& server_name, DispatchPtr* copy);
  HRESULT ReplayLog(int32_t records_requested, double from_date, double to_date, Variant* log_times,
                    Variant* run_times, Variant* messages, Variant* log_flags, int32_t* count);
  // The owner and trustee methods, answered by security().
  HRESULT SetOwner(const Bstr& new_owner, VARIANT_BOOL* success);
  HRESULT GetOwner(Bstr* owner);
  HRESULT SetTrusteeAccess(const Bstr& account, int32_t access_flags);
  HRESULT RemoveTrusteeAccess(const Bstr& account);
  HRESULT RemoveAllTrusteeAccess();
  HRESULT SetMultipleTrusteeAccess(const Variant& accounts, const Variant& access_flags,
                                   VARIANT_BOOL delete_existing, int32_t* accounts_set);
  HRESULT GetTrustees(Variant* accounts, Variant* access_flags, int32_t* count);
  HRESULT CheckTrusteeAccess(int32_t rights, VARIANT_BOOL* granted);

  // --- Access checks for the current caller; each sets the error text and returns
  // E_ACCESSDENIED when refused. CheckWrite, which every change of a published object passes
  // first, also refuses a client's change when the object store has no room left
  // (CheckStoreRoom).
  [[nodiscard]] HRESULT CheckRead() const;
  [[nodiscard]] HRESULT CheckWrite() const;
  [[nodiscard]] HRESULT CheckExecute() const;
  // WRITE, then the Job busy rule (CheckNotBusy()).
  [[nodiscard]] HRESULT CheckWritable() const;
  // Whether the caller may see the object's secrets: its owner or an administrator (those who
  // may set them), the service itself, or anyone before it is published.
  bool CallerMaySeeSecrets() const;
  // Whether `caller` (null: the service's own work) may hear this object's messages: READ, as
  // the trustee query answers it. For the sinks of a message and the replay of the server log,
  // which are decided outside the caller's own call.
  bool MayRead(const CallContext* caller) const;
  // The Job busy rule: E_ACCESSDENIED with its text while Busy().
  [[nodiscard]] HRESULT CheckNotBusy() const;
  // The ID as the ID getter returns it: after the caller's READ check.
  HrOr<int32_t> CheckedId() const;

  // --- The log-message operation: does nothing while unpublished; otherwise records the
  // message as the object's last one, fires MessageLogged on the object and then on the message
  // manager (on the notification lane), and appends it to the server log when the kind's
  // LogHistory bit is set in Flags. `text` is stored unchanged (never a format).
  void LogMessage(int32_t log_flags, OleDate run_time, const std::string& text);
  // LogMessage with the object's current run time.
  void Log(int32_t log_flags, const std::string& text) { LogMessage(log_flags, RunTime(), text); }
  // Fires PropertyChanged(mask) for a published object.
  void NotifyPropertyChanged(uint32_t mask);

  // The kind's name lock (Catalogue::LockNames), for a change that checks a new name and then
  // stores it: taken before the check (CheckNewName) and handed to CommitChange, or let go as
  // soon as the name is stored. Take it before lock(); call nothing out while it is held.
  using NameLock = std::unique_lock<Mutex>;
  [[nodiscard]] NameLock LockNames() const;

  // The tail of every successful change: runs `store` under the lock; then, when published,
  // saves the store, fires PropertyChanged(mask) and logs `message` with category Info (no log
  // when `message` is empty). Returns S_OK. A `store` that touches guarded fields says so:
  // `[&]() REQUIRES(lock()) { ... }`.
  HRESULT CommitChange(uint32_t mask, std::string_view message, const std::function<void()>& store);
  // The same for a change that stores a checked name: `names` is let go once `store` has run,
  // before the store is saved and anything fires.
  HRESULT CommitChange(uint32_t mask, std::string_view message, const std::function<void()>& store,
                       NameLock names);
  // Saves the store when published (for changes that neither fire nor log themselves).
  void SaveIfPublished();

  // The name check of a put or a general setter: `name` trimmed; empty -> `empty_text`,
  // too long, or not unique among the kind's published objects -> the kind's text. Sets the error
  // and returns E_INVALIDARG, or S_OK with `*trimmed` set. The answer holds only while the
  // caller holds LockNames().
  [[nodiscard]] HRESULT CheckNewName(const std::string& name, std::string_view empty_text,
                                     std::string* trimmed) const;
  // A text argument longer than kMaxTextLength: E_INVALIDARG naming `what`.
  [[nodiscard]] HRESULT CheckTextLength(const std::string& text, std::string_view what) const;
  // A client's change that adds about `growth` bytes to the object store: E_OUTOFMEMORY with a
  // text saying so when the store could then no longer be loaded at the next start
  // (ObjectStore::HasRoomFor). The service's own work is never refused.
  [[nodiscard]] HRESULT CheckStoreRoom(uint64_t growth) const;

  // What a multiple attach does with each object found, under lock(): S_OK when it was added,
  // S_FALSE when it is skipped (`*skipped` is then logged with category Error), or a failure
  // that stops the attach.
  using AddFound = std::function<HRESULT(size_t index, const std::string& name, int32_t id,
                                         std::string* skipped)>;

  // The error setter of this object (its ProgID as source), usable from const members.
  using AutomationObject::Fail;

  // Copies into `copy` (a fresh object of the same class) what Clone copies: comment, flags,
  // screen position, owner and trustees, then the kind's fields (CopyKindFields).
  void CopyInto(ScheduledObject& copy) const;

  // Called once the object has been deleted from the catalogue (the service manager's
  // deletion), so that the kind can let go of what it holds outside itself.
  virtual void OnDeleted() {}

 protected:
  Mutex& lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // The single attach or detach of `target`, an object of `kind`: WRITE and the busy rule, the
  // checks of AttachTarget (attach.h), then `change` with its ID under lock(), and the change
  // committed with PropertyChanged(0) and `message`.
  HRESULT ChangeAttached(const DispatchPtr& target, ObjectKind kind, const AttachTexts& texts,
                         std::string_view message, const std::function<void(int32_t id)>& change);
  // The shared steps of every multiple attach, once the caller's rights and the arrays of `names`
  // are checked: the service manager of Home opened, the list emptied by `clear` when
  // `delete_existing` is true, then each name looked up with `lookup` and handed to `add`, all
  // under lock(). A failing name stops the loop: what was added stays, the store is not saved,
  // and the error is returned. Otherwise the change is committed with `attached` as its message.
  // `*count` is the count added.
  HRESULT AttachByName(ObjectKind kind, const MultipleAttachTexts& lookup,
                       const std::vector<std::string>& names, VARIANT_BOOL delete_existing,
                       std::string_view attached, const std::function<void()>& clear,
                       const AddFound& add, int32_t* count);
  // The owner check for the current caller (owner or administrator; open while unpublished or
  // without an owner).
  [[nodiscard]] HRESULT CheckOwner() const;

  // --- What a kind supplies.
  // The kind's validation, run by Publish; sets the error text on failure.
  virtual HRESULT Validate() = 0;
  // Copies the kind's own fields (properties and attached lists) into a fresh object of the same
  // class, for Clone. Not the ID, the name or run-time state.
  virtual void CopyKindFields(ScheduledObject& copy) const = 0;
  // Sets the copy's properties through its interface, for CloneEx; `call` invokes a member of the
  // copy by name. Returns the first failure; a kind whose steps have texts of their own points
  // `*failure_text` (which starts as the kind's clone text) at the failed step's text.
  using MemberCall =
      std::function<HRESULT(std::string_view member, MemberKind kind, std::vector<Variant> args)>;
  virtual HRESULT FillRemoteCopy(const MemberCall& call, std::string_view* failure_text) const = 0;

  // The object store record: a kind implements StoredObject's SaveRecord and LoadRecord
  // (store_records.h) and takes the shared fields from, and gives them to, these two.
  // A copy of the shared fields: owner and trustees, ID, name, comment, flags, screen position.
  StoredCommon CommonRecord() const;
  // Puts loaded shared fields in place; the ID is left to the catalogue.
  void ApplyCommonRecord(const StoredCommon& common);

  // Publish's step for jobs (the creator); runs before the ID is assigned.
  virtual void OnPublish() {}
  // Publish's step after the ID is assigned and the object is in the catalogue (a resource adds
  // its performance counter). On failure (error text set) the object leaves the catalogue again
  // but keeps its ID, and Publish returns the failure.
  virtual HRESULT OnPublished() { return S_OK; }
  // Jobs: true while Pending Start, Running or Pending Termination.
  virtual bool Busy() const { return false; }
  // The check of put_Flags on the new value (events); S_OK or the error.
  [[nodiscard]] virtual HRESULT CheckFlags(int32_t new_flags) {
    (void)new_flags;
    return S_OK;
  }
  // The run time stamped on the object's messages; the current time unless the kind has its own.
  virtual OleDate RunTime() const;

  // Comment, Flags and screen position, written under lock(). For the kinds' general setters.
  // Flags may also be read without the lock (flags()), so that the log-message operation can run
  // while a kind holds its lock.
  std::string comment_ GUARDED_BY(lock_);
  std::atomic<int32_t> flags_{0};
  int32_t screen_x_ GUARDED_BY(lock_) = 0;
  int32_t screen_y_ GUARDED_BY(lock_) = 0;

 private:
  HRESULT PutScreenPos(int32_t value, bool x);
  HRESULT GetScreenPos(int32_t* value, bool x);
  SecuredObject Secured() const;
  SecurityChangeHooks Hooks();

  ObjectRuntime& runtime_;
  const KindTraits& traits_;
  const std::string home_;
  mutable Mutex lock_;
  ObjectSecurity security_;
};

}  // namespace orvex
