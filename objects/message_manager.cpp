#include "message_manager.h"

#include "automation/typelib.h"
#include "log/server_log_arrays.h"

namespace orvex {
namespace {

enum : DISPID { kReplayLog = 1 };

// ReplayLog's outputs in declared order.
enum ReplayOutput : size_t { kObjName, kObjType, kLogTime, kRunTime, kMsgText, kLogFlags };

}  // namespace

const ClassInfo& MessageManager::Class() { return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexMsg"); }

MessageManager::MessageManager(ObjectRuntime& runtime)
    : AutomationObject(Class(), *OrvexTypeLibrary().FindInterface(Class().interface_name)),
      runtime_(runtime) {}

HRESULT MessageManager::Invoke(const MemberInfo& member, InvokeArgs& args) {
  if (member.dispid == kReplayLog) return ReplayLog(args);
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT MessageManager::ReplayLog(InvokeArgs& args) {
  LogArrays arrays;
  ServerLog* log = runtime_.server_log();
  const int32_t count = log == nullptr ? -1
                                       : ServerLogReadArrays(*log, args.I2(0), 0, args.I4(1),
                                                             args.Date(2), args.Date(3), arrays);
  args.SetResult(Variant::FromI4(count));
  if (count == -1) {
    return Fail(E_FAIL, "OrvexSvc unable to retrieve Object Log events from ServerLog.");
  }
  if (count == 0) return S_OK;
  const struct {
    Variant& value;
    VARTYPE vt;
    ReplayOutput output;
    const char* text;
  } checks[] = {
      {arrays.names, VT_ARRAY | VT_BSTR, kObjName,
       "Invalid VARIANT receieved from ServerLogRead (saObjName)"},
      {arrays.kinds, VT_ARRAY | VT_I2, kObjType,
       "Invalid VARIANT receieved from ServerLogRead (saObjType)"},
      {arrays.log_times, VT_ARRAY | VT_DATE, kLogTime,
       "Invalid VARIANT receieved from ServerLogRead (saLogTime)"},
      {arrays.run_times, VT_ARRAY | VT_DATE, kRunTime,
       "Invalid VARIANT receieved from ServerLogRead (saRunTime)"},
      {arrays.messages, VT_ARRAY | VT_BSTR, kMsgText,
       "Invalid VARIANT receieved from ServerLogRead (saMsgText)"},
      {arrays.flags, VT_ARRAY | VT_I4, kLogFlags,
       "Invalid VARIANT receieved from ServerLogRead (saLogFlags)"},
  };
  for (const auto& c : checks) {
    if (c.value.vt() != c.vt) return Fail(E_FAIL, c.text);
    args.SetOutput(c.output, std::move(c.value));
  }
  return S_OK;
}

}  // namespace orvex
