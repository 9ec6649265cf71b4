/*
 * Performs registration and unregistration: application-ID registry entries, an optional systemd
 * unit file, the settings, the event source and a PAM file. Register reads the current settings
 * quietly, removes any installed unit, then rewrites the application-ID values. For the service
 * kind it also installs the unit and writes the settings back, and for both kinds it registers the
 * classes. Unregister attempts every removal even after one fails. systemctl runs only when
 * manage_systemd is set, and its outcome never changes the result.
 */
#include "registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "automation/typelib.h"
#include "platform/event_log.h"
#include "platform/file.h"
#include "platform/logon.h"
#include "platform/process.h"
#include "service/class_registration.h"
#include "service/configuration.h"

namespace orvex {
namespace {

constexpr const char* kUnitName = "OrvexSvc.service";

std::string UnitPath(const RegistrationTarget& t) { return t.unit_folder + "/" + kUnitName; }

// Any stat failure counts as no unit.
bool UnitExists(const RegistrationTarget& t) {
  struct stat st {};
  return stat(UnitPath(t).c_str(), &st) == 0;
}

// Runs systemctl with the arguments; its own output is kept quiet. True on exit status 0.
bool Systemctl(const std::string& args) {
  // Only an exit code of 0 counts as success; a command that could not be run also yields false.
  const Result<ChildExit> exit = RunQuietShellCommand("systemctl " + args);
  return exit.ok() && exit->exit_code == 0;
}

// Stops (without waiting) and removes an installed service. Failures are written to `errors`.
bool Uninstall(const RegistrationTarget& t) {
  // No installed unit means nothing to remove, and that counts as success.
  if (!UnitExists(t)) return true;
  if (t.manage_systemd) {
    // --no-block keeps registration from waiting for the service to stop; the results of these
    // calls are ignored.
    Systemctl(std::string("stop --no-block ") + kUnitName);
    Systemctl(std::string("disable ") + kUnitName);
  }
  std::error_code ec;
  // A false return, for example when the file vanished meanwhile, is treated as a failure just
  // like an error code.
  if (!std::filesystem::remove(UnitPath(t), ec) || ec) {
    *t.errors << "Service could not be deleted\n";
    return false;
  }
  if (t.manage_systemd) Systemctl("daemon-reload");
  return true;
}

bool Install(const RegistrationTarget& t) {
  // An existing unit file is left exactly as it is.
  if (UnitExists(t)) return true;
  std::error_code ec;
  // An error from create_directories is ignored; the writability check below decides whether to go
  // on.
  std::filesystem::create_directories(t.unit_folder, ec);
  if (access(t.unit_folder.c_str(), W_OK) != 0) {
    *t.errors << "Couldn't open service manager\n";
    return false;
  }
  // The text is written to a temporary file and then renamed, so the unit path never holds partial
  // text.
  const std::string tmp = UnitPath(t) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    // The registry root goes into the unit only when ORVEX_REGISTRY_DIR is set, so the service
    // then reads the same registry; otherwise the unit has no Environment line.
    out << UnitFileText(t.executable, std::getenv("ORVEX_REGISTRY_DIR") != nullptr
                                          ? t.registry->root()
                                          : std::string());
    // Flushing before the state check makes a failed write show up as a bad stream.
    out.flush();
    if (!out) {
      *t.errors << "Couldn't create service\n";
      return false;
    }
  }
  // If the rename fails, the temporary file is removed so it is not left behind.
  if (std::rename(tmp.c_str(), UnitPath(t).c_str()) != 0) {
    std::filesystem::remove(tmp, ec);
    *t.errors << "Couldn't create service\n";
    return false;
  }
  if (t.manage_systemd) {
    // The reload lets systemd see the new unit before it is enabled.
    Systemctl("daemon-reload");
    Systemctl(std::string("enable ") + kUnitName);
  }
  return true;
}

// Installs the PAM configuration of job logons when the folder has none; one that exists (the
// administrator's, perhaps edited) is kept. The file is written under a temporary name and then
// linked into place, which never replaces a file made meanwhile. A failure is reported but does
// not fail the registration: without the file PAM applies its "other" rules to job logons.
void InstallPamConfiguration(const RegistrationTarget& t) {
  const std::string path = t.pam_folder + "/orvex";
  struct stat st {};
  // lstat also counts a dangling symlink as existing, so it is kept as well.
  if (lstat(path.c_str(), &st) == 0) return;
  const std::string tmp = path + ".tmp";
  Status status = [&] {
    Result<UniqueFd> file = OpenFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file.ok()) return file.status();
    Status s = WriteAll(file->get(), DefaultPamConfiguration());
    if (s.ok()) s = SyncFile(file->get());
    if (s.ok()) s = file->Close();
    // Linking fails with EEXIST if the file appeared meanwhile; that case is not reported below.
    if (s.ok()) s = LinkFile(tmp, path);
    return s;
  }();
  ::unlink(tmp.c_str());
  if (!status.ok() && status.sys_errno() != EEXIST) {
    *t.errors << "Couldn't install the PAM configuration " << path << ": " << status.message()
              << "\n";
  }
}

bool WriteEventSource(const RegistrationTarget& t) {
  // Both values must be written; the second is not attempted if the first fails.
  return t.registry->SetValue(kEventSourceKey, "EventMessageFile", RegValue::Sz(t.executable))
             .ok() &&
         t.registry->SetValue(kEventSourceKey, "TypesSupported", RegValue::Dword(7)).ok();
}

}  // namespace

