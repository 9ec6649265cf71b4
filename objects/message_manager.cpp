#include "message_manager.h"

#include "automation/typelib.h"
#include "log/server_log_arrays.h"
#include "orvex_stubs.h"

namespace orvex {

const ClassInfo& MessageManager::Class() {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexMsg");
}

MessageManager::MessageManager(ObjectRuntime& runtime)
    : AutomationObject(Class(), *OrvexTypeLibrary().FindInterface(Class().interface_name)),
      runtime_(runtime) {}

HRESULT MessageManager::Invoke(const MemberInfo& member, InvokeArgs& args) {
  return InvokeIOrvexMsg(*this, member, args);
}

HRESULT MessageManager::ReplayLog(int16_t object_types, int32_t records_requested, double from_date,
                                  double to_date, Variant* object_names, Variant* object_types_out,
                                  Variant* log_times, Variant* run_times, Variant* messages,
                                  Variant* log_flags, int32_t* count) {
  LogArrays arrays;
  ServerLog* log = runtime_.server_log();
  *count = log == nullptr ? -1
                          : ServerLogReadArrays(*log, object_types, 0, records_requested, from_date,
                                                to_date, arrays);
  if (*count == -1) {
    return Fail(E_FAIL, "OrvexSvc unable to retrieve Object Log events from ServerLog.");
  }
  if (*count == 0) return S_OK;
  const struct {
    Variant& value;
    VARTYPE vt;
    Variant* output;
    const char* text;
  } checks[] = {
      {arrays.names, VT_ARRAY | VT_BSTR, object_names,
       "Invalid VARIANT receieved from ServerLogRead (saObjName)"},
      {arrays.kinds, VT_ARRAY | VT_I2, object_types_out,
       "Invalid VARIANT receieved from ServerLogRead (saObjType)"},
      {arrays.log_times, VT_ARRAY | VT_DATE, log_times,
       "Invalid VARIANT receieved from ServerLogRead (saLogTime)"},
      {arrays.run_times, VT_ARRAY | VT_DATE, run_times,
       "Invalid VARIANT receieved from ServerLogRead (saRunTime)"},
      {arrays.messages, VT_ARRAY | VT_BSTR, messages,
       "Invalid VARIANT receieved from ServerLogRead (saMsgText)"},
      {arrays.flags, VT_ARRAY | VT_I4, log_flags,
       "Invalid VARIANT receieved from ServerLogRead (saLogFlags)"},
  };
  for (const auto& c : checks) {
    if (c.value.vt() != c.vt) return Fail(E_FAIL, c.text);
    *c.output = std::move(c.value);
  }
  return S_OK;
}

}  // namespace orvex
