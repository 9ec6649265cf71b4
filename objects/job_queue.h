// JobQueue: the unit the engine cycle works on. A queue groups jobs and alerts, is gated by
// events (all must be active) and by predecessor queues (each must have ended in one of the ways
// it was attached with), and carries its own outcome, which successor queues read.
//
// This file holds the object: its record, the attach and detach methods, the list getters and
// the general properties of IOrvexJobQueue. What every kind shares (publish, identity, clone,
// log replay, owner and trustees) is ScheduledObject's; the attached events are
// EventGatedObject's.
//
// Locks. The record lives under the object's lock (lock()), which client changes and the
// queue update take, except the attached jobs: they have a small lock of their own (jobs_lock_)
// so that any queue can ask every other queue whether it holds a job — the one-queue rule —
// without taking another queue's main lock, which could deadlock two queues attaching at once.
// Checking the rule and adding the job happen under one process-wide lock, so two queues cannot
// both take the same job. Order: lock() -> the assignment lock -> any queue's jobs_lock_;
// while jobs_lock_ is held nothing but the catalogue is consulted. The output interface is read by
// successor queues without any lock, so it is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/job_control.h"
#include "engine/scheduled.h"
#include "objects/attach.h"
#include "objects/attached_ids.h"
#include "objects/event_gated_object.h"
#include "objects/scheduled_object.h"

namespace orvex {

// Where a queue stands in its cycle of release and completion (not a property).
enum QueueState : int32_t {
  kQueueWaiting = 0,    // predecessor queues not yet satisfied
  kQueueReleased = 1,   // gate passed; jobs are being processed
  kQueueSucceeded = 2,  // every job collected as successful
  kQueueFailed = 3,     // a job showed an unsuccessful outcome
};

// Output interface bits of a queue (and the flags a predecessor queue is attached with).
inline constexpr int32_t kQueueOutputSuccess = 0x2;
inline constexpr int32_t kQueueOutputFailure = 0x4;

// PropertyChanged bit of ScreenPosX and ScreenPosY, and the value SetGeneralProps sends.
inline constexpr uint32_t kQueueScreenPosChanged = 0x8;
inline constexpr uint32_t kQueueGeneralPropsChanged = 0x7;

class JobQueue : public EventGatedObject, public ScheduledJobQueue {
 public:
  explicit JobQueue(ObjectRuntime& runtime);

  // OrvexSvc.OrvexJobQueue of the type library, and the kind's codes and texts.
  static const ClassInfo& Class();
  static const KindTraits kTraits;

  // True when this server's published queues hold the job `job_id` (what IsJobInAnyQueue
  // answers and the one-queue rule tests).
  static bool AnyQueueHolds(const Catalogue& catalogue, int32_t job_id);

  // The queue's outcome: 0, kQueueOutputSuccess or kQueueOutputFailure. Lock-free.
  int32_t active_output_interface() const { return active_output_interface_.load(); }

  // StoredObject: the job queue record (StoredJobQueue). The queue keeps no value for its
  // attached jobs, alerts and events and writes 0 for each. Loading drops the attached jobs,
  // alerts and events that the catalogue does not hold.
  void SaveRecord(StoreWriter& out) const override;
  bool LoadRecord(StoreReader& in, double version) override;

  // ScheduledJobQueue: the gate, the job passes, the outcome collection, the alert pass and the
  // start of the ready jobs (queue_update.cpp).
  void UpdateQueue(OleDate now, DispatchContext& context) override;
  QueueState queue_state() const;

  // Attaches the job `job_id` without the one-queue check (benchmarks that build many queues).
  void TEST_AttachJob(int32_t job_id);
  // Test hooks for the run-time set the queue update fills.
  void TEST_MarkPredecessorSatisfied(int32_t queue_id);
  std::set<int32_t> TEST_satisfied_predecessor_queues() const;

  // Runs the generated stub of IOrvexJobQueue on the typed member functions below and the
  // shared ones of ScheduledObject.
  HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) override;

  // --- The typed member functions of IOrvexJobQueue's own members.
  HRESULT AttachJob(const DispatchPtr& job);
  HRESULT DetachJob(const DispatchPtr& job);
  HRESULT AttachMultipleJobs(const Variant& job_names, VARIANT_BOOL delete_existing,
                             int32_t* attached);
  HRESULT IsJobInAnyQueue(const Bstr& job_name, VARIANT_BOOL* attached);
  HRESULT AttachAlert(const DispatchPtr& alert);
  HRESULT DetachAlert(const DispatchPtr& alert);
  HRESULT AttachMultipleAlerts(const Variant& alert_names, VARIANT_BOOL delete_existing,
                               int32_t* attached);
  HRESULT AttachPredecessorJobQueue(const DispatchPtr& queue, int32_t flags);
  HRESULT DetachPredecessorJobQueue(const DispatchPtr& queue);
  HRESULT DetachAllPredecessorJobQueues();
  HRESULT AttachMultiplePredecessorJobQueues(const Variant& queue_names,
                                             const Variant& interface_flags,
                                             VARIANT_BOOL delete_existing, int32_t* attached);
  HRESULT GetAttachedJobNames(Variant* names, int32_t* count);
  HRESULT GetAttachedAlertNames(Variant* names, int32_t* count);
  HRESULT GetPredecessorJobQueues(Variant* names, Variant* interface_flags, int32_t* count);
  HRESULT get_ActiveOutputInterface(int32_t* value);
  HRESULT GetGeneralProps(Bstr* name, Bstr* comment, int32_t* flags);
  HRESULT SetGeneralProps(const Bstr& name, const Bstr& comment, int32_t flags);

 protected:
  HRESULT Validate() override;
  void CopyKindFields(ScheduledObject& copy) const override;
  HRESULT FillRemoteCopy(const MemberCall& call, std::string_view* failure_text) const override;

 private:
  // A multiple attach of one kind: what it looks up and what it logs on success.
  struct MultipleAttach {
    ObjectKind kind;
    MultipleAttachTexts lookup;
    std::string_view attached;
  };

  bool HoldsJob(int32_t job_id) const;
  // The one-queue rule for `job_id`: this queue (published or not) and every published queue.
  // Called with the assignment lock held.
  bool JobIsAssigned(int32_t job_id) const;
  // The queue update's steps, under lock(). PassGate: false when an event is not active or a
  // predecessor queue is not yet satisfied (the queue is not processed this cycle).
  bool PassGate() REQUIRES(lock());
  // The attached jobs that still exist (deleted ones are dropped from the list).
  std::vector<std::shared_ptr<JobControl>> LiveJobs();
  void CollectOutcomes(const std::vector<std::shared_ptr<JobControl>>& jobs) REQUIRES(lock());
  // The message of the first attached job whose state forbids attaching a predecessor queue;
  // empty when none.
  std::string BusyJobRefusal() const;

  mutable Mutex jobs_lock_;
  AttachedIds<> jobs_ GUARDED_BY(jobs_lock_);

  AttachedIds<> alerts_ GUARDED_BY(lock());
  AttachedIds<int32_t> predecessor_queues_ GUARDED_BY(lock());  // queue ID -> interface flags
  std::set<int32_t> satisfied_predecessor_queues_ GUARDED_BY(lock());
  std::set<int32_t> finished_jobs_ GUARDED_BY(lock());
  QueueState queue_state_ GUARDED_BY(lock()) = kQueueWaiting;

  // Written under lock(); read anywhere.
  std::atomic<int32_t> active_output_interface_{0};
};

}  // namespace orvex
