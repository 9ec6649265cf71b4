// HRESULT: the 32-bit result of every automation call, with the standard numeric values, so
// that codes read the same in logs, on the wire and in client programs.
//
// A negative value is a failure. HrOr<T> carries either a value (and S_OK) or a failing HRESULT;
// functions of the automation layer that produce a value return HrOr<T>, those that only act
// return a plain HRESULT. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvex {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);
// The connection to the server was lost or could not be made (the object may still exist).
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BA);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
// A script could not be parsed.
inline constexpr HRESULT OLESCRIPT_E_SYNTAX = static_cast<HRESULT>(0x80020101);
// The server is not serving: its start-up failed or it is stopping.
inline constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80004016);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Returns the code of `expr` from the calling function when it is a failure; a chain of steps
// that each may fail reads as one step a line:
//   RETURN_IF_FAILED(CheckWrite());
//   RETURN_IF_FAILED(CheckTextLength(text, "The comment"));
#define RETURN_IF_FAILED(expr)                                                 \
  do {                                                                         \
    if (const ::orvex::HRESULT hr_ = (expr); ::orvex::Failed(hr_)) return hr_; \
  } while (0)

// The symbolic name of a code listed above ("E_INVALIDARG"), or "0x" and eight upper-case hex
// digits for any other ("0x80001234").
std::string HResultName(HRESULT hr);

// The failure half of HrOr<T>: `return HrError{E_INVALIDARG};`.
struct HrError {
  HRESULT hr;
};

template <typename T>
class [[nodiscard]] HrOr {
 public:
  HrOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A code that is not a failure would make a result that is neither value nor error; it is
  // recorded as E_UNEXPECTED instead.
  HrOr(HrError error) : hr_(Failed(error.hr) ? error.hr : E_UNEXPECTED) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  // S_OK when a value is held, the failure code otherwise.
  HRESULT hr() const { return hr_; }

  // Only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  HRESULT hr_ = S_OK;
};

}  // namespace orvex
