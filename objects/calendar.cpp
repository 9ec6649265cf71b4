/*
 * Binds Calendar to its class and interface in the type library, and hands each invocation to the
 * generated stub of that interface. It keeps no state of its own.
 */
#include "objects/calendar.h"

#include "automation/typelib.h"
#include "orvex_stubs.h"

namespace orvex {

const ClassInfo& Calendar::Class() {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexCalendar");
}

Calendar::Calendar()
    : AutomationObject(Class(), *OrvexTypeLibrary().FindInterface(Class().interface_name)) {}

HRESULT Calendar::Invoke(const MemberInfo& member, InvokeArgs& args) {
  return InvokeIOrvexCalendar(*this, member, args);
}

}  // namespace orvex
