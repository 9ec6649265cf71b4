/*
 * Runs the checks that attach and detach methods share. AttachTarget validates a single object
 * argument, and HomeManager resolves names to IDs either from this server's catalogue or through a
 * manager object created on the Home server. Every failure is reported twice: as an HRESULT in the
 * returned HrOr, and as a text set through the calling object's Fail. The remaining helpers
 * convert between VARIANT arrays and vectors, and fill the out-parameters of list getters.
 */
#include "objects/attach.h"

#include <utility>

#include "automation/safearray.h"
#include "client/remote_object.h"
#include "objects/object_lookup.h"

namespace orvex {

HrOr<std::shared_ptr<ScheduledObject>> AttachTarget(const ScheduledObject& self,
                                                    const DispatchPtr& object, ObjectKind kind,
                                                    const AttachTexts& texts) {
  // A null argument, an object that is not a ScheduledObject and an object of another kind all
  // fail the same way, with E_INVALIDARG.
  auto target = std::dynamic_pointer_cast<ScheduledObject>(object);
  if (!target || target->kind() != kind) {
    self.Fail(E_INVALIDARG, std::string(texts.no_interface));
    return HrError{E_INVALIDARG};
  }
  // A deleted object answers nothing any more, as a disconnected object does.
  if (target->disconnected()) {
    self.Fail(RPC_E_DISCONNECTED, std::string(texts.no_id));
    return HrError{RPC_E_DISCONNECTED};
  }
  if (!target->published()) {
    self.Fail(E_ACCESSDENIED, std::string(texts.unpublished));
    return HrError{E_ACCESSDENIED};
  }
  auto id = target->CheckedId();
  if (!id.ok()) {
    // An access refusal from CheckedId is returned as it is, with no text set here; any other
    // failure gets the no_id text.
    if (id.hr() != E_ACCESSDENIED) self.Fail(id.hr(), std::string(texts.no_id));
    return HrError{id.hr()};
  }
  return target;
}

HrOr<HomeManager> HomeManager::Open(const ScheduledObject& self) {
  ObjectRuntime& runtime = self.runtime();
  // A Home on this server needs neither a remote call nor a remote manager, so both stay empty and
  // IdOf searches the local catalogue instead.
  if (IsThisServer(runtime, self.home())) return HomeManager(self, std::nullopt, std::nullopt);
  auto call = RemoteCall::Begin(runtime, self.home());
  if (!call.ok()) {
    self.Fail(E_FAIL, call.status().message());
    return HrError{E_FAIL};
  }
  const ClassInfo* manager_class = OrvexTypeLibrary().FindClass("OrvexSvc.OrvexSvcMgrInternal");
  auto remote =
      CreateInstanceOn(runtime, self.home(), *manager_class, call->has_value() ? &**call : nullptr);
  if (!remote.ok()) {
    self.Fail(E_ACCESSDENIED, "Unable to create a Orvex Service Manager object.");
    return HrError{E_ACCESSDENIED};
  }
  // The call is moved into the manager so that it stays held for as long as the remote manager is
  // used.
  return HomeManager(self, std::move(*call), std::move(remote.value()));
}

HrOr<int32_t> HomeManager::IdOf(ObjectKind kind, const std::string& name,
                                const MultipleAttachTexts& texts) const {
  const auto not_found = [&]() -> HrOr<int32_t> {
    self_->Fail(E_INVALIDARG, FormatWith(texts.not_found, name));
    return HrError{E_INVALIDARG};
  };
  if (!remote_) {
    auto found = LookupReadableByName(self_->runtime().catalogue(), kind, name);
    if (!found.ok()) return not_found();
    auto id = found.value()->CheckedId();
    if (!id.ok() && id.hr() != E_ACCESSDENIED) self_->Fail(id.hr(), std::string(texts.no_id));
    return id;
  }
  // The remote method is named from the kind: if KindWord gives W, the call is GetWFromName, and
  // the object found must report the interface IOrvexW.
  const std::string lookup = "Get" + std::string(KindWord(kind)) + "FromName";
  MemberCallResult found =
      remote_->Call(lookup, MemberKind::kMethod, {Variant::FromBstr(Bstr(name))});
  auto object = found.result.GetDispatch();
  // A failed call, a result that is not an object and a null object are all reported as not found.
  if (Failed(found.hr) || !object || !*object) return not_found();
  auto remote_object = std::dynamic_pointer_cast<client::RemoteObject>(*object);
  if (!remote_object || remote_object->interface_name() != "IOrvex" + std::string(KindWord(kind))) {
    self_->Fail(E_INVALIDARG, FormatWith(texts.no_interface, name));
    return HrError{E_INVALIDARG};
  }
  MemberCallResult id = MemberCaller(remote_object).Call("ID", MemberKind::kPropertyGet, {});
  auto value = id.result.GetI4();
  if (Failed(id.hr) || !value) {
    // A call that succeeded but returned no I4 still fails, as E_FAIL.
    const HRESULT hr = Failed(id.hr) ? id.hr : E_FAIL;
    if (hr != E_ACCESSDENIED) self_->Fail(hr, std::string(texts.no_id));
    return HrError{hr};
  }
  return *value;
}

std::string FormatWith(std::string_view format, std::string_view value) {
  std::string out(format);
  // For example, "Event called '%s'." with Nightly gives "Event called 'Nightly'.". The search is
  // not repeated, so a %s inside the value stays as it is, and a format without %s comes back
  // unchanged.
  if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::optional<std::vector<std::string>> BstrElementsOf(const Variant& value) {
  const SafeArray* array = value.array();
  if (value.vt() != (VT_ARRAY | VT_BSTR) || array == nullptr) return std::nullopt;
  auto elements = array->BstrElements();
  if (!elements) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(elements->size());
  for (const Bstr& b : *elements) out.push_back(b.str());
  return out;
}

std::optional<std::vector<int32_t>> I4ElementsOf(const Variant& value) {
  const SafeArray* array = value.array();
  if (value.vt() != (VT_ARRAY | VT_I4) || array == nullptr) return std::nullopt;
  auto elements = array->I4Elements();
  if (!elements) return std::nullopt;
  return std::vector<int32_t>(elements->begin(), elements->end());
}

bool SetBstrArray(const std::vector<std::string>& values, Variant* out) {
  std::vector<Bstr> bstrs(values.begin(), values.end());
  auto array = SafeArray::FromBstrs(std::move(bstrs));
  if (!array.ok()) return false;
  *out = Variant::FromArray(std::move(array.value()));
  return true;
}

bool SetI4Array(std::vector<int32_t> values, Variant* out) {
  auto array = SafeArray::FromI4s(std::move(values));
  if (!array.ok()) return false;
  *out = Variant::FromArray(std::move(array.value()));
  return true;
}

HRESULT NameListOut(const AutomationObject& owner, const std::vector<std::string>& names,
                    std::string_view array_name, Variant* out, int32_t* count) {
  *count = 0;
  if (!SetBstrArray(names, out)) {
    return owner.Fail(E_FAIL,
                      "OrvexSvc unable to create " + std::string(array_name) + " SAFEARRAY");
  }
  *count = static_cast<int32_t>(names.size());
  return S_OK;
}

}  // namespace orvex
