/*
 * Implements the OrvexMsg automation class. Its class info comes from the type library, and Invoke
 * hands dispatched calls to the generated IOrvexMsg stub. ReplayLog reads the server log into six
 * output arrays. Unless there is no call context or the caller is an administrator, it builds a
 * per-call record filter and passes it to ServerLogReadArrays. It then checks each returned
 * array's variant type before moving the array into the caller's output.
 */
#include "message_manager.h"

#include <map>
#include <utility>

#include "automation/server/call_context.h"
#include "automation/typelib.h"
#include "log/server_log_arrays.h"
#include "objects/scheduled_object.h"
#include "orvex_stubs.h"

namespace orvex {
namespace {

// The records `caller` may replay: those of the objects it may READ, and those that belong to
// no object (object ID 0: server-wide messages, which carry no object's secrets). Records of an
// object that no longer exists go to administrators only, who see every record anyway. Each
// object is looked up once per replay, however many records it has.
RecordFilter VisibleRecords(const Catalogue& catalogue, const CallContext& caller) {
  // The cache sits behind a shared_ptr, so every copy of the returned filter shares the same
  // decisions. Keys include the kind code, so one ID under two kinds is decided separately.
  auto decided = std::make_shared<std::map<std::pair<int16_t, int32_t>, bool>>();
  // The filter holds references to the catalogue and the caller, so it must only run while both
  // live, as it does within one ReplayLog call.
  return [&catalogue, &caller, decided](int16_t kind_code, int32_t object_id) {
    if (object_id == 0) return true;
    const auto key = std::make_pair(kind_code, object_id);
    if (auto it = decided->find(key); it != decided->end()) return it->second;
    ObjectKind kind;
    bool visible = false;
    // An unknown kind code, a missing object or one that is not a ScheduledObject leaves visible
    // false. That false is cached like any other answer.
    if (KindFromCode(kind_code, &kind)) {
      auto object = std::dynamic_pointer_cast<ScheduledObject>(catalogue.Find(kind, object_id));
      visible = object != nullptr && object->MayRead(&caller);
    }
    decided->emplace(key, visible);
    return visible;
  };
}

}  // namespace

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
  const CallContext* caller = CurrentCall();
  // With no call context or an administrator caller, no per-record check is built: a default
  // RecordFilter goes to the read.
  const RecordFilter visible = caller == nullptr || caller->administrator
                                   ? RecordFilter()
                                   : VisibleRecords(runtime_.catalogue(), *caller);
  *count = log == nullptr ? -1
                          : ServerLogReadArrays(*log, object_types, 0, records_requested, from_date,
                                                to_date, arrays, visible);
  // A missing log is turned into -1 here, so it and a -1 from the read both take this path, and
  // the caller sees -1 in count.
  if (*count == -1) {
    return Fail(E_FAIL, "OrvexSvc unable to retrieve Object Log events from ServerLog.");
  }
  // With no records, the output variants are left untouched.
  if (*count == 0) return S_OK;
  // Each entry pairs a returned array with the type it must have, the caller's output it fills and
  // the failure text.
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
    // A mismatch stops at that entry: outputs earlier in the table were already moved in, and
    // later ones stay as they were.
    if (c.value.vt() != c.vt) return Fail(E_FAIL, c.text);
    *c.output = std::move(c.value);
  }
  return S_OK;
}

}  // namespace orvex
