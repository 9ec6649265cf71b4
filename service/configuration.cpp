/*
 * Builds the service's Configuration from the values under kServiceKey and optionally reports each
 * value that falls back to its default. ReadText and ReadDword each fetch one value and turn a
 * read error, an absent value, a wrong type or (for text) an overlong value into nullopt, so
 * ReadConfiguration handles all of these the same way. Once the settings are chosen, both folders
 * get a trailing slash and the three file paths are built from them. WriteConfiguration stores
 * five of the settings back, so that a later read yields the same values.
 */
#include "configuration.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/event_log.h"
#include "platform/state_dir.h"
#include "platform/utf.h"

namespace orvex {
namespace {

// Passed as the module name of every report made while reading.
constexpr const char* kReportModule = "OrvexSvc";

// Capacities of the text settings in characters, the terminating NUL included.
constexpr size_t kSmtpServerCapacity = 128;
// Also used as the limit for AdminGroup.
constexpr size_t kEventLogDestCapacity = 256;
// Shared by TemporaryStore and ObjectStore.
constexpr size_t kFolderCapacity = 260;

// A text value counts as read when it is a string type and fits its capacity.
std::optional<std::string> ReadText(const Registry& registry, const char* name, size_t capacity) {
  // A failed read and an absent value both end as nullopt, so callers cannot tell them apart.
  const auto value = registry.GetValue(kServiceKey, name);
  if (!value.ok() || !value->has_value()) return std::nullopt;
  const RegValue& v = **value;
  // Expandable strings are accepted, but their text is returned exactly as stored.
  if (v.type != RegType::kSz && v.type != RegType::kExpandSz) return std::nullopt;
  // Length is counted in UTF-16 units plus the NUL. For example, 127 ASCII characters need 128
  // units and fit a capacity of 128, while 128 characters need 129 and are rejected.
  if (Utf8ToUtf16(v.text).size() + 1 > capacity) return std::nullopt;
  return v.text;
}

std::optional<uint32_t> ReadDword(const Registry& registry, const char* name) {
  const auto value = registry.GetValue(kServiceKey, name);
  // Any type other than DWORD, such as the string "48", counts as missing.
  if (!value.ok() || !value->has_value() || (*value)->type != RegType::kDword) {
    return std::nullopt;
  }
  return (*value)->dword;
}

// An empty folder stays empty. "/var/tmp/orvex" becomes "/var/tmp/orvex/", and "/srv/orvex/" is
// left unchanged.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string DefaultObjectStore() {
  // Only a non-empty STATE_DIRECTORY selects this branch; DefaultStateDirectory decides the actual
  // path.
  if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s) return DefaultStateDirectory();
  if (geteuid() == 0) return "/var/lib/orvex";
  return TemporaryDirectory();
}

