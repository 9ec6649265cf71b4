// Helpers of the typed proxies that tools/typelib_codegen writes into orvex_proxies.h.
//
// Parameter types of the type library map to C++ types thus: VT_I2 int16_t, VT_I4 int32_t,
// VT_R8 double, VT_DATE double (an OLE date), VT_BSTR Bstr, VT_BOOL VARIANT_BOOL, VT_DISPATCH
// std::shared_ptr<RemoteObject>, VT_VARIANT Variant. The Read functions take a value that the
// server sent into such a type: exactly typed values as they are, others converted by the
// automation coercion rules (ChangeType); DISP_E_TYPEMISMATCH (or the conversion's failure) when
// that is impossible. They leave `out` unchanged on failure and set no error information.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "automation/bstr.h"
#include "automation/hresult.h"
#include "automation/variant.h"
#include "client/remote_object.h"

namespace orvex::client::proxy {

HRESULT ReadI2(const Variant& value, int16_t* out);
HRESULT ReadI4(const Variant& value, int32_t* out);
HRESULT ReadR8(const Variant& value, double* out);
HRESULT ReadDate(const Variant& value, double* out);
HRESULT ReadBstr(const Variant& value, Bstr* out);
HRESULT ReadBool(const Variant& value, VARIANT_BOOL* out);
// A null object (VT_DISPATCH without one, VT_EMPTY, VT_NULL) gives null.
HRESULT ReadObject(const Variant& value, std::shared_ptr<RemoteObject>* out);
HRESULT ReadVariant(const Variant& value, Variant* out);

// Whether a proxy of `interface_name` can call `object`: E_POINTER for a proxy that holds no
// object, E_NOINTERFACE for an object of another interface (its DISPIDs mean other members),
// both with error information; S_OK otherwise.
[[nodiscard]] HRESULT Check(const RemoteObject* object, std::string_view interface_name);
// The failure of a call with a null pointer for an out parameter: E_POINTER.
HRESULT NullOutput(std::string_view interface_name, std::string_view member);

template <typename... T>
bool AnyNull(T*... pointers) {
  return ((pointers == nullptr) || ...);
}

// Takes the values of a call's reply into the caller's out parameters.
//
//   proxy::Reply r(object->Invoke(...), "IOrvexJob", "GetGeneralProps");
//   r.Read(r.Output(0), "bszName", proxy::ReadBstr, bszName);
//   return r.Finish();
//
// After a failed call nothing is read (object parameters are set to null). A value that is missing
// or does not convert makes the whole call fail with an explanation naming the parameter; the
// values read before stay read.
class Reply {
 public:
  Reply(InvokeResult result, std::string_view interface_name, std::string_view member);

  // The out or in/out parameter at `index`, or the retval value; null when the reply lacks it.
  const Variant* Output(size_t index) const;
  const Variant* Retval() const { return &result_.result; }

  template <typename T>
  void Read(const Variant* value, std::string_view param, HRESULT (*read)(const Variant&, T*),
            T* out) {
    if (Failed(hr_)) {
      // As with any automation call, an object out parameter is null after a failure.
      if constexpr (std::is_same_v<T, std::shared_ptr<RemoteObject>>) out->reset();
      return;
    }
    if (value == nullptr) {
      Fail(DISP_E_BADPARAMCOUNT, param, "is missing from the server's reply");
      return;
    }
    if (const HRESULT hr = read(*value, out); Failed(hr)) {
      Fail(hr, param, "came back as " + VarTypeName(value->vt()) + ", which does not convert");
    }
  }

  // The outcome: the call's HRESULT, or the failure of a value. Sets or clears this thread's
  // error information to match.
  HRESULT Finish() const;

 private:
  void Fail(HRESULT hr, std::string_view param, const std::string& what);

  InvokeResult result_;
  const std::string_view interface_name_;
  const std::string_view member_;
  HRESULT hr_;
};

}  // namespace orvex::client::proxy
