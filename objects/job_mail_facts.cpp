// What an alert's mail tells of a job, taken under the job's lock in one go.
#include <sys/stat.h>

#include "exec/capture_file.h"
#include "objects/job.h"

namespace orvex {

JobMailFacts Job::MailFacts() const {
  JobMailFacts facts;
  facts.name = name();
  facts.home = home();
  facts.comment = comment();
  facts.exit_code = exit_code_.load();
  const JobLaunchServices* services = runtime().job_launch();
  MutexLock guard(lock());
  facts.created = process_times_.created;
  facts.exited = process_times_.exited;
  facts.retries_done = retries_done_;
  facts.application_name = record_.application_name;
  facts.application_parameters = record_.application_parameters;
  facts.working_directory = record_.working_directory;
  facts.creator = record_.creator;
  facts.account = record_.account;
  facts.key_strokes = record_.key_strokes;
  facts.environment_block = record_.environment_block;
  facts.priority = record_.priority;
  facts.max_runtime = record_.max_runtime;
  facts.retry_count = record_.retry_count;
  facts.script = record_.script;
  // The last run's capture file is named after the run's date; it is there only when that run
  // captured its output (and the purge has not removed it yet).
  if (services != nullptr && run_date_.valid()) {
    std::string path = CaptureFilePath(services->capture_folder, run_date_, id());
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      facts.capture_file = std::move(path);
  }
  return facts;
}

}  // namespace orvex
