// The service's settings, read once at start from the values under its registry key. Every
// missing or unusable value is reported once and replaced by its default; nothing here stops
// the service.
#pragma once

#include <cstdint>
#include <string>

#include "platform/computer_name.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace orvex {

inline constexpr const char* kServiceKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OrvexSvc";

inline constexpr uint32_t kFeatureEventLogDest = 0x1;  // EventLogDest was read
inline constexpr uint32_t kFeatureSmtp = 0x2;          // SMTPServer was read and is not empty

struct Configuration {
  uint32_t logfile_hours = 72;
  std::string smtp_server;
  std::string event_log_dest;
  std::string temporary_store;  // ends in "/"
  std::string object_store;     // ends in "/"
  std::string computer_name;    // upper case, at most 31 characters
  uint32_t feature_flags = 0;
  // The Unix group whose members are administrators (value AdminGroup; not reported when
  // missing).
  std::string admin_group = "orvex-admins";
  // How long one active script may run, in minutes (value ScriptTimeLimit; not reported when
  // missing; 0 counts as missing).
  uint32_t script_time_limit_minutes = 60;

  std::string object_store_path;     // object_store + "OrvexSvc.Dat"
  std::string server_log_path;       // object_store + "OrvexSvrLog.Dat"
  std::string server_log_temp_path;  // temporary_store + "OrvexSvrLog.Temp"
};

// Whether reading the settings reports what is missing: the service does when it starts;
// registration, which reads them only to write them back, does not.
enum class ConfigurationReports { kReport, kQuiet };

// Reads the settings, reporting each missing value with its text and level (unless kQuiet).
Configuration ReadConfiguration(const Registry& registry,
                                ConfigurationReports reports = ConfigurationReports::kReport);

// Writes the five settings back under the service key (service registration does this so that
// a new registration keeps them).
Status WriteConfiguration(Registry& registry, const Configuration& config);

// ObjectStore's default: STATE_DIRECTORY when set, else /var/lib/orvex for root, else the
// temporary folder. No trailing slash.
std::string DefaultObjectStore();

}  // namespace orvex
