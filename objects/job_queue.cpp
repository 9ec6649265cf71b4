/*
 * Implements the JobQueue members that clients call through IOrvexJobQueue, together with saving,
 * loading and cloning the queue's record. Each write member first passes CheckWrite. It then
 * resolves its target, either as an object through AttachTarget or as names through AttachByName,
 * and changes the attached lists under lock(), also taking jobs_lock_ when the jobs change. Most
 * of them finish in CommitChange with the text that is logged. Attaching a job goes through a
 * process-wide assignment lock, which makes the one-queue test and the insert a single step.
 * Attaching a predecessor one at a time is refused while any constituent job is busy.
 */
#include "objects/job_queue.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "engine/job_view.h"
#include "log/log_flags.h"
#include "objects/object_lookup.h"
#include "orvex_stubs.h"

namespace orvex {
namespace {

// The interface that the constructor looks up in the type library and hands to EventGatedObject.
constexpr std::string_view kInterface = "IOrvexJobQueue";

// AttachJob returns this with E_ACCESSDENIED; the multiple attach instead fills kJobSkipped's %s
// with the job's name through FormatWith and goes on with the rest.
constexpr std::string_view kJobAlreadyQueued =
    "Cannot attach Job - It is already assigned to another JobQueue.";
constexpr std::string_view kJobSkipped =
    "Cannot attach Job '%s' - It is already assigned to another JobQueue, and will be skipped.";
// Serves as the first two texts of kDetachPredecessorTexts, and as the failure when the queue to
// detach is not in the list.
constexpr std::string_view kDetachPredecessorFailed = "Unable to detach predecessor JobQueue.";

// Each triple gives AttachTarget its texts, in the order the strings read: no interface, not
// published, no ID.
constexpr AttachTexts kAttachJobTexts = {
    "Unable get Interface for Job object.",
    "Job must be published before it may be attached to a JobQueue",
    "Unable to get Job ID from Orvex Server.",
};
constexpr AttachTexts kDetachJobTexts = {
    "Unable to obtain Interface for selected Job",
    "Job must be published before it may be attached to a JobQueue",
    "Unable to get Job ID from Orvex Server.",
};
constexpr AttachTexts kAttachAlertTexts = {
    "Unable to get Interface for Alert object.",
    "Alert must be published before it may attached to a JobQueue",
    "Unable to get Alert ID from Orvex Server.",
};
constexpr AttachTexts kDetachAlertTexts = {
    "Unable to obtain Interface for selected Alert",
    "Alert must be published before it may attached to a JobQueue",
    "Unable to get Alert ID from Orvex Server.",
};
constexpr AttachTexts kAttachPredecessorTexts = {
    "Unable to get Interface for Predecessor JobQueue object.",
    "The Predecessor JobQueue must be Published before it may be used",
    "Unable to get Predecessor JobQueue ID from Orvex Server.",
};
constexpr AttachTexts kDetachPredecessorTexts = {
    kDetachPredecessorFailed,
    kDetachPredecessorFailed,
    "Unable to get Predecessor JobQueue ID from Orvex Server.",
};

// The %s in the first two texts is the name being looked up; IsJobInAnyQueue reuses kJobLookup's
// not_found text as well.
constexpr MultipleAttachTexts kJobLookup = {
    "Job called '%s' does not exist on Orvex Server,\nor caller does not have READ access to the "
    "object.",
    "Unable to get Interface for Job called '%s'.",
    "Unable to get Job ID from Orvex Server.",
};
constexpr MultipleAttachTexts kAlertLookup = {
    "Alert called '%s' does not exist on Orvex Server,\nor caller does not have READ access to "
    "the object.",
    "Unable to get Interface for Alert called '%s'.",
    "Unable to get Alert ID from Orvex Server.",
};
constexpr MultipleAttachTexts kPredecessorLookup = {
    "JobQueue called '%s' does not exist on Orvex Server,\nor caller does not have READ access to "
    "the object.",
    "Unable to get Interface for JobQueue called '%s'.",
    "Unable to get Predecessor JobQueue ID from Orvex Server.",
};

// The states of a constituent job in which a predecessor queue may not be attached, because
// the job is being started, run or stopped under the queue's current gating.
constexpr std::array<std::pair<int32_t, std::string_view>, 6> kBusyJobRefusals = {{
    {kJobPendingStart,
     "Unable to attach Predecessor Queue while constituent Jobs are pending start."},
    {kJobRunning, "Unable to attach Predecessor Queue while constituent Jobs are running."},
    {kJobPendingResource,
     "Unable to attach Predecessor Queue while constituent Jobs are pending resource."},
    {kJobPendingRetry,
     "Unable to attach Predecessor Queue while constituent Jobs are pending retry."},
    {kJobPendingTermination,
     "Unable to attach Predecessor Queue while constituent Jobs are pending termination."},
    {kJobRunningScript,
     "Unable to attach Predecessor Queue while constituent Jobs are running ActiveScript."},
}};

// Serialises the one-queue rule: testing that no queue holds a job and adding it to a queue
// happen under it, so that two queues cannot take the same job at once.
std::mutex& JobAssignmentLock() {
  // A function-local static, so it is built once, on first use, and is shared by every queue in
  // the process.
  static std::mutex lock;
  return lock;
}

}  // namespace

// The codes and texts that the shared ScheduledObject code uses for this kind;
// kQueueScreenPosChanged is the PropertyChanged bit for the screen position.
const KindTraits JobQueue::kTraits = {
    ObjectKind::kJobQueue,
    SecuredKind::kJobQueue,
    0x2,
    "JobQueue Name can not be empty.",
    "JobQueue Name is not unique.",
    "Unable to Clone JobQueue.",
    "Name Modified.",
    "Comment Modified.",
    "Runtime Flags Modified.",
    kQueueScreenPosChanged,
    "",
    "",
    false,
    E_FAIL,
    "Unable to retrieve Object Log events from ServerLog.",
};

// Looked up once: every new object asks for it.
const ClassInfo& JobQueue::Class() {
  // The reference is bound once, on the first call; every later call returns the same ClassInfo.
  static const ClassInfo& info = *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexJobQueue");
  return info;
}

// EventGatedObject gets this kind's traits, its class and the IOrvexJobQueue interface.
JobQueue::JobQueue(ObjectRuntime& runtime)
    : EventGatedObject(runtime, kTraits, Class(), *OrvexTypeLibrary().FindInterface(kInterface)) {}

bool JobQueue::AnyQueueHolds(const Catalogue& catalogue, int32_t job_id) {
  // Visits each JobQueue in the catalogue, this one included if it is there; the cast skips any
  // object that is not a JobQueue. Only one jobs_lock_ is held at a time, through HoldsJob.
  for (const auto& object : catalogue.Objects(ObjectKind::kJobQueue)) {
    auto queue = std::dynamic_pointer_cast<JobQueue>(object);
    if (queue && queue->HoldsJob(job_id)) return true;
  }
  return false;
}

bool JobQueue::HoldsJob(int32_t job_id) const {
  MutexLock guard(jobs_lock_);
  return jobs_.Contains(job_id);
}

bool JobQueue::JobIsAssigned(int32_t job_id) const {
  // This queue is asked first and on its own, because the catalogue scan alone would miss a queue
  // that is not published.
  return HoldsJob(job_id) || AnyQueueHolds(runtime().catalogue(), job_id);
}

// Skips the assignment lock and the one-queue test, and marks the record changed only after
// jobs_lock_ has been released.
void JobQueue::TEST_AttachJob(int32_t job_id) {
  {
    MutexLock guard(jobs_lock_);
    jobs_.Set(job_id);
  }
  MarkRecordChanged();
}

void JobQueue::TEST_MarkPredecessorSatisfied(int32_t queue_id) {
  MutexLock guard(lock());
  satisfied_predecessor_queues_.insert(queue_id);
}

std::set<int32_t> JobQueue::TEST_satisfied_predecessor_queues() const {
  MutexLock guard(lock());
  return satisfied_predecessor_queues_;
}

HRESULT JobQueue::InvokeMember(const MemberInfo& member, InvokeArgs& args) {
  return InvokeIOrvexJobQueue(*this, member, args);
}

// Jobs are copied under jobs_lock_ and the rest under lock(), in two separate scopes, so the two
// locks are never held together here. Predecessor entries write their flags; the other lists write
// their stored value.
void JobQueue::SaveRecord(StoreWriter& out) const {
  StoredJobQueue record;
  record.common = CommonRecord();
  const auto ids = [](const AttachedIds<>& list, StoreIdMap* map) {
    for (const auto& entry : list.entries()) map->emplace_back(entry.id, entry.values.value);
  };
  {
    MutexLock jobs(jobs_lock_);
    ids(jobs_, &record.attached_jobs);
  }
  {
    MutexLock guard(lock());
    ids(alerts_, &record.attached_alerts);
    ids(events_, &record.attached_events);
    for (const auto& entry : predecessor_queues_.entries()) {
      record.predecessor_queues.emplace_back(entry.id, entry.values);
    }
  }
  WriteRecord(out, record);
}

// A failed ReadRecord returns false before anything is applied, so the object keeps its old state.
// Catalogue lookups run before any lock is taken. For example, saved jobs {5, 9} with job 9
// deleted load as {5}. Predecessor IDs are not filtered here; the getters drop them later.
bool JobQueue::LoadRecord(StoreReader& in, double version) {
  StoredJobQueue record;
  if (!ReadRecord(in, version, &record)) return false;
  ApplyCommonRecord(record.common);
  const Catalogue& catalogue = runtime().catalogue();
  const auto live = [&catalogue](const StoreIdMap& map, ObjectKind kind) {
    AttachedIds<> list;
    for (const auto& [id, value] : map) {
      if (catalogue.Find(kind, id) != nullptr) list.Set(id, {value});
    }
    return list;
  };
  AttachedIds<> jobs = live(record.attached_jobs, ObjectKind::kJob);
  AttachedIds<> alerts = live(record.attached_alerts, ObjectKind::kAlert);
  AttachedIds<> events = live(record.attached_events, ObjectKind::kEvent);
  // lock() is taken before jobs_lock_, the order that the header sets.
  MutexLock guard(lock());
  {
    MutexLock jobs_guard(jobs_lock_);
    jobs_ = std::move(jobs);
  }
  alerts_ = std::move(alerts);
  events_ = std::move(events);
  predecessor_queues_.Clear();
  for (const auto& [id, flags] : record.predecessor_queues) predecessor_queues_.Set(id, flags);
  return true;
}

// Only the name is checked; the trimmed name is discarded.
HRESULT JobQueue::Validate() {
  std::string trimmed;
  return CheckNewName(name(), kTraits.empty_name_text, &trimmed);
}

void JobQueue::CopyKindFields(ScheduledObject& copy) const {
  // Clone creates the copy from this object's class, so it is a JobQueue.
  auto& target = static_cast<JobQueue&>(copy);
  // The jobs go through a local copy, so this queue's jobs_lock_ and the target's are never held
  // at the same time.
  AttachedIds<> jobs;
  {
    MutexLock guard(jobs_lock_);
    jobs = jobs_;
  }
  {
    MutexLock guard(target.jobs_lock_);
    target.jobs_ = std::move(jobs);
  }
  // Both objects' main locks are held together while the remaining lists are copied.
  PairMutexLock guard(lock(), target.lock());
  target.alerts_ = alerts_;
  target.events_ = events_;
  target.predecessor_queues_ = predecessor_queues_;
}

// Name, comment and flags are copied under lock(), and the remote SetGeneralProps call runs after
// the lock is released.
HRESULT JobQueue::FillRemoteCopy(const MemberCall& call, std::string_view*) const {
  std::string comment;
  int32_t flags = 0;
  {
    MutexLock guard(lock());
    comment = comment_;
    flags = flags_;
  }
  return call(
      "SetGeneralProps", MemberKind::kMethod,
      {Variant::FromBstr(Bstr(name())), Variant::FromBstr(Bstr(comment)), Variant::FromI4(flags)});
}

// --- Jobs

HRESULT JobQueue::AttachJob(const DispatchPtr& job) {
  RETURN_IF_FAILED(CheckWrite());
  auto target = AttachTarget(*this, job, ObjectKind::kJob, kAttachJobTexts);
  if (!target.ok()) return target.hr();
  const int32_t id = target.value()->id();
  {
    // Locks follow the header's order, lock(), then the assignment lock, then jobs_lock_. Holding
    // the assignment lock from the test to Set stops another queue from taking the same job in
    // between.
    MutexLock guard(lock());
    std::lock_guard assignment(JobAssignmentLock());
    // A refusal because of the job's state (it belongs to a queue), hence E_ACCESSDENIED.
    if (JobIsAssigned(id)) return Fail(E_ACCESSDENIED, std::string(kJobAlreadyQueued));
    MutexLock jobs(jobs_lock_);
    jobs_.Set(id);
  }
  // The job is already in the list, so CommitChange only gets an empty change and a change mask of
  // 0.
  return CommitChange(0, "New Job Attached.", [] {});
}

HRESULT JobQueue::DetachJob(const DispatchPtr& job) {
  // The change lambda runs with lock() held, which finished_jobs_ needs; jobs_lock_ is taken
  // inside it, after lock().
  return ChangeAttached(job, ObjectKind::kJob, kDetachJobTexts, "Job Detached.",
                        [this](int32_t id) REQUIRES(lock()) {
                          {
                            MutexLock jobs(jobs_lock_);
                            jobs_.Remove(id);
                          }
                          // A detached job no longer counts towards the queue's completion.
                          finished_jobs_.erase(id);
                        });
}

HRESULT JobQueue::AttachMultipleJobs(const Variant& job_names, VARIANT_BOOL delete_existing,
                                     int32_t* attached) {
  RETURN_IF_FAILED(CheckWrite());
  auto names = BstrElementsOf(job_names);
  // A job_names value that does not hold an array of strings is rejected before any lookup.
  if (!names) {
    return Fail(E_INVALIDARG,
                "Invalid JobNames Array received in IOrvexJobQueue::AttachMultipleJobs()");
  }
  static constexpr MultipleAttach kJobs = {ObjectKind::kJob, kJobLookup, "Multiple Jobs Attached."};
  return AttachByName(
      kJobs.kind, kJobs.lookup, *names, delete_existing, kJobs.attached,
      [this]() REQUIRES(lock()) {
        MutexLock jobs(jobs_lock_);
        jobs_.Clear();
        finished_jobs_.clear();
      },
      [this](size_t, const std::string& name, int32_t id, std::string* skipped) {
        // Taken once for each name, so each test and insert happens as one step against other
        // queues attaching at the same time.
        std::lock_guard assignment(JobAssignmentLock());
        if (JobIsAssigned(id)) {
          *skipped = FormatWith(kJobSkipped, name);
          // A job held elsewhere is not an error: S_FALSE and the formatted text report it as
          // skipped.
          return S_FALSE;
        }
        MutexLock jobs(jobs_lock_);
        jobs_.Set(id);
        return S_OK;
      },
      attached);
}

HRESULT JobQueue::IsJobInAnyQueue(const Bstr& job_name, VARIANT_BOOL* attached) {
  RETURN_IF_FAILED(CheckWrite());
  const std::string& name = job_name.str();
  auto job = LookupReadableByName(runtime().catalogue(), ObjectKind::kJob, name);
  // A name that is not found or not readable gives E_INVALIDARG with the text naming it.
  if (!job.ok()) return Fail(E_INVALIDARG, FormatWith(kJobLookup.not_found, name));
  *attached =
      AnyQueueHolds(runtime().catalogue(), job.value()->id()) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// --- Alerts

HRESULT JobQueue::AttachAlert(const DispatchPtr& alert) {
  // Alerts have no one-queue rule; any number of queues may hold the same alert.
  return ChangeAttached(alert, ObjectKind::kAlert, kAttachAlertTexts, "New Alert Attached.",
                        [this](int32_t id) REQUIRES(lock()) { alerts_.Set(id); });
}

HRESULT JobQueue::DetachAlert(const DispatchPtr& alert) {
  return ChangeAttached(alert, ObjectKind::kAlert, kDetachAlertTexts, "Alert Detached.",
                        [this](int32_t id) REQUIRES(lock()) { alerts_.Remove(id); });
}

HRESULT JobQueue::AttachMultipleAlerts(const Variant& alert_names, VARIANT_BOOL delete_existing,
                                       int32_t* attached) {
  RETURN_IF_FAILED(CheckWrite());
  auto names = BstrElementsOf(alert_names);
  if (!names) {
    return Fail(E_INVALIDARG,
                "Invalid AlertNames Array received in IOrvexJobQueue::AttachMultipleAlerts()");
  }
  static constexpr MultipleAttach kAlerts = {ObjectKind::kAlert, kAlertLookup,
                                             "Multiple Alerts Attached."};
  return AttachByName(
      kAlerts.kind, kAlerts.lookup, *names, delete_existing, kAlerts.attached,
      [this]() REQUIRES(lock()) { alerts_.Clear(); },
      [this](size_t, const std::string&, int32_t id, std::string*) REQUIRES(lock()) {
        alerts_.Set(id);
        return S_OK;
      },
      attached);
}

// --- Predecessor queues

std::string JobQueue::BusyJobRefusal() const {
  // The IDs are copied and jobs_lock_ is released before any job object is consulted, as the
  // header's lock rule requires.
  std::vector<int32_t> ids;
  {
    MutexLock guard(jobs_lock_);
    for (const auto& entry : jobs_.entries()) ids.push_back(entry.id);
  }
  // Job states are read without the jobs' locks, as the engine reads them.
  for (int32_t id : ids) {
    auto object = runtime().catalogue().Find(ObjectKind::kJob, id);
    const auto* job = dynamic_cast<const JobView*>(object.get());
    // A job that has been deleted, or that is not a JobView, is passed over.
    if (job == nullptr) continue;
    const int32_t state = job->state();
    for (const auto& [busy_state, message] : kBusyJobRefusals) {
      // The first job in list order that is in any busy state decides the message. For example,
      // with a running job listed before a pending-start one, the text is the one about running
      // jobs.
      if (state == busy_state) return std::string(message);
    }
  }
  return "";
}

HRESULT JobQueue::AttachPredecessorJobQueue(const DispatchPtr& queue, int32_t flags) {
  RETURN_IF_FAILED(CheckWrite());
  // The busy check runs before the self check and before the target is resolved, so it takes
  // precedence over both. Its text is logged as well as returned.
  if (std::string refusal = BusyJobRefusal(); !refusal.empty()) {
    Log(kLogError, refusal);
    return Fail(E_ACCESSDENIED, std::move(refusal));
  }
  // A queue cannot be its own predecessor; refused without a text. Compared as objects, since
  // an unpublished queue shares the ID 0 with every other unpublished one.
  if (std::dynamic_pointer_cast<ScheduledObject>(queue).get() == this) return E_ACCESSDENIED;
  auto target = AttachTarget(*this, queue, ObjectKind::kJobQueue, kAttachPredecessorTexts);
  if (!target.ok()) return target.hr();
  const int32_t id = target.value()->id();
  // The flags are stored exactly as given, with no check against the output bits.
  return CommitChange(0, "Predecessor JobQueue Attached.",
                      [&]() REQUIRES(lock()) { predecessor_queues_.Set(id, flags); });
}

HRESULT JobQueue::DetachPredecessorJobQueue(const DispatchPtr& queue) {
  RETURN_IF_FAILED(CheckWrite());
  auto target = AttachTarget(*this, queue, ObjectKind::kJobQueue, kDetachPredecessorTexts);
  if (!target.ok()) return target.hr();
  const int32_t id = target.value()->id();
  {
    MutexLock guard(lock());
    // Remove returning false means the queue was not a predecessor, which gives E_INVALIDARG and
    // no commit.
    if (!predecessor_queues_.Remove(id)) {
      return Fail(E_INVALIDARG, std::string(kDetachPredecessorFailed));
    }
    // Dropping the satisfied mark means a queue attached again later has to be satisfied anew.
    satisfied_predecessor_queues_.erase(id);
  }
  return CommitChange(0, "Predecessor JobQueue Detached.", [] {});
}

HRESULT JobQueue::DetachAllPredecessorJobQueues() {
  RETURN_IF_FAILED(CheckWrite());
  // Succeeds even when no predecessors are attached; both sets are cleared inside the commit under
  // lock().
  return CommitChange(0, "All Predecessor JobQueues Detached.", [this]() REQUIRES(lock()) {
    predecessor_queues_.Clear();
    satisfied_predecessor_queues_.clear();
  });
}

HRESULT JobQueue::AttachMultiplePredecessorJobQueues(const Variant& queue_names,
                                                     const Variant& interface_flags,
                                                     VARIANT_BOOL delete_existing,
                                                     int32_t* attached) {
  RETURN_IF_FAILED(CheckWrite());
  auto names = BstrElementsOf(queue_names);
  if (!names) {
    return Fail(E_INVALIDARG,
                "Invalid JobQueueNames Array received in "
                "IOrvexJobQueue::AttachMultiplePredecessorJobQueues()");
  }
  auto flags = I4ElementsOf(interface_flags);
  if (!flags) {
    return Fail(E_INVALIDARG,
                "Invalid Interface Flags array received in "
                "IOrvexJobQueue::AttachMultiplePredecessorJobQueues()");
  }
  // Names and flags are paired by index. For example, names ["A", "B"] with flags [2, 4] attach A
  // with kQueueOutputSuccess and B with kQueueOutputFailure. Unequal lengths are refused before
  // any lookup.
  if (flags->size() != names->size()) {
    return Fail(E_INVALIDARG, "Number of JobQueue Names and Interface Flags MUST match.");
  }
  static constexpr MultipleAttach kPredecessors = {ObjectKind::kJobQueue, kPredecessorLookup,
                                                   "Multiple Predecessor JobQueues Attached."};
  return AttachByName(
      kPredecessors.kind, kPredecessors.lookup, *names, delete_existing, kPredecessors.attached,
      [this]() REQUIRES(lock()) {
        predecessor_queues_.Clear();
        satisfied_predecessor_queues_.clear();
      },
      [this, &flags](size_t index, const std::string&, int32_t id, std::string*) REQUIRES(lock()) {
        // A queue cannot be its own predecessor; refused without a text.
        if (id == this->id()) return E_ACCESSDENIED;
        // The index is the name's position in the names array, and the length check above keeps it
        // inside flags.
        predecessor_queues_.Set(id, (*flags)[index]);
        return S_OK;
      },
      attached);
}

// --- List getters: each drops the IDs of deleted objects, then names the rest in list order.

HRESULT JobQueue::GetAttachedJobNames(Variant* names_out, int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  std::vector<std::string> names;
  {
    MutexLock guard(jobs_lock_);
    // Live consults the catalogue while jobs_lock_ is held, which is the one thing the lock rule
    // allows.
    names = NamesOf(jobs_.Live(runtime().catalogue(), ObjectKind::kJob, *this));
  }
  return NameListOut(*this, names, "JobName", names_out, count);
}

HRESULT JobQueue::GetAttachedAlertNames(Variant* names_out, int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  std::vector<std::string> names;
  {
    MutexLock guard(lock());
    names = NamesOf(alerts_.Live(runtime().catalogue(), ObjectKind::kAlert, *this));
  }
  return NameListOut(*this, names, "AlertName", names_out, count);
}

HRESULT JobQueue::GetPredecessorJobQueues(Variant* names_out, Variant* flags_out,
                                          int32_t* count_out) {
  RETURN_IF_FAILED(CheckRead());
  *count_out = 0;
  std::vector<std::string> names;
  std::vector<int32_t> flags;
  {
    MutexLock guard(lock());
    const auto live = predecessor_queues_.Live(runtime().catalogue(), ObjectKind::kJobQueue, *this);
    // A deleted predecessor goes from the satisfied set as well.
    std::erase_if(satisfied_predecessor_queues_, [this](int32_t id) REQUIRES(lock()) {
      return !predecessor_queues_.Contains(id);
    });
    names = NamesOf(live);
    for (const auto& [object, value] : live) flags.push_back(value);
  }
  // The arrays are built after lock() has been released.
  const size_t count = names.size();
  if (!SetBstrArray(names, names_out)) {
    return Fail(E_FAIL, "OrvexSvc unable to create PredecessorJobQueue Name SAFEARRAY");
  }
  if (!SetI4Array(std::move(flags), flags_out)) {
    return Fail(E_FAIL, "OrvexSvc unable to create PredecessorJobQueue Flag SAFEARRAY");
  }
  *count_out = static_cast<int32_t>(count);
  return S_OK;
}

// --- Properties

HRESULT JobQueue::get_ActiveOutputInterface(int32_t* value) {
  RETURN_IF_FAILED(CheckRead());
  *value = active_output_interface();
  return S_OK;
}

HRESULT JobQueue::GetGeneralProps(Bstr* name_out, Bstr* comment, int32_t* flags) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock guard(lock());
  *name_out = Bstr(name());
  *comment = Bstr(comment_);
  *flags = flags_.load();
  return S_OK;
}

HRESULT JobQueue::SetGeneralProps(const Bstr& name_arg, const Bstr& comment_arg, int32_t flags) {
  RETURN_IF_FAILED(CheckWrite());
  // The name lock is moved into CommitChange, so it stays held from the uniqueness check until the
  // new name is set.
  NameLock names = LockNames();
  std::string name;
  if (HRESULT hr = CheckNewName(name_arg.str(), kTraits.empty_name_text, &name); Failed(hr)) {
    return hr;
  }
  const std::string& comment = comment_arg.str();
  // Length is checked before the commit, so a refused comment leaves the name, comment and flags
  // unchanged.
  RETURN_IF_FAILED(CheckTextLength(comment, "The comment"));
  // kQueueGeneralPropsChanged is the change mask sent for this commit.
  return CommitChange(
      kQueueGeneralPropsChanged, "General Properties Modified.",
      [&]() REQUIRES(lock()) {
        set_name(std::move(name));
        comment_ = comment;
        flags_ = flags;
      },
      std::move(names));
}

}  // namespace orvex
