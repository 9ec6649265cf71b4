/*
 * Implements the resource object in two forms. A user-defined resource is a counted pool:
 * TryAcquire takes quantity from CurrentQty and records it per job in holdings_, and Release gives
 * it back. A system resource is bound to a performance counter (counter_) in the runtime's shared
 * query, and TryAcquire is decided by comparing the counter's value with its condition. The
 * counter is added on publish or load, replaced when SetGeneralProps changes the record, and
 * removed on delete. The property setters go through PutChecked, which checks and stores under the
 * object lock and then commits through the shared object machinery. Loading a stored record frees
 * all quantity again.
 */
#include "objects/resource.h"

#include <utility>

#include "log/log_flags.h"
#include "objects/attach.h"
#include "orvex_stubs.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "store/store_records.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexResource";

const KindTraits kResourceTraits{
    .kind = ObjectKind::kResource,
    .secured_kind = SecuredKind::kResource,
    .log_history_bit = kResourceLogHistory,
    .empty_name_text = "Resource Name can not be empty.",
    .not_unique_text = "Resource Name is not unique.",
    .clone_failed_text = "Unable to Clone Resource.",
    .name_modified = "Object Name Modified.",
    .comment_modified = "Object Comment Modified.",
    .flags_modified = "Run-Time Flags Modified.",
    .screen_pos_mask = 0x40,
    .screen_x_modified = "ScreenX Position Modified.",
    .screen_y_modified = "ScreenY Position Modified.",
    .replay_checks_read = true,
    .replay_failed_hr = E_FAIL,
    .replay_failed_text = "Unable to retrieve Object Log events from ServerLog.",
};

// PropertyChanged bits of the resource's own properties, and the general setter's value.
constexpr uint32_t kCurrentQtyChanged = 0x8;
constexpr uint32_t kMaxQtyChanged = 0x10;
constexpr uint32_t kConditionChanged = 0x400;
constexpr uint32_t kConditionValueChanged = 0x800;
// SetGeneralProps sends this value as a single notification instead of the single bits.
constexpr uint32_t kGeneralPropsChanged = 0xFBF;

constexpr std::string_view kCurrentAboveMax =
    "'Current Quantity' must be less than or equal to 'Max Quantity'.";
constexpr std::string_view kInvalidCondition = "Invalid Condition Type for a System-Type Resource.";
constexpr std::string_view kAddFailed = "Unable to add System-Defined resource.";
constexpr std::string_view kNoMasterQuery =
    "Unable to add System-Defined resource.  Master HQUERY is NULL!";
constexpr std::string_view kUnregisterFailed = "Unable to unregister Resource Counter.";
constexpr std::string_view kRegisterFailed = "Unable to register new Resource Counter.";
constexpr std::string_view kEnumerateFailed = "OrvexSvc unable to enumerate Objects";

// Casting to unsigned turns a negative code into a huge value, so one comparison refuses both
// negative codes and codes above kConditionNotEqual.
bool ConditionCodeValid(int32_t condition) {
  return static_cast<uint32_t>(condition) <= static_cast<uint32_t>(kConditionNotEqual);
}

// The comparison is unsigned, so a negative value counts as very large. For example, Exceeds(-1,
// 5) is true because -1 becomes 4294967295.
bool Exceeds(int32_t a, int32_t b) { return static_cast<uint32_t>(a) > static_cast<uint32_t>(b); }

}  // namespace

// An unknown condition code yields nullopt, which TryAcquire treats as not satisfied.
std::optional<bool> ConditionHolds(int32_t condition, int32_t value, int32_t condition_value) {
  switch (condition) {
    case kConditionLess:
      return value < condition_value;
    case kConditionLessOrEqual:
      return value <= condition_value;
    case kConditionEqual:
      return value == condition_value;
    case kConditionGreater:
      return value > condition_value;
    case kConditionGreaterOrEqual:
      return value >= condition_value;
    case kConditionNotEqual:
      return value != condition_value;
    default:
      return std::nullopt;
  }
}

// Looked up once: every new object asks for it.
const ClassInfo& Resource::Class() {
  // The class is looked up once and dereferenced without a check, so the library must contain it.
  static const ClassInfo& info = *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexResource");
  return info;
}

Resource::Resource(ObjectRuntime& runtime)
    : ScheduledObject(runtime, kResourceTraits, Class(),
                      *OrvexTypeLibrary().FindInterface(Class().interface_name)) {}

ResourceRecord Resource::record() const {
  MutexLock hold(lock());
  return record_;
}

