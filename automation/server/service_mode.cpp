/*
 * Keeps the process mode in one atomic and refuses object calls with E_ACCESSDENIED and the
 * object's rich error unless the mode is service.
 */
#include "service_mode.h"

#include <atomic>
#include <string>

#include "automation/server/automation_object.h"

namespace orvex {
namespace {

// Starts in Proxy mode, so a process that never sets it refuses every call.
std::atomic<ProcessMode> g_mode{ProcessMode::kProxy};

}  // namespace

void SetProcessMode(ProcessMode mode) { g_mode.store(mode); }

ProcessMode CurrentProcessMode() { return g_mode.load(); }

HRESULT ServiceModeGate(const AutomationObject& object) {
  if (CurrentProcessMode() == ProcessMode::kService) return S_OK;
  return object.Fail(E_ACCESSDENIED, std::string(kProxyModeText));
}

}  // namespace orvex