RegistrationTarget DefaultRegistrationTarget(Registry* registry, std::ostream* errors) {
  // Aggregate order: registry, executable, unit folder, manage_systemd, error stream, PAM folder.
  RegistrationTarget t{registry, "", "/etc/systemd/system", false, errors, "/etc/pam.d"};
  std::error_code ec;
  // A failed read of the link is ignored and leaves the executable empty.
  t.executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // A custom unit folder leaves manage_systemd false, so systemctl is never run for it.
  if (const char* dir = std::getenv("ORVEX_UNIT_DIR"); dir && *dir) {
    t.unit_folder = dir;
  } else {
    struct stat st {};
    t.manage_systemd = stat("/run/systemd/system", &st) == 0;  // systemd is the running init
  }
  if (const char* dir = std::getenv("ORVEX_PAM_DIR"); dir && *dir) t.pam_folder = dir;
  return t;
}

std::string UnitFileText(const std::string& executable, const std::string& registry_root) {
  std::string text =
      "[Unit]\n"
      "Description=Orvex job scheduler\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" +
      executable +
      "\n"
      "StateDirectory=orvex\n"
      "RuntimeDirectory=orvex\n"
      // A stop or restart of the service ends the daemon only: jobs it started keep running.
      "KillMode=process\n";
  // Added only for a non-empty root.
  if (!registry_root.empty()) text += "Environment=ORVEX_REGISTRY_DIR=" + registry_root + "\n";
  text +=
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

HRESULT Register(const RegistrationTarget& t, RegistrationKind kind) {
  // Existing settings are read first, so that writing them back keeps them.
  const Configuration config = ReadConfiguration(*t.registry, ConfigurationReports::kQuiet);
  // The result is ignored; a unit that could not be removed is left for Install to find.
  Uninstall(t);

  if (!t.registry->SetValue(kAppIdKey, "", RegValue::Sz(kServiceName)).ok() ||
      !t.registry->SetValue(kAppIdExeKey, "AppID", RegValue::Sz(kAppId)).ok()) {
    *t.errors << "Failed to update registry with proper CLSIDs.\n";
    return E_FAIL;
  }
  const auto exists = t.registry->KeyExists(kAppIdKey);
  if (!exists.ok() || !*exists) {
    *t.errors << "Couldn't open Service CLSID Registry key\n";
    return E_FAIL;
  }
  // Removed for both kinds: a proxy registration ends without LocalService, and the service kind
  // adds it back just below.
  if (!t.registry->DeleteValue(kAppIdKey, "LocalService").ok()) {
    *t.errors << "Couldn't open Service CLSID Registry key\n";
    return E_FAIL;
  }

  if (kind == RegistrationKind::kService) {
    if (!t.registry->SetValue(kAppIdKey, "LocalService", RegValue::Sz(kServiceName)).ok() ||
        !t.registry->SetValue(kAppIdKey, "ServiceParameters", RegValue::Sz("-Service")).ok()) {
      *t.errors << "Failed to update registry with proper CLSIDs.\n";
      return E_FAIL;
    }
    if (!Install(t)) {
      *t.errors << "Unable to install service\n";
      // E_ABORT, unlike the other failures here, marks a unit that could not be installed.
      return E_ABORT;
    }
    if (const Status s = WriteConfiguration(*t.registry, config); !s.ok()) {
      *t.errors << s.message() << "\n";
      return E_FAIL;
    }
    if (!WriteEventSource(t)) {
      *t.errors << "Failed to update registry with proper CLSIDs.\n";
      return E_FAIL;
    }
    // A PAM failure is written to the error stream but does not change the result.
    InstallPamConfiguration(t);
  }
  // Runs for both kinds, and for the service kind only after all service steps have succeeded.
  if (const Status s = RegisterClasses(*t.registry, OrvexTypeLibrary(), t.executable); !s.ok()) {
    *t.errors << "Failed to update registry with proper CLSIDs.\n" << s.message() << "\n";
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Unregister(const RegistrationTarget& t) {
  HRESULT result = S_OK;
  // Failures are remembered, but the remaining removals still run.
  for (const char* key : {kAppIdKey, kAppIdExeKey}) {
    if (const Status s = t.registry->DeleteKey(key); !s.ok()) {
      *t.errors << s.message() << "\n";
      result = E_FAIL;
    }
  }
  if (const Status s = UnregisterClasses(*t.registry, OrvexTypeLibrary()); !s.ok()) {
    *t.errors << s.message() << "\n";
    result = E_FAIL;
  }
  if (!Uninstall(t)) result = E_FAIL;
  return result;
}

bool LocalServiceRegistered(const Registry& registry) {
  const auto value = registry.GetValue(kAppIdKey, "LocalService");
  // A value of any type counts; a read error counts as not registered.
  return value.ok() && value->has_value();
}

bool StartedByServiceManager() {
  for (const char* name : {"NOTIFY_SOCKET", "INVOCATION_ID"}) {
    if (const char* v = std::getenv(name); v && *v) return true;
  }
  // Only the exact value "1" enables service mode without systemd's variables.
  const char* fg = std::getenv("ORVEX_FOREGROUND");
  return fg != nullptr && std::string(fg) == "1";
}

}  // namespace orvex
