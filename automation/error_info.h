// Rich error information: the text, source and interface that explain a failing HRESULT.
//
// Each thread has one "current error". A method that fails with something the caller should
// read sets it (usually through Fail) and returns the code; the automation runtime clears it
// before it runs a call, takes it after the call returns and sends it to the client with the
// call's result, where it becomes the client thread's current error again. It never moves
// between threads by itself: information set on one thread is invisible on every other.
#pragma once

#include <optional>
#include <string>

#include "hresult.h"

namespace orvex {

struct ErrorInfo {
  std::string description;   // the message for the user
  std::string source;        // ProgID of the class that raised it, e.g. "OrvexSvc.OrvexJob"
  std::string interface_id;  // the interface's name ("IOrvexJob") or its GUID in text form

  bool operator==(const ErrorInfo&) const = default;
};

// Replaces this thread's current error.
void SetErrorInfo(ErrorInfo info);
// A copy of this thread's current error, which stays set; nullopt when there is none.
std::optional<ErrorInfo> GetErrorInfo();
// This thread's current error, which is cleared; nullopt when there is none.
std::optional<ErrorInfo> TakeErrorInfo();
void ClearErrorInfo();

// Sets this thread's current error and returns `hr`, for `return Fail(E_INVALIDARG, ...);`.
HRESULT Fail(HRESULT hr, std::string description, std::string source, std::string interface_name);

}  // namespace orvex
