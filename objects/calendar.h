// OrvexCalendar: a served class whose interface has no members. Clients may create it (the class
// is registered with the others); every call on it answers DISP_E_MEMBERNOTFOUND.
#pragma once

#include "automation/server/automation_object.h"

namespace orvex {

class Calendar : public AutomationObject {
 public:
  Calendar();
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

  static const ClassInfo& Class();
};

}  // namespace orvex
