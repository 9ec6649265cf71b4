// Job: the unit of work (class OrvexSvc.OrvexJob, interface IOrvexJob). A program or shortcut
// that the service starts under a named account, with its parameters, working directory,
// environment block, keystrokes, window state, priority, run-time limit, retry rule, exit-code
// table and optional active script.
//
// This file holds the object: its record (JobRecord), every property with its right, busy rule,
// check, PropertyChanged bit and "Modified" message, the general properties, the exit-code
// table, the password (plain in memory, scrambled wherever it leaves), the active-script values,
// the attach and detach of events, resources and predecessor jobs, the validation that Publish
// runs and the fields Clone and CloneEx copy. What every kind shares (publish, identity, clone,
// log replay, owner and trustees) is ScheduledObject's.
//
// Busy rule. While the job is Pending Start, Running or Pending Termination (states 1, 2, 7)
// every write except Flags, the screen position and SetOwner is refused with E_ACCESSDENIED.
// The state is read without the lock, as the engine's threads write it.
//
// Locks. The record, the exit codes, the attached events and resources and the satisfied
// predecessors live under the object's lock (lock()); the predecessor jobs under their list's
// own lock. A check reads what it needs under the lock, releases it, and the change then takes
// it again to store (CommitChange), so nothing is called out while it is held. The run-time
// fields that other objects read (state, output interface, exit code) are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/job_view.h"
#include "objects/attach.h"
#include "objects/attached_ids.h"
#include "objects/exit_code_table.h"
#include "objects/job_record.h"
#include "objects/predecessor_jobs.h"
#include "objects/scheduled_object.h"

namespace orvex {

// PropertyChanged bits of the job's own properties (Name, Comment and Flags are shared).
inline constexpr uint32_t kRetryCountChanged = 0x8;
inline constexpr uint32_t kRetryIntervalChanged = 0x10;
inline constexpr uint32_t kWorkingDirectoryChanged = 0x20;
inline constexpr uint32_t kApplicationNameChanged = 0x40;
inline constexpr uint32_t kApplicationParametersChanged = 0x80;
inline constexpr uint32_t kAccountChanged = 0x100;
inline constexpr uint32_t kKeyStrokesChanged = 0x200;
inline constexpr uint32_t kEnvironmentBlockChanged = 0x400;
inline constexpr uint32_t kInitialWindowStateChanged = 0x800;
inline constexpr uint32_t kPriorityChanged = 0x1000;
inline constexpr uint32_t kMaxRuntimeChanged = 0x2000;
inline constexpr uint32_t kExitCodesChanged = 0x8000;
inline constexpr uint32_t kJobScreenPosChanged = 0x10000;

class Job : public ScheduledObject, public JobView {
 public:
  explicit Job(ObjectRuntime& runtime);

  // OrvexSvc.OrvexJob of the type library, and the kind's codes and texts.
  static const ClassInfo& Class();
  static const KindTraits kTraits;

  // JobView; lock-free.
  int32_t state() const override { return state_.load(); }
  int32_t active_output_interface() const override { return active_output_interface_.load(); }
  uint32_t exit_code() const override { return exit_code_.load(); }

  // The record and the exit-code table as they stand (for tests).
  JobRecord record() const;
  ExitCodeTable exit_codes() const;

  // Test hooks for the run-time fields that the engine and the launch fill.
  void TEST_SetState(int32_t state) { state_.store(state); }
  // Replaces the record as the object store's load would, unchecked.
  void TEST_SetRecord(JobRecord record);
  void TEST_SetOutcome(int32_t output_interface, uint32_t exit_code);
  void TEST_MarkPredecessorSatisfied(int32_t job_id);
  std::set<int32_t> TEST_satisfied_predecessors() const;

 protected:
  HRESULT InvokeKind(const MemberInfo& member, InvokeArgs& args) override;
  HRESULT Validate() override;
  void SaveRecord(StoreWriter& out) const override;
  bool LoadRecord(StoreReader& in, double version) override;
  void CopyKindFields(ScheduledObject& copy) const override;
  HRESULT FillRemoteCopy(const MemberCall& call, std::string_view* failure_text) const override;
  // Stores the publishing client's account as the creator.
  void OnPublish() override;
  bool Busy() const override;
  // RunDate: the start of the current run.
  OleDate RunTime() const override;

 private:
  using Body = HRESULT (Job::*)(InvokeArgs&);
  struct Member {
    std::string_view name;
    MemberKind kind;
    Body body;
  };
  static const std::vector<Member>& Members();

