/*
 * Implements the child-process launcher of the scenario tests and the helpers that lay out a
 * daemon's folders. Every spawn goes through ProgramOptions, which makes the program its own first
 * argument and builds the environment with ChildEnvironment. ChildProcess wraps
 * orvex::ChildProcess. When any setup step or the spawn fails, it keeps an invalid process, and
 * its methods then answer as for a child that never started or exited with 127. RunProgram is the
 * one-shot form that blocks until the program ends.
 */
#include "daemon_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "platform/file.h"
#include "platform/registry.h"
#include "service/configuration.h"

// The process's own environment, walked by ChildEnvironment; POSIX defines it but leaves its
// declaration to the program.
extern char** environ;

namespace orvex::testing {
namespace {

// Variables that would mark the child as started by the service manager.
constexpr const char* kScrubbed[] = {"NOTIFY_SOCKET", "INVOCATION_ID", "ORVEX_FOREGROUND",
                                     "ORVEX_TIME_SCALE"};

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The name runs up to the first '='; an entry without '=' is compared whole.
    const std::string name = entry.substr(0, entry.find('='));
    // A name the caller sets is dropped here and added back below with the caller's value, so no
    // name appears twice. Example: with PATH and NOTIFY_SOCKET inherited and env {PATH: /x}, the
    // result holds only PATH=/x.
    bool drop = env.count(name) != 0;
    for (const char* s : kScrubbed) drop = drop || name == s;
    if (!drop) out.push_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// `path` emptied or created for a child's output; an invalid descriptor when that fails.
UniqueFd OpenOutput(const std::string& path) {
  // O_TRUNC empties an existing file. A failure gives an invalid descriptor, which the constructor
  // treats as not runnable.
  Result<UniqueFd> fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return fd.ok() ? std::move(*fd) : UniqueFd();
}

SpawnOptions ProgramOptions(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
  SpawnOptions options;
  options.program = program;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.environment = ChildEnvironment(env);
  return options;
}

}  // namespace

std::string BuildDir() {
  // An empty value counts as unset.
  if (const char* dir = std::getenv("ORVEX_TEST_BIN_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two parent steps go from the running binary's folder to the one above it. If the link cannot
  // be read, the current folder is used.
  return ec ? "." : self.parent_path().parent_path().string();
}

Status PrepareDaemonFolders(const std::string& dir) {
  std::error_code ec;
  for (const char* sub : {"/data", "/temp"}) {
    // create_directories does not fail on folders that already exist, so a prepared dir can be
    // prepared again.
    std::filesystem::create_directories(dir + sub, ec);
    if (ec) return Status::Error("cannot create " + dir + sub + ": " + ec.message());
  }
  Registry registry(dir + "/registry");
  if (Status s = registry.SetValue(kServiceKey, "ObjectStore", RegValue::Sz(dir + "/data"));
      !s.ok()) {
    return s;
  }
  // TemporaryStore is written only after ObjectStore succeeded; the first failure is returned.
  return registry.SetValue(kServiceKey, "TemporaryStore", RegValue::Sz(dir + "/temp"));
}

std::map<std::string, std::string> DaemonEnv(const std::string& dir) {
  return {{"ORVEX_REGISTRY_DIR", dir + "/registry"},
          {"ORVEX_EVENTLOG_FILE", dir + "/events.log"},
          {"ORVEX_UNIT_DIR", dir + "/units"},
          {"ORVEX_PAM_DIR", dir},
          {"ORVEX_SOCKET", dir + "/OrvexSvc.sock"}};
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const ChildOptions& options) {
  SpawnOptions spawn = ProgramOptions(program, args, env);
  // Collects every setup failure; once false, Spawn is never called and process_ stays invalid.
  bool runnable = true;
  if (!options.user.empty()) {
    Result<AccountSwitch> account = AccountSwitchFor(options.user);
    runnable = account.ok();
    if (runnable) spawn.account = std::move(*account);
  }
  if (options.input_pipe) spawn.stdio[0] = StdioAction::Pipe();
  spawn.working_directory = options.working_directory;
  if (options.own_group) spawn.group = ProcessGroup::kNewGroup;
  UniqueFd out;
  UniqueFd err;
  for (auto [path, fd, stream] :
       {std::tuple{&options.stdout_file, &out, 1}, std::tuple{&options.stderr_file, &err, 2}}) {
    if (path->empty()) continue;
    // One descriptor for both streams keeps their order in the file.
    const bool shared = stream == 2 && *path == options.stdout_file;
    // Opening the same file twice would give each stream its own offset, so their writes would
    // overwrite each other.
    if (!shared) *fd = OpenOutput(*path);
    runnable = runnable && (shared ? out : *fd).valid();
    spawn.stdio[stream] = StdioAction::Fd((shared ? out : *fd).get());
  }
  // out and err close when the constructor returns, after Spawn has run.
  Result<orvex::ChildProcess> child =
      runnable ? Spawn(spawn) : Result<orvex::ChildProcess>(Status::Error("not runnable"));
  if (!child.ok()) return;  // behaves as a child that exited with 127
  process_ = std::move(*child);
  // Keeps the standard-input pipe, if one was asked for, for WriteInput and CloseInput.
  input_ = process_.TakePipe(StdStream::kIn);
}

ChildProcess::~ChildProcess() {
  // Closing the input first lets a child that reads standard input see end of file.
  CloseInput();
  // process_ kills and reaps the child if it still runs.
}

Status ChildProcess::Signal(int signo) {
  if (!process_.valid()) return Status::Error("the child process never started");
  return process_.Signal(signo);
}

Status ChildProcess::SignalGroup(int signo) {
  if (!process_.valid()) return Status::Error("the child process never started");
  return process_.SignalGroup(signo);
}

// An invalid process counts as ended; otherwise a non-empty TryReap result means the child has
// exited and been reaped.
bool ChildProcess::Ended() { return !process_.valid() || process_.TryReap().has_value(); }

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (!process_.valid()) return 127;
  const std::optional<ChildExit> exit = process_.Wait(timeout);
  // Death by a signal is reported as nullopt, the same as a timeout.
  if (!exit || exit->signal) return std::nullopt;
  return exit->exit_code;
}

bool ChildProcess::WriteInput(std::string_view text) {
  // Loops because a write may take only part of the text; any write error ends with false.
  while (!text.empty()) {
    if (!input_.valid()) return false;
    const Result<size_t> n = WriteNoSigpipe(input_.get(), text);
    if (!n.ok()) return false;
    text.remove_prefix(*n);
  }
  return true;
}

void ChildProcess::CloseInput() { input_ = UniqueFd(); }

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* errors) {
  SpawnOptions options = ProgramOptions(program, args, env);
  // Standard error is piped only when errors is given, so the read below never writes through a
  // null pointer.
  if (errors != nullptr) options.stdio[2] = StdioAction::Pipe();
  Result<orvex::ChildProcess> child = Spawn(options);
  if (!child.ok()) return -1;
  // Reads standard error to end of file before waiting. Otherwise a child that fills the pipe
  // would block and never exit.
  if (UniqueFd err = child->TakePipe(StdStream::kErr); err.valid()) {
    char buf[4096];
    ssize_t n;
    while ((n = read(err.get(), buf, sizeof buf)) > 0) errors->append(buf, static_cast<size_t>(n));
  }
  // A negative timeout waits without limit.
  const std::optional<ChildExit> exit = child->Wait(std::chrono::milliseconds(-1));
  if (!exit || exit->signal) return -1;
  return exit->exit_code;
}

}  // namespace orvex::testing
