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

#include <string>

#include "objects/object_runtime.h"
#include "automation/server/automation_object.h"
#include "store/object_kind.h"

namespace orvex {

class SvcMgrInternal : public AutomationObject {
 public:
  explicit SvcMgrInternal(ObjectRuntime& runtime);
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

  // The class and interface of the type library.
  static const ClassInfo& Class();

 private:
  HRESULT Create(ObjectKind kind, InvokeArgs& args);
  HRESULT Delete(ObjectKind kind, const std::string& name);
  HRESULT GetEnumerator(InvokeArgs& args);

  ObjectRuntime& runtime_;
};

}  // namespace orvex
