/*
 * ScheduledObject supplies the automation surface shared by scheduled catalog objects: ID, name,
 * comment, flags, screen position, owner and trustee access, publishing, cloning and log replay.
 * Setters follow one path: a rights check (CheckWrite, or CheckWritable, which also refuses while
 * busy), value validation, then CommitChange. CommitChange applies the edit under lock_, marks the
 * record changed and, for a published object, saves the object store, fires PropertyChanged and
 * logs a message. Per-kind texts, masks and bits come from the KindTraits given at construction.
 * Unpublished objects save nothing, fire no events and write no log history.
 */
#include "objects/scheduled_object.h"

#include <utility>

#include "automation/server/call_context.h"
#include "log/log_flags.h"
#include "log/server_log_arrays.h"
#include "objects/attach.h"
#include "objects/remote_server.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace orvex {
namespace {

// The message manager's MessageLogged and the objects' MessageLogged.
constexpr DISPID kMessageLogged = 1;
// Dispatch ID of the PropertyChanged event; NotifyPropertyChanged passes a change mask with it,
// and 0 is used after security changes.
constexpr DISPID kPropertyChanged = 2;

// Length is measured in UTF-16 units through Bstr, so limits match the string length that
// automation clients see.
size_t CharacterCount(const std::string& text) { return Bstr(text).Utf16Length(); }

}  // namespace

// home_ is set once to the runtime's computer name and only get_Home reads it here.
ScheduledObject::ScheduledObject(ObjectRuntime& runtime, const KindTraits& traits,
                                 const ClassInfo& class_info, const InterfaceInfo& interface_info)
    : AutomationObject(class_info, interface_info),
      CatalogObject(traits.kind),
      runtime_(runtime),
      traits_(traits),
      home_(runtime.computer_name()) {}

// flags_ is atomic, so this read takes no lock_, unlike the other common fields.
int32_t ScheduledObject::flags() const { return flags_.load(); }

HRESULT ScheduledObject::Invoke(const MemberInfo& member, InvokeArgs& args) {
  const HRESULT hr = InvokeMember(member, args);
  // Every member call other than a property get marks the record changed, even when it failed or
  // changed nothing.
  if (member.kind != MemberKind::kPropertyGet) MarkRecordChanged();
  return hr;
}

std::string ScheduledObject::comment() const {
  MutexLock hold(lock_);
  return comment_;
}

// Every rights check and security operation receives this bundle, so its answer can depend on
// whether the object is published yet.
SecuredObject ScheduledObject::Secured() const {
  return SecuredObject{class_info().prog_id, interface_info().name, traits_.secured_kind,
                       published()};
}

// Only jobs get a busy test. After any security change, the changed hook saves the store (if
// published) and fires PropertyChanged with mask 0.
SecurityChangeHooks ScheduledObject::Hooks() {
  SecurityChangeHooks hooks;
  if (traits_.kind == ObjectKind::kJob) hooks.busy = [this] { return Busy(); };
  hooks.changed = [this] {
    SaveIfPublished();
    NotifyPropertyChanged(0);
  };
  hooks.log_info = [this](const std::string& message) { Log(kLogInfo, message); };
  return hooks;
}

HRESULT ScheduledObject::CheckRead() const {
  return security_.CheckTrusteeAuth(Secured(), kAccessRead);
}

// A published object also needs the store to be within its limit already (growth 0) before any
// write is accepted.
HRESULT ScheduledObject::CheckWrite() const {
  RETURN_IF_FAILED(security_.CheckTrusteeAuth(Secured(), kAccessWrite));
  return published() ? CheckStoreRoom(0) : S_OK;
}

HRESULT ScheduledObject::CheckStoreRoom(uint64_t growth) const {
  // Work done outside a client call (no current call context) is never refused for lack of store
  // room.
  if (CurrentCall() == nullptr || runtime_.ObjectStoreHasRoomFor(growth)) return S_OK;
  return Fail(E_OUTOFMEMORY,
              "The object store has no room left for this change: it would grow beyond what the "
              "service can load at its next start.  Nothing was changed; delete objects or "
              "shorten their texts to make room.");
}

HRESULT ScheduledObject::CheckExecute() const {
  return security_.CheckTrusteeAuth(Secured(), kAccessExecute);
}

