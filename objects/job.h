// Job: the unit of work (class OrvexSvc.OrvexJob, interface IOrvexJob). A program or shortcut
// that the service starts under a named account, with its parameters, working directory,
// environment block, keystrokes, window state, priority, run-time limit, retry rule, exit-code
// table and optional active script.
//
// This file holds the object: its record (JobRecord), every property with its right, busy rule,
// check, PropertyChanged bit and "Modified" message, the general properties, the exit-code
// table, the password (plain in memory, scrambled wherever it leaves), the active-script values,
// the attach and detach of resources and predecessor jobs, the validation that Publish
// runs and the fields Clone and CloneEx copy. What every kind shares (publish, identity, clone,
// log replay, owner and trustees) is ScheduledObject's; the attached events are
// EventGatedObject's.
//
// Busy rule. While the job is Pending Start, Running or Pending Termination (states 1, 2, 7)
// every write except Flags, the screen position and SetOwner is refused with E_ACCESSDENIED.
// The state is read without the lock, as the engine's threads write it.
//
// Running. The engine drives the job through JobControl: its update once per pass of its queue
// (job_update.cpp: end detection, classification, retry, run-time limit, window end,
// termination, start conditions) and Run for a job the update found ready (job_run.cpp:
// logon, command, capture file, process start). Run and Terminate are also automation methods
// (EXECUTE right). A run holds its process, its logon session and its capture file until its
// close-out.
//
// Locks. The record, the exit codes, the attached events and resources, the satisfied
// predecessors and the run live under the object's lock (lock()); the predecessor jobs under
// their list's own lock. A check reads what it needs under the lock, releases it, and the change
// then takes it again to store (CommitChange), so nothing is called out while it is held. The
// job update, Run and Terminate hold the lock for their whole work, as they change the run's
// state step by step. The run-time fields that other objects read (state, output interface,
// exit code, readiness) are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alert/alert_mail.h"
#include "engine/job_control.h"
#include "exec/script_protocol.h"
#include "objects/attach.h"
#include "objects/attached_ids.h"
#include "objects/event_gated_object.h"
#include "objects/exit_code_table.h"
#include "objects/job_record.h"
#include "objects/job_run.h"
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

class Job : public EventGatedObject, public JobControl {
 public:
  explicit Job(ObjectRuntime& runtime);

  // OrvexSvc.OrvexJob of the type library, and the kind's codes and texts.
  static const ClassInfo& Class();
  static const KindTraits kTraits;

  // JobView; lock-free.
  int32_t state() const override { return state_.load(); }
  int32_t active_output_interface() const override { return active_output_interface_.load(); }
  // Counts the outcomes the job has had (a classified exit, a failed start, a termination), so
  // that an alert tells of each one once however many cycles it stands.
  uint64_t outcome_serial() const { return outcome_serial_.load(); }
  // What an alert's mail may tell of the job now (job_mail_facts.cpp).
  JobMailFacts MailFacts() const;
  uint32_t exit_code() const override { return exit_code_.load(); }

  // JobControl (job_update.cpp, job_run.cpp).
  void UpdateJob(OleDate now, const std::function<void()>& done) override;
  bool ready_to_run() const override { return ready_to_run_.load(); }
  void RunFromEngine() override;

  // The times of the last run's process (refreshed by each update while it runs).
  ProcessTimes process_times() const;
  int16_t retries_done() const;

  // The record and the exit-code table as they stand (for tests).
  JobRecord record() const;
  ExitCodeTable exit_codes() const;

  // Test hooks for the run-time fields that the engine and the launch fill.
  void TEST_SetState(int32_t state) { state_.store(state); }
  // Replaces the record as the object store's load would, unchecked.
  void TEST_SetRecord(JobRecord record);
  void TEST_SetOutcome(int32_t output_interface, uint32_t exit_code);
  void TEST_MarkPredecessorSatisfied(int32_t job_id);
  void TEST_ClearSatisfiedPredecessors();
  std::set<int32_t> TEST_satisfied_predecessors() const;

