// Dispatch: late-bound calls on an AutomationObject, driven by its interface's member table.
//
// One call, in this order:
//   1. A disconnected object: RPC_E_DISCONNECTED.
//   2. The member: the DISPID with a kind the flags allow (kDispatchMethod: a method;
//      kDispatchPropertyGet: a property get, also together with kDispatchMethod as scripting
//      clients send it; kDispatchPropertyPut: a property put). Unknown DISPID or no member of
//      an allowed kind: DISP_E_MEMBERNOTFOUND.
//   3. The inputs: exactly the member's kIn and kInOut parameters in declared order, else
//      DISP_E_BADPARAMCOUNT. Each is brought to its declared type: VT_VARIANT as sent;
//      VT_DISPATCH only from VT_DISPATCH (a null object included); every other type by
//      ChangeType (I2 <-> I4, "5" -> 5, 1 -> VARIANT_TRUE, ...), whose failure ends the call with
//      its code (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) and an error text naming the argument.
//   4. The service-mode gate (service_mode.h): E_ACCESSDENIED with the 'Proxy' text.
//   5. The body, AutomationObject::Invoke. Its outputs and result are brought to their declared
//      types the same way (a body that returns a value of the wrong type fails the call).
// The failures of steps 2, 3 and 5 carry an error text that names the member or argument.
// Rich error information: the calling thread's current error is cleared before the call and
// taken after it, so it never leaks into the next call on the thread; it is returned only
// with a failing HRESULT.
//
// Dispatch runs on the calling thread; it adds no locking of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "automation/error_info.h"
#include "automation/hresult.h"
#include "automation/server/automation_object.h"
#include "automation/typelib.h"
#include "automation/variant.h"

namespace orvex {

struct DispatchResult {
  Variant result;                // the kRetval value; VT_EMPTY when the member has none
  std::vector<Variant> outputs;  // the kOut and kInOut parameters in declared order
  std::optional<ErrorInfo> error;
};

// `flags`: the DISPATCH_* bits of wire::InvokeFlags. `out` is overwritten.
HRESULT Dispatch(AutomationObject& object, DISPID dispid, uint16_t flags,
                 std::vector<Variant> inputs, DispatchResult& out);

}  // namespace orvex