bool ScheduledObject::MayRead(const CallContext* caller) const {
  return security_.GrantsTo(caller, kAccessRead);
}

bool ScheduledObject::CallerMaySeeSecrets() const {
  return security_.CallerMaySeeSecrets(Secured());
}

// put_Flags and PutScreenPos use CheckWrite instead, so those two stay changeable while a job is
// busy.
HRESULT ScheduledObject::CheckWritable() const {
  RETURN_IF_FAILED(CheckWrite());
  return CheckNotBusy();
}

HRESULT ScheduledObject::CheckNotBusy() const {
  if (Busy()) {
    return Fail(E_ACCESSDENIED,
                "Operation not allowed when Job is Running, Pending Start or Pending Termination.");
  }
  return S_OK;
}

HRESULT ScheduledObject::CheckOwner() const { return security_.CheckOwnerAuth(Secured()); }

// Returns the ID only after read rights pass; otherwise it carries the failing HRESULT.
HrOr<int32_t> ScheduledObject::CheckedId() const {
  if (HRESULT hr = CheckRead(); Failed(hr)) return HrError{hr};
  return id();
}

OleDate ScheduledObject::RunTime() const { return runtime_.clock().NowOle(); }

void ScheduledObject::LogMessage(int32_t log_flags, OleDate run_time, const std::string& text) {
  // Unpublished objects neither notify listeners nor write history.
  if (!published()) return;
  const std::string object_name = name();
  const double log_time = runtime_.clock().NowOle().value();
  // The work on the notification lane touches nothing but what it captured, so it may run after
  // the runtime has gone (at exit).
  auto self = std::static_pointer_cast<ScheduledObject>(shared_from_this());
  // Everything the posted task uses is captured by value, or held through self, so the task never
  // needs the runtime.
  PostNotification([self, manager = runtime_.message_manager(), kind = KindCode(traits_.kind),
                    log_flags, log_time, run_time, object_name, text] {
    // Only those who may read the object hear its messages, decided as each is delivered (a
    // trustee change made meanwhile counts).
    const EventAudience readers = [&self](const CallContext& caller) {
      // Read rights are tested per listener at delivery time, so a trustee change made after
      // posting still counts.
      return self->MayRead(&caller);
    };
    self->FireNow(kMessageLogged,
                  {Variant::FromI4(log_flags), Variant::FromDate(log_time),
                   Variant::FromDate(run_time.value()), Variant::FromBstr(Bstr(text))},
                  readers);
    // The message manager hears the same message with the object's name and kind code in front.
    if (manager) {
      manager->FireNow(kMessageLogged,
                       {Variant::FromBstr(Bstr(object_name)), Variant::FromI4(kind),
                        Variant::FromI4(log_flags), Variant::FromDate(log_time),
                        Variant::FromDate(run_time.value()), Variant::FromBstr(Bstr(text))},
                       readers);
    }
  });
  // History is written only when the kind's log-history bit is set in flags and a server log
  // exists; listeners were notified either way.
  if ((flags() & traits_.log_history_bit) == 0) return;
  if (ServerLog* log = runtime_.server_log()) {
    log->ServerLogWrite(KindCode(traits_.kind), id(), log_flags, object_name, run_time.value(),
                        text);
  }
}

void ScheduledObject::NotifyPropertyChanged(uint32_t mask) {
  if (!published()) return;
  Fire(kPropertyChanged, {Variant::FromI4(static_cast<int32_t>(mask))});
}

// Marks the record changed in all cases, but writes the store only for published objects.
void ScheduledObject::SaveIfPublished() {
  MarkRecordChanged();
  if (published()) runtime_.SaveObjectStore();
}

ScheduledObject::NameLock ScheduledObject::LockNames() const {
  return runtime_.catalogue().LockNames(traits_.kind);
}

// Convenience form for edits that need no name lock; an empty NameLock is passed on.
HRESULT ScheduledObject::CommitChange(uint32_t mask, std::string_view message,
                                      const std::function<void()>& store) {
  return CommitChange(mask, message, store, NameLock());
}

