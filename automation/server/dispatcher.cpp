/*
 * Turns one dispatch request into a call of an AutomationObject member. Call finds the member by
 * dispid and dispatch flags and checks the input count. It converts each input to its declared
 * type, passes ServiceModeGate, invokes, then converts outputs and the return value back to their
 * declared types. Failures are described through object.Fail. Dispatch clears the error info first
 * and takes it afterwards, keeping it in out.error only when the HRESULT failed.
 */
#include "dispatcher.h"

#include <string>

#include "automation/change_type.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"

namespace orvex {
namespace {

// Tries method, then property get, then property put, each only if its flag is set. A request
// flagged as both method and get, on a dispid having both, resolves to the method.
const MemberInfo* FindInvokedMember(const InterfaceInfo& interface_info, DISPID dispid,
                                    uint16_t flags) {
  if (flags & wire::kDispatchMethod) {
    if (const MemberInfo* m = interface_info.FindMember(dispid, MemberKind::kMethod)) return m;
  }
  if (flags & wire::kDispatchPropertyGet) {
    if (const MemberInfo* m = interface_info.FindMember(dispid, MemberKind::kPropertyGet)) {
      return m;
    }
  }
  if (flags & wire::kDispatchPropertyPut) {
    if (const MemberInfo* m = interface_info.FindMember(dispid, MemberKind::kPropertyPut)) {
      return m;
    }
  }
  return nullptr;
}

std::string CallableAs(uint16_t flags) {
  std::string kinds;
  // Joins the kinds with " or ": method and put flags give "a method or a property put".
  auto add = [&](const char* kind) { kinds += (kinds.empty() ? "" : " or ") + std::string(kind); };
  if (flags & wire::kDispatchMethod) add("a method");
  if (flags & wire::kDispatchPropertyGet) add("a property get");
  if (flags & wire::kDispatchPropertyPut) add("a property put");
  return kinds.empty() ? "nothing (no DISPATCH flag)" : kinds;
}

std::string MemberName(const AutomationObject& object, const MemberInfo& member) {
  return std::string(object.interface_info().name) + "::" + std::string(member.name);
}

// Brings `value` to the declared type `vt`. On failure `value` is unchanged.
HRESULT Coerce(VARTYPE vt, Variant& value) {
  // VT_VARIANT takes any value as sent, and a value already of the declared type needs no
  // conversion.
  if (vt == VT_VARIANT || value.vt() == vt) return S_OK;
  // A dispatch parameter is not handed to ChangeType: any other type is a mismatch.
  if (vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  HrOr<Variant> converted = ChangeType(value, vt);
  if (!converted.ok()) return converted.hr();
  value = std::move(*converted);
  return S_OK;
}

HRESULT FailConversion(const AutomationObject& object, HRESULT hr, const std::string& what,
                       VARTYPE from, VARTYPE to) {
  return object.Fail(
      hr, what + ": " + VarTypeName(from) + " cannot be converted to " + VarTypeName(to) + ".");
}

HRESULT Call(AutomationObject& object, DISPID dispid, uint16_t flags, std::vector<Variant> inputs,
             DispatchResult& out) {
  if (object.disconnected()) return RPC_E_DISCONNECTED;
  const MemberInfo* member = FindInvokedMember(object.interface_info(), dispid, flags);
  if (member == nullptr) {
    return object.Fail(DISP_E_MEMBERNOTFOUND, std::string(object.interface_info().name) +
                                                  " has no member " + std::to_string(dispid) +
                                                  " callable as " + CallableAs(flags) + ".");
  }
  // The loop below takes one input per kIn or kInOut parameter in declaration order, so the count
  // must match before it indexes inputs.
  if (inputs.size() != member->InputCount()) {
    return object.Fail(DISP_E_BADPARAMCOUNT, MemberName(object, *member) + " takes " +
                                                 std::to_string(member->InputCount()) +
                                                 " argument(s), not " +
                                                 std::to_string(inputs.size()) + ".");
  }
  size_t input = 0;
  for (const ParamInfo& param : member->params) {
    if (param.dir != ParamDir::kIn && param.dir != ParamDir::kInOut) continue;
    Variant& value = inputs[input++];
    const VARTYPE sent = value.vt();
    if (HRESULT hr = Coerce(param.vt, value); Failed(hr)) {
      // input was already incremented, so the first argument is reported as Argument 1.
      return FailConversion(object, hr,
                            "Argument " + std::to_string(input) + " (" + std::string(param.name) +
                                ") of " + MemberName(object, *member),
                            sent, param.vt);
    }
  }
  // The gate runs after every input is checked, so bad arguments are reported ahead of a
  // service-mode refusal, and nothing is invoked when it fails.
  RETURN_IF_FAILED(ServiceModeGate(object));

  InvokeArgs args(*member, std::move(inputs));
  // hr is held while the outputs are converted; a conversion failure replaces it, otherwise it is
  // what Call returns.
  HRESULT hr = object.Invoke(*member, args);
  // Outputs and the result are taken even when Invoke failed, so the conversions below run either
  // way.
  out.outputs = args.TakeOutputs();
  out.result = args.TakeResult();

  size_t output = 0;
  for (const ParamInfo& param : member->params) {
    Variant* value = nullptr;
    if (param.dir == ParamDir::kOut || param.dir == ParamDir::kInOut) {
      // Outputs are matched to kOut and kInOut parameters in declaration order, and a kRetval
      // parameter to out.result.
      value = &out.outputs[output++];
    } else if (param.dir == ParamDir::kRetval) {
      value = &out.result;
    } else {
      continue;
    }
    const VARTYPE set = value->vt();
    if (HRESULT coerced = Coerce(param.vt, *value); Failed(coerced)) {
      return FailConversion(
          object, coerced,
          "Output " + std::string(param.name) + " of " + MemberName(object, *member), set,
          param.vt);
    }
  }
  return hr;
}

}  // namespace

HRESULT Dispatch(AutomationObject& object, DISPID dispid, uint16_t flags,
                 std::vector<Variant> inputs, DispatchResult& out) {
  // out is reset first, so nothing from an earlier call survives in it, even on an early failure.
  out = DispatchResult();
  // Clearing before the call means the error info taken afterwards comes from this call.
  ClearErrorInfo();
  const HRESULT hr = Call(object, dispid, flags, std::move(inputs), out);
  std::optional<ErrorInfo> error = TakeErrorInfo();
  // On success any error info taken is discarded and out.error stays empty.
  if (Failed(hr)) out.error = std::move(error);
  return hr;
}

}  // namespace orvex