void Resource::set_record(const ResourceRecord& record) {
  MutexLock hold(lock());
  record_ = record;
  // type_ is kept equal to the record's type on every replacement of the record.
  type_ = record.type;
  MarkRecordChanged();
}

std::map<int32_t, int32_t> Resource::holdings() const {
  MutexLock hold(lock());
  return holdings_;
}

// --- Acquisition

bool Resource::TryAcquire(int32_t job_id, int32_t quantity) {
  MutexLock hold(lock());
  switch (record_.type) {
    case kResourceUserDefined: {
      const auto held = holdings_.find(job_id);
      // A job that already holds at least the asked quantity succeeds without any change.
      if (held != holdings_.end() && !Exceeds(quantity, held->second)) return true;
      if (Exceeds(quantity, record_.current_qty)) return false;
      // A smaller earlier holding of the job is given back as it is replaced, so that no
      // quantity is lost from the pool.
      uint32_t available = static_cast<uint32_t>(record_.current_qty);
      // For example, with CurrentQty 5, a job that holds 2 and asks for 4 gets 5 + 2 - 4 = 1 left
      // in the pool and now holds 4. The sums are unsigned so that wrapping is defined.
      if (held != holdings_.end()) available += static_cast<uint32_t>(held->second);
      record_.current_qty = static_cast<int32_t>(available - static_cast<uint32_t>(quantity));
      holdings_[job_id] = quantity;
      // CurrentQty is saved; the engine asks for no save.
      MarkRecordChanged();
      return true;
    }
    case kResourceSystem: {
      const std::shared_ptr<PerfQuery> query = runtime().performance_query();
      // With no shared query, or no counter bound (counter_ 0), the value read fails just as a
      // failed read does.
      Result<int32_t> value = query && counter_ != 0 ? query->FormattedLong(counter_)
                                                     : Result<int32_t>(Status::Error("no counter"));
      if (!value.ok()) {
        // Fail records the error text for the caller, but the engine only sees false.
        Fail(E_INVALIDARG, "Failure getting Counter value.");
        return false;
      }
      return ConditionHolds(record_.condition, value.value(), record_.condition_value)
          .value_or(false);
    }
    default:
      return false;
  }
}

void Resource::Release(int32_t job_id) {
  MutexLock hold(lock());
  // Only user-defined resources keep holdings, and a job that holds nothing is ignored.
  if (record_.type != kResourceUserDefined) return;
  const auto held = holdings_.find(job_id);
  if (held == holdings_.end()) return;
  record_.current_qty = static_cast<int32_t>(static_cast<uint32_t>(record_.current_qty) +
                                             static_cast<uint32_t>(held->second));
  holdings_.erase(held);
  MarkRecordChanged();
}

void ReleaseJobResources(const Catalogue& catalogue, int32_t job_id,
                         std::span<const int32_t> resource_ids) {
  // Ids that no longer name a resource in the catalogue are skipped.
  for (int32_t id : resource_ids) {
    if (auto resource =
            std::dynamic_pointer_cast<Resource>(catalogue.Find(ObjectKind::kResource, id))) {
      resource->Release(job_id);
    }
  }
}

// --- Counter binding

bool Resource::InCatalogue() const {
  // The catalogue's entry for this id must be this very object, so a copy that shares the id does
  // not count.
  return published() && runtime().catalogue().Find(ObjectKind::kResource, id()).get() == this;
}

// The caller holds the object lock. counter_ changes only on success, and an earlier handle is not
// removed here.
bool Resource::AddCounterLocked(PerfQuery& query) {
  auto path = MakeCounterPath({runtime().computer_name(), record_.object_name,
                               record_.obj_inst_name, record_.counter_name});
  if (!path.ok()) return false;
  auto handle = query.AddCounter(path.value());
  if (!handle.ok()) return false;
  counter_ = handle.value();
  return true;
}

HRESULT Resource::OnPublished() {
  // Only system resources bind a counter, so every other type publishes with nothing to do.
  if (type() != kResourceSystem) return S_OK;
  const std::shared_ptr<PerfQuery> query = runtime().performance_query();
  if (!query) return Fail(E_INVALIDARG, std::string(kNoMasterQuery));
  MutexLock hold(lock());
  if (!AddCounterLocked(*query)) return Fail(E_INVALIDARG, std::string(kAddFailed));
  return S_OK;
}

bool Resource::OnLoaded() {
  const std::shared_ptr<PerfQuery> query = runtime().performance_query();
  MutexLock hold(lock());
  // All quantity is free after loading, whatever was held when the record was saved.
  record_.current_qty = record_.max_qty;
  if (record_.type != kResourceSystem) return true;
  return query && AddCounterLocked(*query);
}

