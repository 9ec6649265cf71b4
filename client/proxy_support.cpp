/*
 * Turns the values of a server's reply into the C++ types that typed proxies declare, and checks
 * that a proxy can call its object before anything is sent. The Read functions convert a value
 * only when its type differs, and write `out` only after the conversion succeeds. Reply collects
 * one call's result; its first failure, whether from the server or from a value, stops all later
 * reads. Finish then makes the thread's error information match the outcome.
 */
#include "client/proxy_support.h"

#include <utility>

#include "automation/change_type.h"
#include "automation/error_info.h"
#include "platform/text.h"

namespace orvex::client::proxy {
namespace {

// `value` converted to `vt` (as is when it already has that type), or the failure.
HrOr<Variant> Coerce(const Variant& value, VARTYPE vt) {
  // An exactly typed value is returned unchanged without going through ChangeType.
  if (value.vt() == vt) return value;
  return ChangeType(value, vt);
}

template <typename T, typename Get>
HRESULT ReadAs(const Variant& value, VARTYPE vt, Get get, T* out) {
  // `out` is written only after the conversion succeeds, so a failed read leaves the caller's
  // variable as it was.
  HrOr<Variant> converted = Coerce(value, vt);
  if (!converted.ok()) return converted.hr();
  *out = *get(*converted);
  return S_OK;
}

}  // namespace

HRESULT ReadI2(const Variant& value, int16_t* out) {
  return ReadAs(
      value, VT_I2, [](const Variant& v) { return v.GetI2(); }, out);
}

HRESULT ReadI4(const Variant& value, int32_t* out) {
  return ReadAs(
      value, VT_I4, [](const Variant& v) { return v.GetI4(); }, out);
}

HRESULT ReadR8(const Variant& value, double* out) {
  return ReadAs(
      value, VT_R8, [](const Variant& v) { return v.GetR8(); }, out);
}

HRESULT ReadDate(const Variant& value, double* out) {
  return ReadAs(
      value, VT_DATE, [](const Variant& v) { return v.GetDate(); }, out);
}

HRESULT ReadBstr(const Variant& value, Bstr* out) {
  HrOr<Variant> converted = Coerce(value, VT_BSTR);
  if (!converted.ok()) return converted.hr();
  *out = *converted->GetBstr();
  return S_OK;
}

HRESULT ReadBool(const Variant& value, VARIANT_BOOL* out) {
  return ReadAs(
      value, VT_BOOL, [](const Variant& v) { return v.GetBool(); }, out);
}

// VT_EMPTY and VT_NULL count as "no object" and succeed with a null result rather than a type
// mismatch.
HRESULT ReadObject(const Variant& value, std::shared_ptr<RemoteObject>* out) {
  if (value.vt() == VT_EMPTY || value.vt() == VT_NULL) {
    out->reset();
    return S_OK;
  }
  if (value.vt() != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  const DispatchPtr object = *value.GetDispatch();
  // A dispatch object of another class fails the cast. A null dispatch pointer gives a null
  // `remote` and passes the check below, so the result is null with S_OK.
  std::shared_ptr<RemoteObject> remote = std::dynamic_pointer_cast<RemoteObject>(object);
  if (object && !remote) return DISP_E_TYPEMISMATCH;
  *out = std::move(remote);
  return S_OK;
}

HRESULT ReadVariant(const Variant& value, Variant* out) {
  *out = value;
  return S_OK;
}

// Runs before any Invoke, so a refused proxy sends nothing. Interface names are compared ignoring
// case.
HRESULT Check(const RemoteObject* object, std::string_view interface_name) {
  if (object == nullptr) {
    return Fail(E_POINTER, "This " + std::string(interface_name) + " proxy holds no object.",
                std::string(kClientErrorSource), std::string(interface_name));
  }
  if (!EqualsIgnoreCase(object->interface_name(), interface_name)) {
    return Fail(E_NOINTERFACE,
                "The object implements " + object->interface_name() + ", not " +
                    std::string(interface_name) + ".",
                std::string(kClientErrorSource), std::string(interface_name));
  }
  return S_OK;
}

HRESULT NullOutput(std::string_view interface_name, std::string_view member) {
  return Fail(E_POINTER,
              std::string(interface_name) + "." + std::string(member) +
                  " was called with a null pointer for an out parameter.",
              std::string(kClientErrorSource), std::string(interface_name));
}

Reply::Reply(InvokeResult result, std::string_view interface_name, std::string_view member)
    : result_(std::move(result)),
      interface_name_(interface_name),
      member_(member),
      hr_(result_.hr) {}

const Variant* Reply::Output(size_t index) const {
  return index < result_.outputs.size() ? &result_.outputs[index] : nullptr;
}

// Replacing `hr_` with a failure makes every later Read return early, resetting object outputs.
// The text names the parameter, e.g. "IOrvexSvcMgrInternal.GetServerTime: pServerTime came back as
// VT_BSTR, which does not convert."
void Reply::Fail(HRESULT hr, std::string_view param, const std::string& what) {
  hr_ = hr;
  result_.error = ErrorInfo{std::string(interface_name_) + "." + std::string(member_) + ": " +
                                std::string(param) + " " + what + ".",
                            std::string(kClientErrorSource), std::string(interface_name_)};
}

// A success, or a failure that carries no error information, clears the thread's error information
// so that stale information from an earlier call is not reported.
HRESULT Reply::Finish() const {
  if (Failed(hr_) && result_.error) {
    SetErrorInfo(*result_.error);
  } else {
    ClearErrorInfo();
  }
  return hr_;
}

}  // namespace orvex::client::proxy
