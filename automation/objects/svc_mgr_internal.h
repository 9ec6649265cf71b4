// OrvexSvcMgrInternal: the entry object of the automation interface. Each client that creates
// one gets its own instance; instances keep nothing but their sink list and work on the
// service's catalogue, start time and message manager.
#pragma once

#include "automation/server/automation_object.h"
#include "automation/objects/object_runtime.h"

namespace orvex {

class SvcMgrInternal : public AutomationObject {
 public:
  explicit SvcMgrInternal(ObjectRuntime& runtime);
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

  // The class and interface of the type library.
  static const ClassInfo& Class();

 private:
  ObjectRuntime& runtime_;
};

}  // namespace orvex
