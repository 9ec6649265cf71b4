/*
 * Makes and removes local users and one group by running the shadow tools as shell commands, each
 * name starting with a per-process prefix. The destructor deletes the users that MakeUser recorded
 * and then the group. SetPassword feeds chpasswd one line through a pipe.
 */
#include "temporary_accounts.h"

#include <unistd.h>

#include "platform/process.h"

namespace orvex::testing {
namespace {

// True only when the command ran and exited with 0; a launch failure and a nonzero exit look the
// same to callers.
bool Run(const std::string& command) {
  const Result<ChildExit> exit = RunQuietShellCommand(command);
  return exit.ok() && exit->exit_code == 0;
}

}  // namespace

// The process ID modulo 100000 keeps at most five digits; for example, ID 1234567 gives
// "orvx34567".
TemporaryAccounts::TemporaryAccounts() : prefix_("orvx" + std::to_string(getpid() % 100000)) {}

TemporaryAccounts::~TemporaryAccounts() {
  // Failures are ignored here, so a destructor never stops on an account that is already gone.
  for (const std::string& user : users_) Run("userdel " + user);
  if (!group_.empty()) Run("groupdel " + group_);
}

std::string TemporaryAccounts::MakeGroup() {
  group_ = prefix_ + "g";
  // group_ is set even when groupadd fails, so the destructor still tries groupdel for that name.
  return Run("groupadd " + group_) ? group_ : "";
}

std::string TemporaryAccounts::MakeUser(const std::string& suffix, const std::string& options) {
  const std::string user = prefix_ + suffix;
  // Only users that useradd created are recorded, so the destructor deletes no name that this
  // object did not make.
  if (!Run("useradd -M -N -s /usr/sbin/nologin " + options + " " + user)) return "";
  users_.push_back(user);
  return user;
}

bool TemporaryAccounts::SetPassword(const std::string& user, const std::string& password) {
  SpawnOptions options;
  options.program = "/usr/sbin/chpasswd";
  options.stdio[0] = StdioAction::Pipe();
  options.stdio[1] = StdioAction::DevNull();
  options.stdio[2] = StdioAction::DevNull();
  Result<ChildProcess> child = Spawn(options);
  if (!child.ok()) return false;
  UniqueFd input = child->TakePipe(StdStream::kIn);
  const std::string line = user + ":" + password + "\n";
  const Result<size_t> written = WriteNoSigpipe(input.get(), line);
  // Closing the pipe ends chpasswd's input; without it the wait below could block while chpasswd
  // waits for more lines.
  const Status closed = input.Close();  // the end of chpasswd's input
  const std::optional<ChildExit> exit = child->Wait(std::chrono::milliseconds(-1));
  // Success needs the whole line written, the pipe closed, the child waited for and an exit code
  // of 0.
  return written.ok() && *written == line.size() && closed.ok() && exit && exit->exit_code == 0;
}

}  // namespace orvex::testing