HRESULT ScheduledObject::CommitChange(uint32_t mask, std::string_view message,
                                      const std::function<void()>& store, NameLock names) {
  {
    MutexLock hold(lock_);
    // The store callback runs under lock_, which is why callers annotate it REQUIRES(lock_).
    store();
  }
  MarkRecordChanged();
  // The name lock is held through the store step, so a uniqueness check and the rename it approved
  // happen as one step. It is released before the save and events.
  if (names) names.unlock();
  // For an unpublished object the edit stays in memory and the call always succeeds.
  if (!published()) return S_OK;
  runtime_.SaveObjectStore();
  NotifyPropertyChanged(mask);
  // An empty message means nothing is logged.
  if (!message.empty()) Log(kLogInfo, std::string(message));
  return S_OK;
}

// Checks write rights and idleness, resolves target as an object of the given kind, then passes
// its ID to change under lock_. Mask 0 is sent with the event.
HRESULT ScheduledObject::ChangeAttached(const DispatchPtr& target, ObjectKind kind,
                                        const AttachTexts& texts, std::string_view message,
                                        const std::function<void(int32_t id)>& change) {
  RETURN_IF_FAILED(CheckWritable());
  auto found = AttachTarget(*this, target, kind, texts);
  if (!found.ok()) return found.hr();
  const int32_t id = found.value()->id();
  return CommitChange(0, message, [&] { change(id); });
}

// Resolves each name through the home manager under lock_ and hands it to add. add returns S_OK
// when it added, another success code plus a message when it skipped, or a failure that stops the
// loop. Example: names {a,b,c} where b is skipped gives *count 2 and one error log.
HRESULT ScheduledObject::AttachByName(ObjectKind kind, const MultipleAttachTexts& lookup,
                                      const std::vector<std::string>& names,
                                      VARIANT_BOOL delete_existing, std::string_view attached,
                                      const std::function<void()>& clear, const AddFound& add,
                                      int32_t* count) {
  *count = 0;
  std::vector<std::string> skipped_messages;
  HRESULT failure = S_OK;
  int32_t added_count = 0;
  {
    MutexLock hold(lock_);
    auto manager = HomeManager::Open(*this);
    if (!manager.ok()) return manager.hr();
    // The clear happens inside the same lock as the additions, so no reader sees the list half
    // rebuilt.
    if (delete_existing == VARIANT_TRUE) clear();
    for (size_t i = 0; i < names.size(); ++i) {
      auto id = manager.value().IdOf(kind, names[i], lookup);
      if (!id.ok()) {
        failure = id.hr();
        break;
      }
      std::string skipped;
      const HRESULT added = add(i, names[i], id.value(), &skipped);
      if (Failed(added)) {
        failure = added;
        break;
      }
      if (added == S_OK) {
        ++added_count;
      } else {
        skipped_messages.push_back(std::move(skipped));
      }
    }
  }
  // Skip messages are logged only after lock_ is released.
  for (const std::string& message : skipped_messages) Log(kLogError, message);
  *count = added_count;
  if (Failed(failure)) return failure;
  // The empty store callback exists only to run CommitChange's save, event and message steps.
  return CommitChange(0, attached, [] {});
}

// Trims the name, then rejects an empty result, more than kMaxNameLength UTF-16 units, or a name
// already used by another object of the same kind (its own ID is excluded). *trimmed is written
// only on success.
HRESULT ScheduledObject::CheckNewName(const std::string& name, std::string_view empty_text,
                                      std::string* trimmed) const {
  std::string candidate(TrimWhitespace(name));
  if (candidate.empty()) return Fail(E_INVALIDARG, std::string(empty_text));
  if (CharacterCount(candidate) > kMaxNameLength) {
    return Fail(E_INVALIDARG,
                "The name is longer than " + std::to_string(kMaxNameLength) + " characters.");
  }
  if (!runtime_.catalogue().IsNameUnique(candidate, KindCode(traits_.kind), id())) {
    return Fail(E_INVALIDARG, std::string(traits_.not_unique_text));
  }
  *trimmed = std::move(candidate);
  return S_OK;
}

HRESULT ScheduledObject::CheckTextLength(const std::string& text, std::string_view what) const {
  // For UTF-8 text the byte count is never below the UTF-16 count, so a short byte size skips the
  // conversion. Example: "é" is 2 bytes but 1 unit.
  if (text.size() <= kMaxTextLength || CharacterCount(text) <= kMaxTextLength) return S_OK;
  return Fail(E_INVALIDARG, std::string(what) + " is longer than " +
                                std::to_string(kMaxTextLength) + " characters.");
}