  // Runs the generated stub of IOrvexJob on the typed member functions below and the shared
  // ones of ScheduledObject.
  HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) override;

  // --- The typed member functions of IOrvexJob's own members.
  // RunScript and GetSupportedScriptEngines: job_script.cpp.
  HRESULT Run();
  HRESULT Terminate();
  HRESULT RunScript();
  HRESULT GetSupportedScriptEngines(int16_t* engines);
  HRESULT GetStdOut(double* run_date, Bstr* text);
  // Properties.
  HRESULT get_WorkingDirectory(Bstr* value);
  HRESULT put_WorkingDirectory(const Bstr& value);
  HRESULT get_ApplicationName(Bstr* value);
  HRESULT put_ApplicationName(const Bstr& value);
  HRESULT get_ApplicationParameters(Bstr* value);
  HRESULT put_ApplicationParameters(const Bstr& value);
  HRESULT get_Account(Bstr* value);
  HRESULT put_Account(const Bstr& value);
  HRESULT put_Password(const Bstr& value);
  // A method that reads the password (scrambled); the authorisation code takes part in nothing.
  HRESULT get_Password(const Bstr& auth_code, Bstr* value);
  HRESULT get_KeyStrokes(Bstr* value);
  HRESULT put_KeyStrokes(const Bstr& value);
  HRESULT get_EnvironmentBlock(Bstr* value);
  HRESULT put_EnvironmentBlock(const Bstr& value);
  HRESULT get_InitialWindowState(int16_t* value);
  HRESULT put_InitialWindowState(int16_t value);
  HRESULT get_Priority(int32_t* value);
  HRESULT put_Priority(int32_t value);
  HRESULT get_MaxRuntime(int32_t* value);
  HRESULT put_MaxRuntime(int32_t value);
  HRESULT get_RetryCount(int16_t* value);
  HRESULT put_RetryCount(int16_t value);
  HRESULT get_RetryInterval(int32_t* value);
  HRESULT put_RetryInterval(int32_t value);
  HRESULT get_State(int32_t* value);
  HRESULT get_ActiveOutputInterface(int32_t* value);
  HRESULT get_ExitCode(int32_t* value);
  HRESULT GetGeneralProps(Bstr* name, Bstr* comment, Bstr* application_name,
                          Bstr* application_parameters, Bstr* account, Bstr* password,
                          Bstr* key_strokes, int16_t* window_state, int32_t* priority,
                          int32_t* max_runtime, Bstr* working_directory, int32_t* flags);
  HRESULT SetGeneralProps(const Bstr& name, const Bstr& comment, const Bstr& application_name,
                          const Bstr& application_parameters, const Bstr& account,
                          const Bstr& password, const Bstr& key_strokes, int16_t window_state,
                          int32_t priority, int32_t max_runtime, const Bstr& working_directory,
                          int32_t flags);
  HRESULT GetActiveScriptValues(int16_t* engine, int16_t* condition, Bstr* script);
  HRESULT SetActiveScriptValues(int16_t engine, int16_t condition, const Bstr& script);
  HRESULT GetExitCodes(Variant* codes, Variant* types, Variant* names, Variant* comments,
                       int32_t* count);
  HRESULT SetExitCodes(const Variant& codes, const Variant& types, const Variant& names,
                       const Variant& comments, VARIANT_BOOL delete_existing, int32_t* count);
  // Attached objects.
  HRESULT AttachResource(const DispatchPtr& resource, int32_t quantity);
  HRESULT DetachResource(const DispatchPtr& resource);
  HRESULT DetachAllResources();
  HRESULT AttachMultipleResources(const Variant& names, const Variant& quantities,
                                  VARIANT_BOOL delete_existing, int32_t* attached);
  HRESULT GetResourceNames(Variant* names, Variant* quantities, Variant* types, int32_t* count);
  HRESULT AttachPredecessorJob(const DispatchPtr& job, int32_t flags, const Bstr& exit_codes);
  HRESULT DetachPredecessorJob(const DispatchPtr& job);
  HRESULT DetachAllPredecessorJobs();
  HRESULT AttachMultiplePredecessorJobs(const Variant& names, const Variant& flags,
                                        const Variant& exit_codes, VARIANT_BOOL delete_existing,
                                        int32_t* attached);
  HRESULT GetPredecessorJobs(Variant* names, Variant* flags, Variant* exit_codes, int32_t* count);

 protected:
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
  // A put of one property: after `check` (run on the new value; S_OK or its failure) the value
  // is stored by `store` and the change committed with `mask` and `message`.
  HRESULT PutProperty(uint32_t mask, std::string_view message,
                      const std::function<HRESULT()>& check, const std::function<void()>& store);
  // A getter of record fields, after the READ check: `read` runs on the record under lock().
  HRESULT GetFields(const std::function<void(const JobRecord&)>& read);
  // E_INVALIDARG with the first refusal among `checks` (job_record.h), or S_OK.
  HRESULT CheckValues(std::initializer_list<JobRefusal> checks) const;
  // Sets the text and returns E_FAIL for an array that could not be made, and reports it.
  HRESULT ArrayFailed(const char* text) const;

  // --- The active script (job_script.cpp). The caller has set state 10 and holds no lock.
  // Runs the script as `session`'s account (null: a logon of the job's account made here) with
  // its output on `output_fd` (-1: none); reports what failed.
  HRESULT RunScriptUnlocked(const LogonSession* session, int output_fd) EXCLUDES(lock());
  // Logs an error inside the script and sets it as the error information.
  void OnScriptError(const ScriptOutcome& outcome) EXCLUDES(lock());
  // Reports `text` (event log, error information, the job's log) and returns `hr`.
  HRESULT ScriptFailure(HRESULT hr, const std::string& text) EXCLUDES(lock());

  // --- The run (job_update.cpp, job_run.cpp); the steps hold lock().
  // Run for a client (`from_client`: rights and the queue rule checked) or the engine.
  HRESULT RunJob(bool from_client);
  // The refusal of Run in the job's current state; empty when it may start.
  std::string_view RunRefusal() const;
  // The failed start: every report, state 9, output 4.
  HRESULT StartupFailure(const std::string& text, uint32_t error_code) REQUIRES(lock());
  // True when a run has ended and its after-script is due: the caller runs it and then
  // FinishRun.
  bool UpdateLocked(OleDate now) REQUIRES(lock());
  // The start conditions: events, predecessors, resources (or a due retry).
  void TestStartConditions(OleDate now) REQUIRES(lock());
  // Refreshes the process times; true when the process has ended (and ExitCode holds its code).
  bool ProcessEnded() REQUIRES(lock());
  void EnforceRunningLimits(OleDate now) REQUIRES(lock());
  void ClassifyExit() REQUIRES(lock());
  // After a failed run: a retry when one is left (state 6), else the count starts over.
  void DecideRetry() REQUIRES(lock());
  // The end of a run that has been classified: released (a retry keeps its resources), closed
  // out, and the evaluation over.
  void FinishRun() REQUIRES(lock());
  HRESULT TerminateLocked() REQUIRES(lock());
  // The engine's Terminate for the minute `now`: at most one request per minute.
  void RequestTermination(OleDate now) REQUIRES(lock());
  // Releases the run in states 0, 4, 5 and 8.
  void CloseOutStep() REQUIRES(lock());
  // Ends the run: resources (unless a retry keeps them), process, logon session, capture file.
  void ReleaseRun(bool release_resources) REQUIRES(lock());
  // Fires StateChanged and stores `state`; nothing when it does not change.
  void SetState(int32_t state);
  // Stores the output interface of a new outcome (0: none yet) and counts it.
  void SetOutcome(int32_t output_interface);
  // Logs `text` stamped with the run's date.
  void LogRun(int32_t log_flags, const std::string& text) REQUIRES(lock());
  // The end of an evaluation that leaves the job not ready and asks for a new run date.
  void EndEvaluation() REQUIRES(lock());

  JobRecord record_ GUARDED_BY(lock());
  ExitCodeTable exit_codes_ GUARDED_BY(lock());
  AttachedIds<int32_t> resources_ GUARDED_BY(lock());  // resource ID -> quantity required
  // Found satisfied since the last start.
  std::set<int32_t> satisfied_predecessors_ GUARDED_BY(lock());
  // The start of the current run, stamped on every message of the run; none before the first.
  OleDate run_date_ GUARDED_BY(lock()) = OleDate::Invalid();
  bool new_run_date_pending_ GUARDED_BY(lock()) = true;
  int16_t retries_done_ GUARDED_BY(lock()) = 0;
  int16_t close_attempts_ GUARDED_BY(lock()) = 0;
  // When the job in Pending Retry may start again.
  OleDate retry_due_ GUARDED_BY(lock()) = OleDate::Invalid();
  JobRun run_ GUARDED_BY(lock());
  // The minute of the engine's last termination request.
  double termination_requested_for_ GUARDED_BY(lock()) = -1;
  ProcessTimes process_times_ GUARDED_BY(lock());

  PredecessorJobList predecessors_;  // its own lock

  // Run-time state, written by the engine and the launch; read anywhere.
  std::atomic<int32_t> state_{kJobUnknown};
  std::atomic<int32_t> active_output_interface_{0};
  std::atomic<uint64_t> outcome_serial_{0};
  std::atomic<uint32_t> exit_code_{0};
  std::atomic<bool> ready_to_run_{false};
};

}  // namespace orvex