Configuration ReadConfiguration(const Registry& registry, ConfigurationReports reports) {
  // With kQuiet every report is suppressed, but the same defaults are still applied. Passing
  // __LINE__ gives each report the line of its call site.
  const auto report = [reports](uint32_t level, std::string_view text, int line) {
    if (reports == ConfigurationReports::kReport) ReportEvent(level, text, kReportModule, line);
  };
  Configuration c;
  c.logfile_hours = 0;

  // This runs before the key check, so the fallback applies even when the service key is missing.
  c.computer_name = LocalComputerName();
  if (c.computer_name.empty()) {
    c.computer_name = "UNKNOWN";
    report(kReportWarning, "Unable to determine name of local machine.  'UNKNOWN' will be used.",
           __LINE__);
  }

  const auto key = registry.KeyExists(kServiceKey);
  // A KeyExists error first reports its own message. A key that is simply absent produces only the
  // generic error.
  if (!key.ok() || !*key) {
    if (!key.ok()) report(kReportError, key.status().message(), __LINE__);
    report(kReportError,
           "Unable to open BASE registry key for service.  Default values will be used.", __LINE__);
    // In this branch the SMTP server and event log destination stay empty and feature_flags stays
    // 0. AdminGroup and the script limit keep their member defaults.
    c.logfile_hours = 72;
    c.object_store = DefaultObjectStore();
    c.temporary_store = TemporaryDirectory();
  } else {
    if (const auto hours = ReadDword(registry, "LogfileHours")) {
      c.logfile_hours = *hours;
      // A stored 0 is replaced by 72 and gets its own warning, distinct from the one for an absent
      // value.
      if (c.logfile_hours == 0) {
        c.logfile_hours = 72;
        report(kReportWarning,
               "'LogfileHours' Registry Value must be > 0.  By default, ServerLog will "
               "contain 72 hours (max) of history.",
               __LINE__);
      }
    } else {
      c.logfile_hours = 72;
      report(kReportWarning,
             "'LogfileHours' Registry Value not present.  By default, ServerLog will "
             "contain 72 hours (max) of history.",
             __LINE__);
    }

    // An empty SMTPServer counts as missing, so kFeatureSmtp is set only for a usable name.
    if (auto smtp = ReadText(registry, "SMTPServer", kSmtpServerCapacity); smtp && !smtp->empty()) {
      c.smtp_server = std::move(*smtp);
      c.feature_flags |= kFeatureSmtp;
    } else {
      report(kReportWarning, "'SMTPServer' Registry Value not present.  SMTP Alerts are disabled.",
             __LINE__);
    }

    // Unlike SMTPServer, an empty EventLogDest is accepted and still sets its flag. Its absence is
    // reported only at information level.
    if (auto dest = ReadText(registry, "EventLogDest", kEventLogDestCapacity)) {
      c.event_log_dest = std::move(*dest);
      c.feature_flags |= kFeatureEventLogDest;
    } else {
      report(kReportInformation,
             "'EventLogDest' Registry Value not present.  Remote logging disabled.", __LINE__);
    }

    // An empty folder would put the files in whatever the current folder is: it counts as
    // missing.
    if (auto temp = ReadText(registry, "TemporaryStore", kFolderCapacity); temp && !temp->empty()) {
      c.temporary_store = std::move(*temp);
    } else {
      c.temporary_store = TemporaryDirectory();
      report(kReportWarning, "'TemporaryStore' Registry Value not present.  Using defaults.",
             __LINE__);
    }

    // A missing, empty, wrongly typed or overlong AdminGroup silently keeps the member default.
    if (auto group = ReadText(registry, "AdminGroup", kEventLogDestCapacity);
        group && !group->empty()) {
      c.admin_group = std::move(*group);
    }

    // A value of 0 or a non-DWORD keeps the 60-minute default without a report.
    if (const auto minutes = ReadDword(registry, "ScriptTimeLimit"); minutes && *minutes != 0) {
      c.script_time_limit_minutes = *minutes;
    }

    if (auto store = ReadText(registry, "ObjectStore", kFolderCapacity); store && !store->empty()) {
      c.object_store = std::move(*store);
    } else {
      c.object_store = DefaultObjectStore();
      report(kReportWarning, "'ObjectStore' Registry Value not present.  Using defaults.",
             __LINE__);
    }
  }

  // Slashes are added after both branches, so the defaults also end in "/". A 259-character folder
  // therefore becomes 260 characters.
  c.temporary_store = WithSlash(c.temporary_store);
  c.object_store = WithSlash(c.object_store);
  // The paths are built after the slash is added, so plain concatenation yields
  // "<folder>/OrvexSvc.Dat".
  c.object_store_path = c.object_store + "OrvexSvc.Dat";
  c.server_log_path = c.object_store + "OrvexSvrLog.Dat";
  c.server_log_temp_path = c.temporary_store + "OrvexSvrLog.Temp";
  return c;
}

Status WriteConfiguration(Registry& registry, const Configuration& c) {
  // AdminGroup and ScriptTimeLimit are not written back. Empty SMTPServer and EventLogDest values
  // are written as empty strings; an empty SMTPServer reads back as missing. Folders are stored
  // with their slash, which WithSlash keeps single on the next read.
  const std::pair<const char*, RegValue> values[] = {
      {"LogfileHours", RegValue::Dword(c.logfile_hours)},
      {"SMTPServer", RegValue::Sz(c.smtp_server)},
      {"EventLogDest", RegValue::Sz(c.event_log_dest)},
      {"TemporaryStore", RegValue::Sz(c.temporary_store)},
      {"ObjectStore", RegValue::Sz(c.object_store)},
  };
  // Stops at the first failed write; values written before it remain.
  for (const auto& [name, value] : values) {
    if (Status s = registry.SetValue(kServiceKey, name, value); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace orvex
