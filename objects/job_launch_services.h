// What a job's run needs of the service: the process launcher and its reaper, the logon, where
// commands are looked up, the folder of capture files and the count of logged-on users. The
// service host makes one set; 'Proxy' mode has none, and then no job can run.
#pragma once

#include <functional>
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
};

}  // namespace orvex