StoredCommon ScheduledObject::CommonRecord() const {
  StoredCommon common;
  // Security state is read through security_ before lock_ is taken; only the plain fields below
  // are read under lock_.
  SecurityState security = security_.state();
  common.owner = std::move(security.owner);
  for (const auto& [account, rights] : security.trustees) {
    common.trustees.emplace_back(account, static_cast<int32_t>(rights));
  }
  common.id = id();
  common.name = name();
  MutexLock hold(lock_);
  common.comment = comment_;
  common.flags = flags_;
  common.screen_x = screen_x_;
  common.screen_y = screen_y_;
  return common;
}

// Inverse of CommonRecord; trustees go into a map, so a repeated account keeps its last rights
// value.
void ScheduledObject::ApplyCommonRecord(const StoredCommon& common) {
  SecurityState security{common.owner, {}};
  for (const auto& [account, rights] : common.trustees) {
    security.trustees[account] = static_cast<uint32_t>(rights);
  }
  security_.set_state(std::move(security));
  set_name(common.name);
  MutexLock hold(lock_);
  comment_ = common.comment;
  flags_ = common.flags;
  screen_x_ = common.screen_x;
  screen_y_ = common.screen_y;
}

// Copies comment, flags, screen position and security, then the kind's own fields. The name, ID
// and published state are not copied.
void ScheduledObject::CopyInto(ScheduledObject& copy) const {
  {
    // Both objects' locks are taken together, so the copy is consistent on both sides.
    PairMutexLock hold(lock_, copy.lock_);
    copy.comment_ = comment_;
    copy.flags_ = flags_.load();
    copy.screen_x_ = screen_x_;
    copy.screen_y_ = screen_y_;
  }
  copy.security_.set_state(security_.state());
  CopyKindFields(copy);
}

HRESULT ScheduledObject::SetOwner(const Bstr& new_owner, VARIANT_BOOL* success) {
  *success = VARIANT_FALSE;
  if (published()) RETURN_IF_FAILED(CheckStoreRoom(0));
  return security_.SetOwner(Secured(), Hooks(), new_owner, success);
}

HRESULT ScheduledObject::GetOwner(Bstr* owner) { return security_.GetOwner(owner); }

HRESULT ScheduledObject::SetTrusteeAccess(const Bstr& account, int32_t access_flags) {
  if (published()) RETURN_IF_FAILED(CheckStoreRoom(0));
  return security_.SetTrusteeAccess(Secured(), Hooks(), account.str(), access_flags);
}

// Removing access gets no store-room check, unlike the setters that add data.
HRESULT ScheduledObject::RemoveTrusteeAccess(const Bstr& account) {
  return security_.RemoveTrusteeAccess(Secured(), Hooks(), account.str());
}

HRESULT ScheduledObject::RemoveAllTrusteeAccess() {
  return security_.RemoveAllTrusteeAccess(Secured(), Hooks());
}

HRESULT ScheduledObject::SetMultipleTrusteeAccess(const Variant& accounts,
                                                  const Variant& access_flags,
                                                  VARIANT_BOOL delete_existing,
                                                  int32_t* accounts_set) {
  *accounts_set = 0;
  if (published()) RETURN_IF_FAILED(CheckStoreRoom(0));
  return security_.SetMultipleTrusteeAccess(Secured(), Hooks(), accounts, access_flags,
                                            delete_existing, accounts_set);
}

HRESULT ScheduledObject::GetTrustees(Variant* accounts, Variant* access_flags, int32_t* count) {
  return security_.GetTrustees(Secured(), accounts, access_flags, count);
}

HRESULT ScheduledObject::CheckTrusteeAccess(int32_t rights, VARIANT_BOOL* granted) {
  return security_.CheckTrusteeAccess(rights, granted);
}

