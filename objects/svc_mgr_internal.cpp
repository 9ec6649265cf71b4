#include "svc_mgr_internal.h"

#include <optional>
#include <string>

#include "objects/enumerator.h"
#include "engine/job_view.h"
#include "objects/object_lookup.h"
#include "automation/typelib.h"

namespace orvex {
namespace {

enum : DISPID {
  kGetVersion = 34,
  kGetEnumerator = 35,
  kGetServerStatistics = 36,
  kGetMessageManager = 37,
  kGetServerTime = 38,
};

constexpr double kServerVersion = 1.04;

// The members that work on one kind of object: what they do and to which kind.
enum class Operation { kCreate, kFromId, kFromName, kDelete };

struct KindMember {
  ObjectKind kind;
  Operation operation;
};

std::optional<KindMember> KindMemberOf(DISPID dispid) {
  struct Row {
    DISPID dispid;
    KindMember member;
  };
  static constexpr Row kRows[] = {
      {1, {ObjectKind::kEvent, Operation::kCreate}},
      {2, {ObjectKind::kEvent, Operation::kFromId}},
      {3, {ObjectKind::kEvent, Operation::kFromName}},
      {6, {ObjectKind::kJob, Operation::kCreate}},
      {7, {ObjectKind::kJob, Operation::kFromId}},
      {8, {ObjectKind::kJob, Operation::kFromName}},
      {12, {ObjectKind::kResource, Operation::kCreate}},
      {13, {ObjectKind::kResource, Operation::kFromId}},
      {14, {ObjectKind::kResource, Operation::kFromName}},
      {17, {ObjectKind::kAlert, Operation::kCreate}},
      {18, {ObjectKind::kAlert, Operation::kFromId}},
      {19, {ObjectKind::kAlert, Operation::kFromName}},
      {22, {ObjectKind::kJobQueue, Operation::kCreate}},
      {23, {ObjectKind::kJobQueue, Operation::kFromId}},
      {24, {ObjectKind::kJobQueue, Operation::kFromName}},
      {27, {ObjectKind::kAlert, Operation::kDelete}},
      {28, {ObjectKind::kEvent, Operation::kDelete}},
      {29, {ObjectKind::kJob, Operation::kDelete}},
      {30, {ObjectKind::kJobQueue, Operation::kDelete}},
      {31, {ObjectKind::kResource, Operation::kDelete}},
  };
  for (const Row& row : kRows) {
    if (row.dispid == dispid) return row.member;
  }
  return std::nullopt;
}

// The object class of a kind, as the type library lists it.
const ClassInfo& ObjectClass(ObjectKind kind) {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.Orvex" + std::string(KindWord(kind)));
}

// Job states in which the engine may be working on the job, so that it cannot be deleted.
bool JobBusyForDeletion(int32_t state) {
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
HRESULT SetFound(const HrOr<std::shared_ptr<ScheduledObject>>& found, InvokeArgs& args) {
  if (!found.ok()) return found.hr();
  args.SetResult(Variant::FromDispatch(found.value()));
  return S_OK;
}

}  // namespace

const ClassInfo& SvcMgrInternal::Class() {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexSvcMgrInternal");
}

SvcMgrInternal::SvcMgrInternal(ObjectRuntime& runtime)
    : AutomationObject(Class(), *OrvexTypeLibrary().FindInterface(Class().interface_name)),
      runtime_(runtime) {}

HRESULT SvcMgrInternal::Invoke(const MemberInfo& member, InvokeArgs& args) {
  if (std::optional<KindMember> kind_member = KindMemberOf(member.dispid)) {
    const ObjectKind kind = kind_member->kind;
    switch (kind_member->operation) {
      case Operation::kCreate:
        return Create(kind, args);
      case Operation::kFromId:
        return SetFound(LookupReadable(runtime_.catalogue(), kind, args.I4(0)), args);
      case Operation::kFromName:
        return SetFound(LookupReadableByName(runtime_.catalogue(), kind, args.Str(0).str()), args);
      case Operation::kDelete:
        return Delete(kind, args.Str(0).str());
    }
  }
  switch (member.dispid) {
    case kGetVersion:
      args.SetResult(Variant::FromR8(kServerVersion));
      return S_OK;
    case kGetEnumerator:
      return GetEnumerator(args);
    case kGetServerTime:
      args.SetResult(Variant::FromDate(runtime_.clock().NowOle().value()));
      return S_OK;
    case kGetServerStatistics: {
      const Catalogue& c = runtime_.catalogue();
      args.SetOutput(0, Variant::FromDate(runtime_.start_time().value()));
      args.SetOutput(1, Variant::FromI4(static_cast<int32_t>(c.Count(ObjectKind::kJob))));
      args.SetOutput(2, Variant::FromI4(static_cast<int32_t>(c.Count(ObjectKind::kEvent))));
      args.SetResult(Variant::FromI4(static_cast<int32_t>(c.Count(ObjectKind::kAlert))));
      return S_OK;
    }
    case kGetMessageManager:
      args.SetResult(Variant::FromDispatch(runtime_.message_manager()));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT SvcMgrInternal::Create(ObjectKind kind, InvokeArgs& args) {
  // The window handle (input 0) belongs to the client-side manager's editors.
  auto created = runtime_.CreateInstance(ObjectClass(kind));
  if (!created.ok()) {
    return Fail(created.hr(),
                "Unable to create new " + std::string(KindWord(kind)) + " on specified machine");
  }
  args.SetResult(Variant::FromDispatch(created.value()));
  return S_OK;
}

HRESULT SvcMgrInternal::Delete(ObjectKind kind, const std::string& name) {
  auto object =
      std::dynamic_pointer_cast<ScheduledObject>(runtime_.catalogue().FindByName(kind, name));
  if (!object) return S_OK;
  if (const auto* job = dynamic_cast<const JobView*>(object.get());
      kind == ObjectKind::kJob && job != nullptr && JobBusyForDeletion(job->state())) {
    return Fail(E_ACCESSDENIED,
                "You may not delete a Job while it is running, or pending termination, pending "
                "retry or pending resources");
  }
  if (!object->security().CheckTrusteeAccess(kAccessRead | kAccessWrite)) return E_ACCESSDENIED;
  CoDisconnectObject(*object);
  runtime_.catalogue().Remove(kind, object->id());
  object->OnDeleted();
  runtime_.SaveObjectStore();
  return S_OK;
}

HRESULT SvcMgrInternal::GetEnumerator(InvokeArgs& args) {
  ObjectKind kind;
  if (!KindFromCode(args.I4(0), &kind)) {
    return Fail(E_INVALIDARG, "The lEnumType argument was not recognized");
  }
  auto created = runtime_.CreateInstance(ObjectEnumerator::Class(kind));
  if (!created.ok()) {
    return Fail(created.hr(), "Unable to create an enumerator instance on the requested machine");
  }
  args.SetResult(Variant::FromDispatch(created.value()));
  return S_OK;
}

}  // namespace orvex