  // A put of one property: after `check` (run on the new value; S_OK or its failure) the value
  // is stored by `store` and the change committed with `mask` and `message`.
  HRESULT PutProperty(uint32_t mask, std::string_view message,
                      const std::function<HRESULT()>& check, const std::function<void()>& store);
  // A getter of one record field, after the READ check.
  HRESULT GetField(InvokeArgs& args, const std::function<Variant(const JobRecord&)>& read);
  // E_INVALIDARG with the first refusal among `checks` (job_record.h), or S_OK.
  HRESULT CheckValues(std::initializer_list<JobRefusal> checks) const;
  // Sets the text and returns E_FAIL for an array that could not be made, and reports it.
  HRESULT ArrayFailed(const char* text) const;

  // --- Properties
  HRESULT GetWorkingDirectory(InvokeArgs& args);
  HRESULT PutWorkingDirectory(InvokeArgs& args);
  HRESULT GetApplicationName(InvokeArgs& args);
  HRESULT PutApplicationName(InvokeArgs& args);
  HRESULT GetApplicationParameters(InvokeArgs& args);
  HRESULT PutApplicationParameters(InvokeArgs& args);
  HRESULT GetAccount(InvokeArgs& args);
  HRESULT PutAccount(InvokeArgs& args);
  HRESULT PutPassword(InvokeArgs& args);
  HRESULT GetPassword(InvokeArgs& args);
  HRESULT GetKeyStrokes(InvokeArgs& args);
  HRESULT PutKeyStrokes(InvokeArgs& args);
  HRESULT GetEnvironmentBlock(InvokeArgs& args);
  HRESULT PutEnvironmentBlock(InvokeArgs& args);
  HRESULT GetInitialWindowState(InvokeArgs& args);
  HRESULT PutInitialWindowState(InvokeArgs& args);
  HRESULT GetPriority(InvokeArgs& args);
  HRESULT PutPriority(InvokeArgs& args);
  HRESULT GetMaxRuntime(InvokeArgs& args);
  HRESULT PutMaxRuntime(InvokeArgs& args);
  HRESULT GetRetryCount(InvokeArgs& args);
  HRESULT PutRetryCount(InvokeArgs& args);
  HRESULT GetRetryInterval(InvokeArgs& args);
  HRESULT PutRetryInterval(InvokeArgs& args);
  HRESULT GetState(InvokeArgs& args);
  HRESULT GetActiveOutputInterface(InvokeArgs& args);
  HRESULT GetExitCode(InvokeArgs& args);
  HRESULT GetGeneralProps(InvokeArgs& args);
  HRESULT SetGeneralProps(InvokeArgs& args);
  HRESULT GetActiveScriptValues(InvokeArgs& args);
  HRESULT SetActiveScriptValues(InvokeArgs& args);
  HRESULT GetExitCodes(InvokeArgs& args);
  HRESULT SetExitCodes(InvokeArgs& args);

  // --- Attached objects
  HRESULT AttachResource(InvokeArgs& args);
  HRESULT DetachResource(InvokeArgs& args);
  HRESULT DetachAllResources(InvokeArgs& args);
  HRESULT AttachMultipleResources(InvokeArgs& args);
  HRESULT GetResourceNames(InvokeArgs& args);
  HRESULT AttachPredecessorJob(InvokeArgs& args);
  HRESULT DetachPredecessorJob(InvokeArgs& args);
  HRESULT DetachAllPredecessorJobs(InvokeArgs& args);
  HRESULT AttachMultiplePredecessorJobs(InvokeArgs& args);
  HRESULT GetPredecessorJobs(InvokeArgs& args);

  // Guarded by lock().
  JobRecord record_;
  ExitCodeTable exit_codes_;
  AttachedIds<> events_;
  AttachedIds<int32_t> resources_;            // resource ID -> quantity required
  std::set<int32_t> satisfied_predecessors_;  // found satisfied since the last start
  // The start of the current run, stamped on every message of the run; none before the first.
  OleDate run_date_ = OleDate::Invalid();

  PredecessorJobList predecessors_;  // its own lock

  // Run-time state, written by the engine and the launch; read anywhere.
  std::atomic<int32_t> state_{kJobUnknown};
  std::atomic<int32_t> active_output_interface_{0};
  std::atomic<uint32_t> exit_code_{0};
};

}  // namespace orvex