void Resource::OnDeleted() {
  const std::shared_ptr<PerfQuery> query = runtime().performance_query();
  MutexLock hold(lock());
  // Deleting without a shared query still clears counter_.
  if (counter_ != 0 && query) query->RemoveCounter(counter_);
  counter_ = 0;
}

std::optional<std::string_view> Resource::ReplaceCounter() {
  const std::shared_ptr<PerfQuery> query = runtime().performance_query();
  MutexLock hold(lock());
  if (counter_ != 0) {
    const bool removed = query && query->RemoveCounter(counter_);
    counter_ = 0;
    // counter_ is already cleared when removal fails, so the resource is left unbound.
    if (!removed) return kUnregisterFailed;
  }
  // A resource changed to user-defined ends here, with its old counter removed.
  if (record_.type != kResourceSystem) return std::nullopt;
  if (!query || !AddCounterLocked(*query)) return kRegisterFailed;
  return std::nullopt;
}

// --- Validation and cloning

HRESULT Resource::Validate() {
  const ResourceRecord r = record();
  // The checks run in this order: type, name present, name unique among resources, then the
  // per-type rules. The first failure sets the text.
  if (r.type != kResourceUserDefined && r.type != kResourceSystem) {
    return Fail(E_INVALIDARG, "Resource Type is invalid.");
  }
  const std::string own_name = name();
  if (own_name.empty()) return Fail(E_INVALIDARG, "Resource Name must be specified.");
  if (!runtime().catalogue().IsNameUnique(own_name, KindCode(ObjectKind::kResource), id())) {
    return Fail(E_INVALIDARG, std::string(kResourceTraits.not_unique_text));
  }
  if (r.type == kResourceSystem) {
    if (r.object_name.empty()) {
      return Fail(E_INVALIDARG, "'Object Name' is required for System-Type Resource.");
    }
    if (r.counter_name.empty()) {
      return Fail(E_INVALIDARG, "'Counter Name' is required for System-Type Resource.");
    }
    if (!ConditionCodeValid(r.condition)) return Fail(E_INVALIDARG, std::string(kInvalidCondition));
  } else if (Exceeds(r.current_qty, r.max_qty)) {
    return Fail(E_INVALIDARG, std::string(kCurrentAboveMax));
  }
  return S_OK;
}

void Resource::CopyKindFields(ScheduledObject& copy) const {
  // The copy must be a Resource, since the cast is unchecked.
  static_cast<Resource&>(copy).set_record(record());
}

HRESULT Resource::FillRemoteCopy(const MemberCall& call, std::string_view*) const {
  const ResourceRecord r = record();
  // The whole record goes over as one SetGeneralProps call, with its eleven arguments in declared
  // order and the type as a 16-bit integer.
  return call("SetGeneralProps", MemberKind::kMethod,
              {Variant::FromBstr(Bstr(name())), Variant::FromBstr(Bstr(comment())),
               Variant::FromI2(r.type), Variant::FromI4(r.current_qty), Variant::FromI4(r.max_qty),
               Variant::FromBstr(Bstr(r.object_name)), Variant::FromBstr(Bstr(r.obj_inst_name)),
               Variant::FromBstr(Bstr(r.counter_name)), Variant::FromI4(r.condition),
               Variant::FromI4(r.condition_value), Variant::FromI4(flags())});
}

// --- Members

HRESULT Resource::InvokeMember(const MemberInfo& member, InvokeArgs& args) {
  return InvokeIOrvexResource(*this, member, args);
}

HRESULT Resource::RecordField(int32_t* value, int32_t ResourceRecord::*field) const {
  // The read access check comes first, so *value is left unchanged on refusal.
  RETURN_IF_FAILED(CheckRead());
  *value = record().*field;
  return S_OK;
}

HRESULT Resource::get_CurrentQty(int32_t* value) {
  return RecordField(value, &ResourceRecord::current_qty);
}
HRESULT Resource::get_MaxQty(int32_t* value) {
  return RecordField(value, &ResourceRecord::max_qty);
}
HRESULT Resource::get_Condition(int32_t* value) {
  return RecordField(value, &ResourceRecord::condition);
}
HRESULT Resource::get_ConditionValue(int32_t* value) {
  return RecordField(value, &ResourceRecord::condition_value);
}

HRESULT Resource::put_CurrentQty(int32_t value) {
  // The new available quantity; what jobs hold is left as it is.
  return PutChecked(kCurrentQtyChanged, "Current Resource Quantity Modified.",
                    [&]() REQUIRES(lock()) -> std::optional<std::string_view> {
                      record_.current_qty = value;
                      return std::nullopt;
                    });
}