HRESULT ScheduledObject::IsPublished(VARIANT_BOOL* is_published) {
  *is_published = published() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ScheduledObject::get_ID(int32_t* value) {
  auto checked = CheckedId();
  if (!checked.ok()) return checked.hr();
  *value = *checked;
  return S_OK;
}

HRESULT ScheduledObject::get_Name(Bstr* value) {
  RETURN_IF_FAILED(CheckRead());
  *value = Bstr(name());
  return S_OK;
}

HRESULT ScheduledObject::get_Comment(Bstr* value) {
  RETURN_IF_FAILED(CheckRead());
  *value = Bstr(comment());
  return S_OK;
}

HRESULT ScheduledObject::put_Comment(const Bstr& value) {
  RETURN_IF_FAILED(CheckWritable());
  const std::string& text = value.str();
  RETURN_IF_FAILED(CheckTextLength(text, "The comment"));
  return CommitChange(kCommentChanged, traits_.comment_modified,
                      [&]() REQUIRES(lock_) { comment_ = text; });
}

HRESULT ScheduledObject::get_Home(Bstr* value) {
  RETURN_IF_FAILED(CheckRead());
  *value = Bstr(home_);
  return S_OK;
}

HRESULT ScheduledObject::get_Flags(int32_t* value) {
  RETURN_IF_FAILED(CheckRead());
  *value = flags();
  return S_OK;
}

HRESULT ScheduledObject::put_Flags(int32_t value) {
  RETURN_IF_FAILED(CheckWrite());
  RETURN_IF_FAILED(CheckFlags(value));
  return CommitChange(kFlagsChanged, traits_.flags_modified, [&] { flags_ = value; });
}

HRESULT ScheduledObject::get_ScreenPosX(int32_t* value) { return GetScreenPos(value, true); }
HRESULT ScheduledObject::put_ScreenPosX(int32_t value) { return PutScreenPos(value, true); }
HRESULT ScheduledObject::get_ScreenPosY(int32_t* value) { return GetScreenPos(value, false); }
HRESULT ScheduledObject::put_ScreenPosY(int32_t value) { return PutScreenPos(value, false); }

HRESULT ScheduledObject::GetScreenPos(int32_t* value, bool x) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock hold(lock_);
  *value = x ? screen_x_ : screen_y_;
  return S_OK;
}

// A first publish serializes the whole record, checks the store can grow by its size, and
// validates under the name lock. It then claims ownership for the caller and files the object in
// the catalogue. If OnPublished fails, the object is taken out of the catalogue again. Publishing
// again only returns the ID and saves.
HRESULT ScheduledObject::Publish(int32_t* id_out) {
  if (!published()) {
    // Publishing adds the object's whole record to the store.
    std::string record;
    StoreWriter out(record);
    SaveRecord(out);
    RETURN_IF_FAILED(CheckStoreRoom(record.size()));
    // The validation's name check and the filing are one step for every other name change.
    NameLock names = LockNames();
    RETURN_IF_FAILED(Validate());
    // A client's object is its own from the start; an administrator may open it on purpose by
    // clearing the owner.
    security_.ClaimForCaller();
    OnPublish();
    runtime_.catalogue().Publish(std::static_pointer_cast<ScheduledObject>(shared_from_this()));
    // Unlocked once the object is filed, so OnPublished runs without blocking renames of this
    // kind.
    names.unlock();
    if (HRESULT hr = OnPublished(); Failed(hr)) {
      runtime_.catalogue().Remove(kind(), id());
      return hr;
    }
  }
  *id_out = id();
  // The owner claimed and a job's creator were stored above.
  MarkRecordChanged();
  runtime_.SaveObjectStore();
  return S_OK;
}

// The name lock is taken before CheckNewName and handed to CommitChange, so no other rename of
// this kind can take the same name between check and set.
HRESULT ScheduledObject::put_Name(const Bstr& value) {
  RETURN_IF_FAILED(CheckWritable());
  NameLock names = LockNames();
  std::string trimmed;
  if (HRESULT hr = CheckNewName(value.str(), traits_.empty_name_text, &trimmed); Failed(hr)) {
    return hr;
  }
  return CommitChange(
      kNameChanged, traits_.name_modified, [&] { set_name(std::move(trimmed)); }, std::move(names));
}

HRESULT ScheduledObject::PutScreenPos(int32_t value, bool x) {
  RETURN_IF_FAILED(CheckWrite());
  // Both axes share the kind's screen-position mask; only the logged message differs.
  return CommitChange(traits_.screen_pos_mask,
                      x ? traits_.screen_x_modified : traits_.screen_y_modified,
                      [&]() REQUIRES(lock_) { (x ? screen_x_ : screen_y_) = value; });
}

