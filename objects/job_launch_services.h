// What a job's run needs of the service: the process launcher and its reaper, the logon, where
// commands are looked up, the folder of capture files, the count of logged-on users and what
// active scripts run with. The service host makes one set; 'Proxy' mode has none, and then no
// job can run.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "exec/launch_command.h"
#include "platform/logon.h"
#include "platform/process_launcher.h"

namespace orvex {

struct JobLaunchServices {
  ProcessLauncher& launcher;
  Logon& logon;
  LaunchContext launch_context;
  std::string capture_folder;  // TemporaryStore; ends in "/"
  // Users logged on to this computer (SkipIfUsersLoggedOn).
  std::function<int()> logged_on_users;
  // Active scripts: the socket through which a script's ActiveXObject reaches this server
  // (empty: the script host's own default), how long one script may run, and the service's
  // stop, which ends the scripts that run.
  std::string server_socket = {};
  std::chrono::milliseconds script_time_limit = std::chrono::minutes(60);
  std::stop_token stop = {};
};

}  // namespace orvex
