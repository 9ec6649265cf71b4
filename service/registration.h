// Registering and unregistering the service.
//
// "-Service" registers OrvexSvc as the system's service: the application-ID entries, the
// `LocalService` and `ServiceParameters` values that select service mode, a systemd unit
// "OrvexSvc.service" (enabled when systemd runs and the unit folder is the system's), the
// settings written back so that a new registration keeps them, the event source, and the PAM
// configuration of job logons ("orvex" in the PAM folder) when there is none. "-Proxy" registers
// the plain automation server: the application-ID entries without `LocalService`, and no unit.
// "-Unreg" removes the application-ID entries and the unit; the event source and the PAM
// configuration (which the administrator may have edited) stay. Problems are written to
// standard error with their fixed texts.
#pragma once

#include <iosfwd>
#include <string>

#include "automation/hresult.h"
#include "platform/registry.h"

namespace orvex {

inline constexpr const char* kServiceName = "OrvexSvc";
inline constexpr const char* kAppId = "{6B1E2C4A-93D5-4F0E-8A71-2C5D9E3F4B10}";
inline constexpr const char* kAppIdKey =
    "HKEY_CLASSES_ROOT\\AppID\\{6B1E2C4A-93D5-4F0E-8A71-2C5D9E3F4B10}";
inline constexpr const char* kAppIdExeKey = "HKEY_CLASSES_ROOT\\AppID\\OrvexSvc.EXE";
inline constexpr const char* kEventSourceKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\OrvexSvc";

struct RegistrationTarget {
  Registry* registry;
  std::string executable;   // absolute path of OrvexSvc
  std::string unit_folder;  // where OrvexSvc.service goes
  bool manage_systemd;      // run systemctl (enable, stop, disable, daemon-reload)
  std::ostream* errors;     // where the problems are written
  std::string pam_folder;   // where the PAM configuration "orvex" goes
};

// The unit folder (ORVEX_UNIT_DIR, else /etc/systemd/system), whether systemctl is used (only
// for the system's folder on a machine where systemd runs) and the PAM folder (ORVEX_PAM_DIR,
// else /etc/pam.d; the service's PAM logon reads from there too, so that local installations
// and tests leave the system's folder alone).
RegistrationTarget DefaultRegistrationTarget(Registry* registry, std::ostream* errors);

enum class RegistrationKind { kService, kProxy };

HRESULT Register(const RegistrationTarget& target, RegistrationKind kind);
HRESULT Unregister(const RegistrationTarget& target);

// Service mode: `LocalService` is registered and the process was started by the service
// manager (systemd's NOTIFY_SOCKET or INVOCATION_ID, or ORVEX_FOREGROUND=1 from the
// foreground runner).
bool LocalServiceRegistered(const Registry& registry);
bool StartedByServiceManager();

// The unit file's text for the executable; `registry_root` is passed on to the service as
// ORVEX_REGISTRY_DIR when not empty.
std::string UnitFileText(const std::string& executable, const std::string& registry_root);

}  // namespace orvex
