// The service-mode gate that stands in front of every object call.
//
// The process runs either as the service or as a plain automation server ('Proxy' mode). In
// 'Proxy' mode objects can still be created, but every call of every class is refused with
// E_ACCESSDENIED and kProxyModeText as its rich error (source: the class's ProgID). The mode
// is one process-wide setting: the service sets it at start (AutomationServer::Start applies
// its options' mode); a process that never sets it is in 'Proxy' mode. Thread-safe.
#pragma once

#include <string_view>

#include "automation/hresult.h"

namespace orvex {

class AutomationObject;

enum class ProcessMode { kProxy, kService };

inline constexpr std::string_view kProxyModeText =
    "The OrvexSvc instance on the local machine is currently\n"
    "running in 'Proxy' mode; i.e., is NOT running as a\n"
    "Windows NT Service.\n"
    "\n"
    "You MUST use the 'OrvexSvcMgr::SetTargetComputer()' function\n"
    "with the name of the 'remote' Orvex Server to enable\n"
    "the proxy to make remote calls and create remote objects.";

void SetProcessMode(ProcessMode mode);
ProcessMode CurrentProcessMode();

// S_OK in service mode. In 'Proxy' mode sets the rich error (kProxyModeText, the object's
// ProgID and interface) and returns E_ACCESSDENIED.
HRESULT ServiceModeGate(const AutomationObject& object);

}  // namespace orvex
