// Runs a program of the build as a child process with an environment of the test's choosing,
// for scenario tests that drive the real daemon, and lays out the daemon's own folders.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/status.h"
#include "platform/unique_fd.h"
#include "test_support.h"

namespace orvex::testing {

// The folder of the built programs: ORVEX_TEST_BIN_DIR, which the build sets for every test, else
// the folder above this program's own (where a benchmark, built in bench/, finds them).
std::string BuildDir();

// Prepares the folders of a daemon under `dir`: creates data/ and temp/ and names them in the
// registry under dir/registry as the service's ObjectStore and TemporaryStore.
Status PrepareDaemonFolders(const std::string& dir);
// The environment that points OrvexSvc, orvex-reg and orvexctl at those folders: the registry,
// the event-log file dir/events.log, the unit folder dir/units, the PAM folder dir and the socket
// dir/OrvexSvc.sock.
std::map<std::string, std::string> DaemonEnv(const std::string& dir);

// How a child starts, besides its program, arguments and environment.
struct ChildOptions {
  // The account to run as: the child takes the account's groups, group and user before exec
  // (needs root). Empty: this process's account.
  std::string user;
  // Files that receive standard output and standard error (created or emptied). Empty: this
  // process's. The same file for both receives them in the order written, as a terminal shows
  // them.
  std::string stdout_file;
  std::string stderr_file;
  // Standard input comes from ChildProcess::WriteInput; otherwise it is this process's.
  bool input_pipe = false;
  // The folder the child starts in. Empty: this process's.
  std::string working_directory;
  // The child leads a process group of its own, which SignalGroup reaches as a terminal's
  // Ctrl-C would.
  bool own_group = false;
};

class ChildProcess {
 public:
  // Starts `program` with `args`; the environment is this process's, minus the variables that
  // would make the child think the service manager started it, plus `env`. A child that cannot
  // be started (unknown user, unusable file) behaves as one that exited with 127.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const ChildOptions& options = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return process_.pid(); }
  // Fails when the child never started or has already ended (and been reaped).
  Status Signal(int signo);
  // The same for the child's whole process group (ChildOptions::own_group).
  Status SignalGroup(int signo);
  // The exit status once the child has ended within `timeout`; nullopt if it still runs (or
  // ended by a signal).
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // True once the child has ended (reaps it); does not wait.
  bool Ended();

  // Writes to the child's standard input (ChildOptions::input_pipe); false when the child no
  // longer reads it.
  bool WriteInput(std::string_view text);
  // Closes the child's standard input, which then reads end of file.
  void CloseInput();

 private:
  orvex::ChildProcess process_;  // invalid when the child could not be started
  UniqueFd input_;
};

// Runs a program to its end and returns its exit status (-1 when it could not run or was
// killed); standard error is collected into *errors when given.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* errors = nullptr);

}  // namespace orvex::testing