// Creates a fresh unpublished instance in this process and copies this object's state into it.
HRESULT ScheduledObject::Clone(DispatchPtr* result) {
  RETURN_IF_FAILED(CheckRead());
  auto created = runtime_.CreateInstance(class_info());
  auto copy = created.ok() ? std::dynamic_pointer_cast<ScheduledObject>(created.value()) : nullptr;
  if (!copy) return Fail(E_FAIL, std::string(traits_.clone_failed_text));
  CopyInto(*copy);
  *result = copy;
  return S_OK;
}

// Builds a copy through member calls on an instance created on server_name, inside an optional
// remote call context. FillRemoteCopy may replace the failure text. The owner is copied last, and
// only when one is set.
HRESULT ScheduledObject::CloneEx(const Bstr& server_name, DispatchPtr* result) {
  RETURN_IF_FAILED(CheckRead());
  auto remote = RemoteCall::Begin(runtime_, server_name.str());
  if (!remote.ok()) return Fail(E_FAIL, remote.status().message());
  auto created = CreateInstanceOn(runtime_, server_name.str(), class_info(),
                                  remote->has_value() ? &**remote : nullptr);
  if (!created.ok()) return Fail(E_FAIL, std::string(traits_.clone_failed_text));
  const MemberCaller& copy = created.value();
  const auto call = [&copy](std::string_view member, MemberKind kind, std::vector<Variant> in) {
    return copy.Call(member, kind, std::move(in)).hr;
  };
  std::string_view failure = traits_.clone_failed_text;
  if (Failed(FillRemoteCopy(call, &failure))) return Fail(E_FAIL, std::string(failure));
  if (std::string owner = security_.owner(); !owner.empty()) {
    if (Failed(call("SetOwner", MemberKind::kMethod, {Variant::FromBstr(Bstr(owner))}))) {
      return Fail(E_FAIL, "Unable to clone object ownership.");
    }
  }
  auto to_client = copy.ToClient();
  if (!to_client) return Fail(E_FAIL, std::string(traits_.clone_failed_text));
  *result = std::move(to_client);
  return S_OK;
}

// Whether read rights are required depends on the kind. A log or read failure is reported as
// *count -1; when *count is 0 the output variants are left untouched.
HRESULT ScheduledObject::ReplayLog(int32_t records_requested, double from_date, double to_date,
                                   Variant* log_times, Variant* run_times, Variant* messages,
                                   Variant* log_flags, int32_t* count) {
  if (traits_.replay_checks_read) {
    RETURN_IF_FAILED(CheckRead());
  }
  // An unpublished object has written nothing; its ID 0 would read every object's records.
  if (!published()) {
    *count = 0;
    return S_OK;
  }
  LogArrays arrays;
  ServerLog* log = runtime_.server_log();
  *count = log == nullptr ? -1
                          : ServerLogReadArrays(*log, KindCode(traits_.kind), id(),
                                                records_requested, from_date, to_date, arrays);
  if (*count == -1) return Fail(traits_.replay_failed_hr, std::string(traits_.replay_failed_text));
  if (*count == 0) return S_OK;
  // Pairs each array the log read returned with its output and expected array type, so one loop
  // can check and move all four.
  const struct {
    Variant& value;
    Variant* output;
    VARTYPE vt;
    const char* text;
  } outputs[] = {
      {arrays.log_times, log_times, VT_ARRAY | VT_DATE,
       "Invalid VARIANT receieved from ServerLogRead (saLogTime)"},
      {arrays.run_times, run_times, VT_ARRAY | VT_DATE,
       "Invalid VARIANT receieved from ServerLogRead (saLogTime)"},
      {arrays.messages, messages, VT_ARRAY | VT_BSTR,
       "Invalid VARIANT receieved from ServerLogRead (saMsgText)"},
      {arrays.flags, log_flags, VT_ARRAY | VT_I4,
       "Invalid VARIANT receieved from ServerLogRead (saLogFlags)"},
  };
  for (const auto& o : outputs) {
    // Checks run in order, so a mismatch leaves the outputs before it already filled. Example: a
    // bad messages array leaves log_times and run_times set.
    if (o.value.vt() != o.vt) return Fail(traits_.replay_failed_hr, o.text);
    *o.output = std::move(o.value);
  }
  return S_OK;
}

}  // namespace orvex
