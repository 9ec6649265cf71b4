/*
 * Keeps one optional ErrorInfo per thread in a thread_local, so every function here touches only
 * the calling thread's error.
 */
#include "error_info.h"

#include <utility>

namespace orvex {
namespace {

thread_local std::optional<ErrorInfo> current_error;

}  // namespace

void SetErrorInfo(ErrorInfo info) { current_error = std::move(info); }

std::optional<ErrorInfo> GetErrorInfo() { return current_error; }

std::optional<ErrorInfo> TakeErrorInfo() {
  // Moving out of an optional leaves it engaged, so the reset is what makes the next take return
  // nullopt.
  std::optional<ErrorInfo> taken = std::move(current_error);
  current_error.reset();
  return taken;
}

void ClearErrorInfo() { current_error.reset(); }

HRESULT Fail(HRESULT hr, std::string description, std::string source, std::string interface_name) {
  SetErrorInfo(ErrorInfo{std::move(description), std::move(source), std::move(interface_name)});
  return hr;
}

}  // namespace orvex
