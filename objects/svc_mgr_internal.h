// OrvexSvcMgrInternal: the entry object of the automation interface. Each client that creates
// one gets its own instance; instances keep nothing but their sink list and work on the
// service's catalogue, start time and message manager.
//
// Per kind it creates new (unpublished) objects through the runtime, finds published ones by
// ID or by trimmed name in any case (the caller must be allowed to READ them), deletes them by
// untrimmed name in any case (a busy job never; the caller needs READ or WRITE), and hands out
// the kind's enumerator. A deletion disconnects every client from the object, removes it from
// the catalogue and saves the store; links that other objects hold to it are left for their
// list getters to drop.
#pragma once

#include <cstdint>
#include <string>

#include "automation/bstr.h"
#include "automation/server/automation_object.h"
#include "objects/object_runtime.h"
#include "store/object_kind.h"

namespace orvex {

class SvcMgrInternal : public AutomationObject {
 public:
  explicit SvcMgrInternal(ObjectRuntime& runtime);
  // Runs the generated stub of IOrvexSvcMgrInternal on the typed member functions below.
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

  // The class and interface of the type library.
  static const ClassInfo& Class();

  // --- The typed member functions of IOrvexSvcMgrInternal. The window handles belong to the
  // client-side manager's editors and are ignored.
  HRESULT CreateEvent(int32_t hWnd, DispatchPtr* created);
  HRESULT GetEventFromID(int32_t id, DispatchPtr* found);
  HRESULT GetEventFromName(const Bstr& name, DispatchPtr* found);
  HRESULT CreateJob(int32_t hWnd, DispatchPtr* created);
  HRESULT GetJobFromID(int32_t id, DispatchPtr* found);
  HRESULT GetJobFromName(const Bstr& name, DispatchPtr* found);
  HRESULT CreateResource(int32_t hWnd, DispatchPtr* created);
  HRESULT GetResourceFromID(int32_t id, DispatchPtr* found);
  HRESULT GetResourceFromName(const Bstr& name, DispatchPtr* found);
  HRESULT CreateAlert(int32_t hWnd, DispatchPtr* created);
  HRESULT GetAlertFromID(int32_t id, DispatchPtr* found);
  HRESULT GetAlertFromName(const Bstr& name, DispatchPtr* found);
  HRESULT CreateJobQueue(int32_t hWnd, DispatchPtr* created);
  HRESULT GetJobQueueFromID(int32_t id, DispatchPtr* found);
  HRESULT GetJobQueueFromName(const Bstr& name, DispatchPtr* found);
  HRESULT DeleteAlert(const Bstr& name) { return Delete(ObjectKind::kAlert, name.str()); }
  HRESULT DeleteEvent(const Bstr& name) { return Delete(ObjectKind::kEvent, name.str()); }
  HRESULT DeleteJob(const Bstr& name) { return Delete(ObjectKind::kJob, name.str()); }
  HRESULT DeleteJobQueue(const Bstr& name) { return Delete(ObjectKind::kJobQueue, name.str()); }
  HRESULT DeleteResource(const Bstr& name) { return Delete(ObjectKind::kResource, name.str()); }
  HRESULT GetVersion(double* version);
  HRESULT GetEnumerator(int32_t enum_type, DispatchPtr* enumerator);
  HRESULT GetServerStatistics(double* up_date_time, int32_t* total_jobs, int32_t* total_events,
                              int32_t* total_alerts);
  HRESULT GetMessageManager(DispatchPtr* manager);
  HRESULT GetServerTime(double* server_time);

 private:
  HRESULT Create(ObjectKind kind, DispatchPtr* created);
  // A published object of `kind` by ID, or by trimmed name in any case, that the caller may READ.
  HRESULT FindById(ObjectKind kind, int32_t id, DispatchPtr* found);
  HRESULT FindByName(ObjectKind kind, const Bstr& name, DispatchPtr* found);
  HRESULT Delete(ObjectKind kind, const std::string& name);

  ObjectRuntime& runtime_;
};

}  // namespace orvex