HRESULT Resource::put_MaxQty(int32_t value) {
  return PutChecked(
      kMaxQtyChanged, "Maximum Quantity Modified.",
      [&]() REQUIRES(lock()) -> std::optional<std::string_view> {
        // Only user-defined resources compare against CurrentQty. A system resource takes any
        // MaxQty.
        if (record_.type == kResourceUserDefined && Exceeds(record_.current_qty, value)) {
          return kCurrentAboveMax;
        }
        record_.max_qty = value;
        return std::nullopt;
      });
}

HRESULT Resource::put_Condition(int32_t value) {
  return PutChecked(kConditionChanged, "Condition Modified.",
                    [&]() REQUIRES(lock()) -> std::optional<std::string_view> {
                      // Only system resources restrict the condition code.
                      if (record_.type == kResourceSystem && !ConditionCodeValid(value)) {
                        return kInvalidCondition;
                      }
                      record_.condition = value;
                      return std::nullopt;
                    });
}

HRESULT Resource::put_ConditionValue(int32_t value) {
  return PutChecked(kConditionValueChanged, "Condition Value Modified.",
                    [&]() REQUIRES(lock()) -> std::optional<std::string_view> {
                      record_.condition_value = value;
                      return std::nullopt;
                    });
}

HRESULT Resource::PutChecked(
    uint32_t mask, std::string_view message,
    const std::function<std::optional<std::string_view>()>& check_and_store) {
  // The write check runs before the lock is taken.
  RETURN_IF_FAILED(CheckWrite());
  std::optional<std::string_view> refusal;
  {
    MutexLock hold(lock());
    // The callback both checks and stores under one hold of the lock, so no other change can come
    // between them.
    refusal = check_and_store();
  }
  // A refusal returns before CommitChange, so nothing is logged or notified.
  if (refusal) return Fail(E_INVALIDARG, std::string(*refusal));
  return CommitChange(mask, message, [] {});
}

HRESULT Resource::GetGeneralProps(Bstr* name_out, Bstr* comment, int16_t* type,
                                  int32_t* current_qty, int32_t* max_qty, Bstr* object_name,
                                  Bstr* instance_name, Bstr* counter_name, int32_t* condition,
                                  int32_t* condition_value, int32_t* flags) {
  RETURN_IF_FAILED(CheckRead());
  const std::string own_name = name();
  MutexLock hold(lock());
  *name_out = Bstr(own_name);
  *comment = Bstr(comment_);
  *type = record_.type;
  *current_qty = record_.current_qty;
  *max_qty = record_.max_qty;
  *object_name = Bstr(record_.object_name);
  *instance_name = Bstr(record_.obj_inst_name);
  *counter_name = Bstr(record_.counter_name);
  *condition = record_.condition;
  *condition_value = record_.condition_value;
  *flags = flags_;
  return S_OK;
}

HRESULT Resource::SetGeneralProps(const Bstr& name_arg, const Bstr& comment, int16_t type,
                                  int32_t current_qty, int32_t max_qty, const Bstr& object_name,
                                  const Bstr& instance_name, const Bstr& counter_name,
                                  int32_t condition, int32_t condition_value, int32_t flags) {
  RETURN_IF_FAILED(CheckWrite());
  // The name lock is held from the name check until the new name is stored, and released before
  // Validate.
  NameLock names = LockNames();
  std::string new_name = TrimWhitespace(name_arg.str());
  // An empty name is stored and refused by the validation below.
  if (!new_name.empty()) {
    // CheckNewName may rewrite new_name before it is stored.
    if (HRESULT hr = CheckNewName(new_name, kResourceTraits.empty_name_text, &new_name);
        Failed(hr)) {
      return hr;
    }
  }
  const std::string& new_comment = comment.str();
  // All length checks run before anything is stored, so a refusal here leaves the object
  // unchanged.
  RETURN_IF_FAILED(CheckTextLength(new_comment, "The comment"));
  const struct {
    const Bstr& value;
    std::string_view what;
  } texts[] = {{object_name, "The object name"},
               {instance_name, "The instance name"},
               {counter_name, "The counter name"}};
  for (const auto& text : texts) {
    RETURN_IF_FAILED(CheckTextLength(text.value.str(), text.what));
  }

  // Every value is stored before the validation, and stays stored when it fails.
  {
    MutexLock hold(lock());
    set_name(std::move(new_name));
    comment_ = new_comment;
    record_.type = type;
    type_ = record_.type;
    record_.current_qty = current_qty;
    record_.max_qty = max_qty;
    record_.object_name = object_name.str();
    record_.obj_inst_name = instance_name.str();
    record_.counter_name = counter_name.str();
    record_.condition = condition;
    record_.condition_value = condition_value;
    flags_ = flags;
  }
  names.unlock();
  RETURN_IF_FAILED(Validate());
  // Only the object held in the catalogue rebinds its counter. A failure is logged and returned as
  // E_ABORT, and the new values stay stored but unsaved.
  if (InCatalogue()) {
    if (auto failure = ReplaceCounter()) {
      Log(kLogInfo, std::string(*failure));
      return Fail(E_ABORT, std::string(*failure));
    }
  }
  // The save and notification happen only after validation and rebinding succeed.
  SaveIfPublished();
  NotifyPropertyChanged(kGeneralPropsChanged);
  Log(kLogInfo, "One or More General Properties Modified.");
  return S_OK;
}

