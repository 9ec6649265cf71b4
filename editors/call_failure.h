// CallFailure: why a call to a server failed, as the console shows it: the code and the text
// that the server or the client library gave with it.
#pragma once

#include <string>

#include "automation/hresult.h"

namespace orvex::console {

struct CallFailure {
  HRESULT hr = S_OK;
  std::string text;
};

// The failure of `hr` with this thread's current error information, which is taken.
CallFailure TakeFailure(HRESULT hr);

}  // namespace orvex::console
