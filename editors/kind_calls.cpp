/*
 * Calls the manager's per-kind methods by name, building each name from the kind's word, and reads
 * the answers out of the dynamic InvokeResult. ListObjects takes the names from the kind's
 * enumerator, then resolves each one through GetObjectFromName and reads its Flags with
 * GetLongProperty. Objects that disappear between these steps are skipped rather than reported.
 * Failures return as HrError carrying the HRESULT.
 */
#include "editors/kind_calls.h"

#include "automation/error_info.h"
#include "automation/safearray.h"

namespace orvex::console {

HrOr<std::shared_ptr<client::RemoteObject>> GetObjectFromName(const client::OrvexSvcMgr& mgr,
                                                              ObjectKind kind,
                                                              const std::string& name) {
  // Example: a kind whose word is "Job" calls "GetJobFromName".
  const std::string method = "Get" + std::string(InfoOf(kind).word) + "FromName";
  client::InvokeResult result =
      mgr.object()->Invoke(method, MemberKind::kMethod, {Variant::FromBstr(Bstr(name))});
  // The server answers a name it does not know with E_INVALIDARG and no explanation.
  if (result.hr == E_INVALIDARG && !result.error) {
    // An unknown name is not an error here: the error information is cleared and an empty pointer
    // returned, which ListObjects treats as deleted.
    ClearErrorInfo();
    return std::shared_ptr<client::RemoteObject>();
  }
  if (Failed(result.hr)) return HrError{result.hr};
  return result.object();
}

HrOr<int32_t> GetLongProperty(client::RemoteObject& object, std::string_view property) {
  client::InvokeResult result = object.Invoke(property, MemberKind::kPropertyGet, {});
  if (Failed(result.hr)) return HrError{result.hr};
  const std::optional<int32_t> value = result.result.GetI4();
  // A Flags that is not a 32-bit integer becomes E_UNEXPECTED with a text naming the property.
  if (!value) {
    return HrError{Fail(E_UNEXPECTED, std::string(property) + " is not a number", "OrvexClient", "")};
  }
  return *value;
}

HrOr<std::vector<ListedObject>> ListObjects(const client::OrvexSvcMgr& mgr, ObjectKind kind) {
  std::shared_ptr<client::RemoteObject> enumerator;
  if (const HRESULT hr = mgr.GetEnumerator(static_cast<int32_t>(kind), &enumerator); Failed(hr)) {
    return HrError{hr};
  }
  std::vector<std::string> names;
  for (;;) {
    // Every kind's enumerator has the same Next: (count, [out] names, [retval] fetched).
    client::InvokeResult next = enumerator->Invoke("Next", MemberKind::kMethod, {Variant::FromI4(10)});
    if (Failed(next.hr)) return HrError{next.hr};
    const std::optional<int32_t> fetched = next.result.GetI4();
    // The loop ends on a missing, zero or negative count, or on no output array. Example: 23
    // objects give pages of 10, 10 and 3, then a fetched count of 0.
    if (!fetched || *fetched < 1 || next.outputs.empty()) break;
    const SafeArray* array = next.outputs[0].array();
    const auto elements = array != nullptr ? array->BstrElements() : std::nullopt;
    if (!elements) break;
    for (const Bstr& name : *elements) names.push_back(name.str());
  }
  std::vector<ListedObject> listed;
  listed.reserve(names.size());
  for (std::string& name : names) {
    HrOr<std::shared_ptr<client::RemoteObject>> object = GetObjectFromName(mgr, kind, name);
    if (!object.ok()) return HrError{object.hr()};
    if (!*object) continue;  // deleted since the enumerator listed it
    HrOr<int32_t> flags = GetLongProperty(**object, "Flags");
    // RPC_E_DISCONNECTED is taken to mean the object was deleted after it was resolved; any other
    // failure of Flags aborts the whole list.
    if (!flags.ok() && flags.hr() == RPC_E_DISCONNECTED) continue;  // deleted meanwhile
    if (!flags.ok()) return HrError{flags.hr()};
    listed.push_back({std::move(name), (*flags & 0x1) != 0});
  }
  // Skipped objects may leave error information on the thread, so it is cleared before success is
  // returned.
  ClearErrorInfo();
  return listed;
}

}  // namespace orvex::console
