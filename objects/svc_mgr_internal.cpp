/*
 * Serves the automation entry object through which clients create, find, delete and enumerate
 * scheduled objects of each kind, and read the service's version, clock, statistics and message
 * manager. Invoke hands each call to the generated stub, which calls the typed member functions.
 * Those only fix an ObjectKind and forward to the private Create, FindById, FindByName or Delete.
 * Every instance works on the same ObjectRuntime held by reference, so the runtime's catalogue,
 * factories and store are shared state.
 */
#include "svc_mgr_internal.h"

#include <string>

#include "automation/typelib.h"
#include "engine/job_view.h"
#include "objects/enumerator.h"
#include "objects/object_lookup.h"
#include "orvex_stubs.h"

namespace orvex {
namespace {

constexpr double kServerVersion = 1.04;

// Job states in which the engine may be working on the job, so that it cannot be deleted.
bool JobBusyForDeletion(int32_t state) {
  // Any state not listed, unknown values included, falls to default and leaves the job deletable,
  // subject to the WRITE check in Delete.
  switch (state) {
    case kJobPendingStart:
    case kJobRunning:
    case kJobPendingResource:
    case kJobPendingRetry:
    case kJobPendingTermination:
    case kJobRunningScript:
      return true;
    default:
      return false;
  }
}

// A lookup's object as the call's result, or its failure (which carries no error text).
HRESULT SetFound(const HrOr<std::shared_ptr<ScheduledObject>>& found, DispatchPtr* result) {
  // On failure the lookup's HRESULT is returned as is and *result is left untouched; the tests see
  // E_INVALIDARG for a miss and E_ACCESSDENIED for a missing READ right, both without error info.
  if (!found.ok()) return found.hr();
  *result = found.value();
  return S_OK;
}

}  // namespace

const ClassInfo& SvcMgrInternal::Class() {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexSvcMgrInternal");
}

// Only a reference to the runtime is kept, so the runtime must outlive every manager built on it.
SvcMgrInternal::SvcMgrInternal(ObjectRuntime& runtime)
    : AutomationObject(Class(), *OrvexTypeLibrary().FindInterface(Class().interface_name)),
      runtime_(runtime) {}

HRESULT SvcMgrInternal::Invoke(const MemberInfo& member, InvokeArgs& args) {
  return InvokeIOrvexSvcMgrInternal(*this, member, args);
}

// The window handle is unnamed and unused; each create and lookup trio below differs only in the
// ObjectKind it passes.
HRESULT SvcMgrInternal::CreateEvent(int32_t, DispatchPtr* created) {
  return Create(ObjectKind::kEvent, created);
}
HRESULT SvcMgrInternal::GetEventFromID(int32_t id, DispatchPtr* found) {
  return FindById(ObjectKind::kEvent, id, found);
}
HRESULT SvcMgrInternal::GetEventFromName(const Bstr& name, DispatchPtr* found) {
  return FindByName(ObjectKind::kEvent, name, found);
}
HRESULT SvcMgrInternal::CreateJob(int32_t, DispatchPtr* created) {
  return Create(ObjectKind::kJob, created);
}
HRESULT SvcMgrInternal::GetJobFromID(int32_t id, DispatchPtr* found) {
  return FindById(ObjectKind::kJob, id, found);
}
HRESULT SvcMgrInternal::GetJobFromName(const Bstr& name, DispatchPtr* found) {
  return FindByName(ObjectKind::kJob, name, found);
}
HRESULT SvcMgrInternal::CreateResource(int32_t, DispatchPtr* created) {
  return Create(ObjectKind::kResource, created);
}
HRESULT SvcMgrInternal::GetResourceFromID(int32_t id, DispatchPtr* found) {
  return FindById(ObjectKind::kResource, id, found);
}
HRESULT SvcMgrInternal::GetResourceFromName(const Bstr& name, DispatchPtr* found) {
  return FindByName(ObjectKind::kResource, name, found);
}
HRESULT SvcMgrInternal::CreateAlert(int32_t, DispatchPtr* created) {
  return Create(ObjectKind::kAlert, created);
}
HRESULT SvcMgrInternal::GetAlertFromID(int32_t id, DispatchPtr* found) {
  return FindById(ObjectKind::kAlert, id, found);
}
HRESULT SvcMgrInternal::GetAlertFromName(const Bstr& name, DispatchPtr* found) {
  return FindByName(ObjectKind::kAlert, name, found);
}
HRESULT SvcMgrInternal::CreateJobQueue(int32_t, DispatchPtr* created) {
  return Create(ObjectKind::kJobQueue, created);
}
HRESULT SvcMgrInternal::GetJobQueueFromID(int32_t id, DispatchPtr* found) {
  return FindById(ObjectKind::kJobQueue, id, found);
}
HRESULT SvcMgrInternal::GetJobQueueFromName(const Bstr& name, DispatchPtr* found) {
  return FindByName(ObjectKind::kJobQueue, name, found);
}

HRESULT SvcMgrInternal::GetVersion(double* version) {
  *version = kServerVersion;
  return S_OK;
}

HRESULT SvcMgrInternal::GetServerTime(double* server_time) {
  *server_time = runtime_.clock().NowOle().value();
  return S_OK;
}

HRESULT SvcMgrInternal::GetServerStatistics(double* up_date_time, int32_t* total_jobs,
                                            int32_t* total_events, int32_t* total_alerts) {
  // Job queues and resources are not reported; with 2 jobs, 1 event, 3 alerts and 1 queue in the
  // catalogue the counts are 2, 1 and 3.
  const Catalogue& c = runtime_.catalogue();
  *up_date_time = runtime_.start_time().value();
  *total_jobs = static_cast<int32_t>(c.Count(ObjectKind::kJob));
  *total_events = static_cast<int32_t>(c.Count(ObjectKind::kEvent));
  *total_alerts = static_cast<int32_t>(c.Count(ObjectKind::kAlert));
  return S_OK;
}

HRESULT SvcMgrInternal::GetMessageManager(DispatchPtr* manager) {
  *manager = runtime_.message_manager();
  return S_OK;
}

// Nothing here adds the new object to the catalogue, so it stays unpublished with ID 0. On failure
// the creation HRESULT is kept and the text names the kind, e.g. kJobQueue gives "Unable to create
// new JobQueue on specified machine".
HRESULT SvcMgrInternal::Create(ObjectKind kind, DispatchPtr* result) {
  auto created = runtime_.CreateInstance(ClassOfKind(kind));
  if (!created.ok()) {
    return Fail(created.hr(),
                "Unable to create new " + std::string(KindWord(kind)) + " on specified machine");
  }
  *result = created.value();
  return S_OK;
}

HRESULT SvcMgrInternal::FindById(ObjectKind kind, int32_t id, DispatchPtr* found) {
  return SetFound(LookupReadable(runtime_.catalogue(), kind, id), found);
}

HRESULT SvcMgrInternal::FindByName(ObjectKind kind, const Bstr& name, DispatchPtr* found) {
  // The name is passed as given; the tests show that the lookup trims it, ignores case and needs
  // READ.
  return SetFound(LookupReadableByName(runtime_.catalogue(), kind, name.str()), found);
}

HRESULT SvcMgrInternal::Delete(ObjectKind kind, const std::string& name) {
  // Here the name is matched without trimming; a miss, or an entry that is no ScheduledObject,
  // returns S_OK and changes nothing.
  auto object =
      std::dynamic_pointer_cast<ScheduledObject>(runtime_.catalogue().FindByName(kind, name));
  if (!object) return S_OK;
  // The busy check comes before the access check, so a busy job is refused with this text even for
  // an administrator, while a missing WRITE right fails without text.
  if (const auto* job = dynamic_cast<const JobView*>(object.get());
      kind == ObjectKind::kJob && job != nullptr && JobBusyForDeletion(job->state())) {
    return Fail(E_ACCESSDENIED,
                "You may not delete a Job while it is running, or pending termination, pending "
                "retry or pending resources");
  }
  // Deleting destroys the object: it takes WRITE, never READ alone.
  if (!object->security().CheckTrusteeAccess(kAccessWrite)) return E_ACCESSDENIED;
  // Clients are cut off first, then the entry is removed by ID and the object is told; the store
  // is saved last so it no longer holds the object.
  CoDisconnectObject(*object);
  runtime_.catalogue().Remove(kind, object->id());
  object->OnDeleted();
  runtime_.SaveObjectStore();
  return S_OK;
}

HRESULT SvcMgrInternal::GetEnumerator(int32_t enum_type, DispatchPtr* enumerator) {
  ObjectKind kind;
  // Unrecognized codes, e.g. 0, -1 or 32 in the tests, are refused before anything is created;
  // kind is read only after KindFromCode succeeds.
  if (!KindFromCode(enum_type, &kind)) {
    return Fail(E_INVALIDARG, "The lEnumType argument was not recognized");
  }
  // Built through the runtime's factories like Create, so an unregistered enumerator class
  // surfaces as its HRESULT, e.g. REGDB_E_CLASSNOTREG.
  auto created = runtime_.CreateInstance(ObjectEnumerator::Class(kind));
  if (!created.ok()) {
    return Fail(created.hr(), "Unable to create an enumerator instance on the requested machine");
  }
  *enumerator = created.value();
  return S_OK;
}

}  // namespace orvex
