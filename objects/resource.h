// Resource: a condition that a job must satisfy before it starts (class OrvexSvc.OrvexResource,
// interface IOrvexResource).
//
// A user-defined resource (Type 1) is a counted pool: a job takes its quantity from CurrentQty
// when it is about to start (TryAcquire) and gives it back when its run is over (Release), and
// Holdings remembers what each job holds, so that a job is never charged twice. A system
// resource (Type 2) is a performance counter with a comparison: it is available while the
// counter's value, as the master query's last two collections give it, stands in the relation
// Condition to ConditionValue (signed 32-bit). Quantities are compared as unsigned 32-bit
// values. A disabled resource constrains nothing; the job update skips it (enabled()).
//
// Counter binding. A system resource has exactly one counter on the runtime's master query while
// it is in the catalogue: added by Publish (after the ID is assigned; a failure leaves the
// resource with its ID but outside the catalogue) and by OnLoaded, replaced by SetGeneralProps
// (also when the type changes either way), and removed by OnDeleted. Each counter read uses the
// samples of the engine cycle's last collection.
//
// Locks. The record, the counter handle and Holdings live under the object's lock. TryAcquire
// and Release hold it for their whole work, so calls from parallel job updates are atomic; the
// master query's own lock is taken inside it, never the other way round. Type is also kept
// atomically, so that other objects can read it without the lock (ResourceView).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "engine/resource_view.h"
#include "objects/scheduled_object.h"

namespace orvex {

// Flags bits of a resource.
inline constexpr int32_t kResourceEnabled = 0x1;
inline constexpr int32_t kResourceLogHistory = 0x2;

// Condition codes: the relation of the counter's value to ConditionValue under which jobs run.
enum ResourceCondition : int32_t {
  kConditionLess = 0,
  kConditionLessOrEqual = 1,
  kConditionEqual = 2,
  kConditionGreater = 3,
  kConditionGreaterOrEqual = 4,
  kConditionNotEqual = 5,
};

// Whether `value` stands in relation `condition` to `condition_value`; nullopt for a code that is
// none of the above.
std::optional<bool> ConditionHolds(int32_t condition, int32_t value, int32_t condition_value);

class Resource : public ScheduledObject, public ResourceView {
 public:
  explicit Resource(ObjectRuntime& runtime);

  static const ClassInfo& Class();

  // ResourceView: the Type, read without the lock.
  int16_t type() const override { return type_.load(); }
  bool enabled() const { return (flags() & kResourceEnabled) != 0; }

  // The resource's own fields (ResourceRecord, store_records.h).
  ResourceRecord record() const;
  // Replaces the record as it is (the store's load; no check, no notification).
  void set_record(const ResourceRecord& record);
  // What each job holds: job ID -> quantity.
  std::map<int32_t, int32_t> holdings() const;

  // Takes `quantity` for the job `job_id` from a user-defined pool, or tests a system resource's
  // condition. False when refused; a counter that cannot be read also sets the error text
  // "Failure getting Counter value." on the calling thread.
  bool TryAcquire(int32_t job_id, int32_t quantity);
  // Gives back what the job holds of a user-defined pool; nothing when it holds nothing.
  void Release(int32_t job_id);

  // The store's fix-ups once the loaded resource is in the catalogue: all quantity is free again
  // (CurrentQty := MaxQty) and a system resource adds its counter. False when the counter could
  // not be added.
  bool OnLoaded();
  // Deleted from the catalogue: the counter goes from the master query.
  void OnDeleted() override;

  // Runs the generated stub of IOrvexResource on the typed member functions below and the
  // shared ones of ScheduledObject.
  HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) override;

  // --- The typed member functions of IOrvexResource's own members.
  HRESULT GetObjectList(Variant* object_list, int32_t* count);
  HRESULT GetObjectItemLists(const Bstr& object_name, Variant* counter_list, Variant* instance_list,
                             int32_t* counter_count, int32_t* instance_count);
  HRESULT GetObjectItemExplain(const Bstr& object_name, const Bstr& counter_name,
                               const Bstr& instance_name, Bstr* explain_text);
  HRESULT GetGeneralProps(Bstr* name, Bstr* comment, int16_t* type, int32_t* current_qty,
                          int32_t* max_qty, Bstr* object_name, Bstr* instance_name,
                          Bstr* counter_name, int32_t* condition, int32_t* condition_value,
                          int32_t* flags);
  HRESULT SetGeneralProps(const Bstr& name, const Bstr& comment, int16_t type, int32_t current_qty,
                          int32_t max_qty, const Bstr& object_name, const Bstr& instance_name,
                          const Bstr& counter_name, int32_t condition, int32_t condition_value,
                          int32_t flags);
  HRESULT get_CurrentQty(int32_t* value);
  HRESULT put_CurrentQty(int32_t value);
  HRESULT get_MaxQty(int32_t* value);
  HRESULT put_MaxQty(int32_t value);
  HRESULT get_Condition(int32_t* value);
  HRESULT put_Condition(int32_t value);
  HRESULT get_ConditionValue(int32_t* value);
  HRESULT put_ConditionValue(int32_t value);

 protected:
  HRESULT Validate() override;
  void SaveRecord(StoreWriter& out) const override;
  bool LoadRecord(StoreReader& in, double version) override;
  void CopyKindFields(ScheduledObject& copy) const override;
  HRESULT FillRemoteCopy(const MemberCall& call, std::string_view* failure_text) const override;
  HRESULT OnPublished() override;

 private:
  // A property read: READ, then `read` on the record.
  HRESULT RecordField(int32_t* value, int32_t ResourceRecord::*field) const;
  // A put whose check and store run together under lock(), after WRITE: `check_and_store`
  // (declared REQUIRES(lock())) returns the refusal text (E_INVALIDARG), or nullopt once it has
  // stored the value; then the change is committed with `mask` and `message`.
  HRESULT PutChecked(uint32_t mask, std::string_view message,
                     const std::function<std::optional<std::string_view>()>& check_and_store);

  // True while this object is the catalogue's resource under its ID.
  bool InCatalogue() const;
  // Adds the counter that the record names to `query`, with no counter held.
  bool AddCounterLocked(PerfQuery& query) REQUIRES(lock());
  // SetGeneralProps' counter step: the old counter removed, a system resource's new one added.
  // The failure's text, or nullopt.
  std::optional<std::string_view> ReplaceCounter();

  ResourceRecord record_ GUARDED_BY(lock());          // its type mirrors type_
  std::atomic<int16_t> type_{0};                      // written under lock()
  PerfCounterHandle counter_ GUARDED_BY(lock()) = 0;  // 0: none
  std::map<int32_t, int32_t> holdings_ GUARDED_BY(lock());
};

// The release-all of a job's run: Release(job_id) on each of `resource_ids` that the catalogue
// still holds.
void ReleaseJobResources(const Catalogue& catalogue, int32_t job_id,
                         std::span<const int32_t> resource_ids);

}  // namespace orvex
