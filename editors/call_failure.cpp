/*
 * Builds a CallFailure from a code and the thread's pending error description, which it consumes.
 */
#include "editors/call_failure.h"

#include <optional>

#include "automation/error_info.h"

namespace orvex::console {

CallFailure TakeFailure(HRESULT hr) {
  std::optional<ErrorInfo> info = TakeErrorInfo();
  return {hr, info ? std::move(info->description) : std::string()};
}

}  // namespace orvex::console