// --- Counter browsing

HRESULT Resource::GetObjectList(Variant* object_list, int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  *count = 0;
  // The shared query is checked only to confirm counters are available, since the object names
  // come from a static call.
  if (!runtime().performance_query()) return Fail(E_FAIL, std::string(kEnumerateFailed));
  const std::vector<std::string> names = PerfQuery::ObjectNames();
  if (!SetBstrArray(names, object_list)) {
    return Fail(E_FAIL, "OrvexSvc unable to create ObjectList SAFEARRAY");
  }
  *count = static_cast<int32_t>(names.size());
  return S_OK;
}

HRESULT Resource::GetObjectItemLists(const Bstr& object_name, Variant* counter_list,
                                     Variant* instance_list, int32_t* counter_count,
                                     int32_t* instance_count) {
  RETURN_IF_FAILED(CheckRead());
  const std::shared_ptr<PerfQuery> query = runtime().performance_query();
  if (!query) return Fail(E_FAIL, std::string(kEnumerateFailed));
  auto items = query->ObjectItems(object_name.str());
  if (!items.ok()) return Fail(E_FAIL, std::string(kEnumerateFailed));
  if (!SetBstrArray(items->counters, counter_list)) {
    return Fail(E_FAIL, "OrvexSvc unable to create CounterList SAFEARRAY");
  }
  if (!SetBstrArray(items->instances, instance_list)) {
    return Fail(E_FAIL, "OrvexSvc unable to create InstanceList SAFEARRAY");
  }
  *counter_count = static_cast<int32_t>(items->counters.size());
  *instance_count = static_cast<int32_t>(items->instances.size());
  return S_OK;
}

HRESULT Resource::GetObjectItemExplain(const Bstr& object_name, const Bstr& counter_name,
                                       const Bstr& instance_name, Bstr* explain_text) {
  RETURN_IF_FAILED(CheckRead());
  const std::shared_ptr<PerfQuery> master = runtime().performance_query();
  if (!master) return Fail(E_ABORT, "Unable to create temp Query object.");
  // A query of its own, so that browsing never touches the master query's counters.
  PerfQuery temporary(master->source(), master->machine());
  const std::string& instance = instance_name.str();
  auto path =
      MakeCounterPath({runtime().computer_name(), object_name.str(), instance, counter_name.str()});
  auto handle =
      path.ok() ? temporary.AddCounter(path.value()) : Result<PerfCounterHandle>(path.status());
  if (!handle.ok()) {
    // The error text differs by whether an instance name was given.
    return Fail(E_ABORT, instance.empty() ? "Unable to add NI Counter to Query object."
                                          : "Unable to add WI Counter to Query object.");
  }
  auto explain = temporary.ExplainText(handle.value());
  if (!explain.ok()) return Fail(E_ABORT, "Unable to get Counter information.");
  *explain_text = Bstr(explain.value());
  return S_OK;
}

// --- The object store record

void Resource::SaveRecord(StoreWriter& out) const {
  StoredResource stored;
  stored.common = CommonRecord();
  // record() takes a locked snapshot, so the write works on a consistent copy.
  stored.resource = record();
  WriteRecord(out, stored);
}

bool Resource::LoadRecord(StoreReader& in, double version) {
  StoredResource stored;
  // Only a failed read fails the load.
  if (!ReadRecord(in, version, &stored)) return false;
  ApplyCommonRecord(stored.common);
  set_record(stored.resource);
  // All quantity is free after a restart, and a counter resource watches its counter again.
  if (!OnLoaded()) {
    ORVEX_REPORT(
        kReportWarning,
        "SaveLoadData : Unable to add the performance counter of Resource '" + name() + "'.");
  }
  return true;
}

}  // namespace orvex
