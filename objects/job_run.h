// What a job holds while it runs: its process, its logon session and its capture file, and the
// times of its process. Filled by Run, released by the close-out of the run.
#pragma once

#include <memory>
#include <string>

#include "platform/logon.h"
#include "platform/ole_date.h"
#include "platform/process_launcher.h"
#include "platform/unique_fd.h"

namespace orvex {

struct JobRun {
  std::shared_ptr<LaunchedProcess> process;
  std::unique_ptr<LogonSession> session;
  UniqueFd capture;  // open while the process may write to it
};

// The times of a job's last process: start and end (local dates), and the processor time it
// used in user and kernel mode (in days, as date spans).
struct ProcessTimes {
  OleDate created = OleDate::Invalid();
  OleDate exited = OleDate::Invalid();
  double user_days = 0;
  double kernel_days = 0;
};

}  // namespace orvex
