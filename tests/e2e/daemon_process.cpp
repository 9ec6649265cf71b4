#include "daemon_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/registry.h"
#include "service/configuration.h"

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
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = env.count(name) != 0;
    for (const char* s : kScrubbed) drop = drop || name == s;
    if (!drop) out.push_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// An account's IDs, looked up before the fork: between fork and exec the child may only make
// system calls.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

std::optional<Identity> IdentityOf(const std::string& user) {
  const passwd* account = getpwnam(user.c_str());
  if (account == nullptr) return std::nullopt;
  Identity identity{account->pw_uid, account->pw_gid, {}};
  int count = 32;
  identity.groups.resize(static_cast<size_t>(count));
  while (getgrouplist(user.c_str(), identity.gid, identity.groups.data(), &count) < 0) {
    identity.groups.resize(static_cast<size_t>(count));
  }
  identity.groups.resize(static_cast<size_t>(count));
  return identity;
}

// The descriptors that become the child's standard input, output and error (-1: inherited).
struct StandardFds {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child; with `runnable` false it exits with 127 at once.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const StandardFds& fds,
            const std::optional<Identity>& identity, bool runnable) {
  std::vector<std::string> envs = ChildEnvironment(env);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!runnable) _exit(127);
    if (fds.in >= 0) dup2(fds.in, 0);
    if (fds.out >= 0) dup2(fds.out, 1);
    if (fds.err >= 0) dup2(fds.err, 2);
    if (identity && (setgroups(identity->groups.size(), identity->groups.data()) != 0 ||
                     setgid(identity->gid) != 0 || setuid(identity->uid) != 0)) {
      _exit(127);
    }
    // The test runner may block signals; the child starts with a clean mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int OpenOutput(const std::string& path) {
  if (path.empty()) return -1;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

std::string BuildDir() {
  const char* dir = std::getenv("ORVEX_TEST_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

Status PrepareDaemonFolders(const std::string& dir) {
  std::error_code ec;
  for (const char* sub : {"/data", "/temp"}) {
    std::filesystem::create_directories(dir + sub, ec);
    if (ec) return Status::Error("cannot create " + dir + sub + ": " + ec.message());
  }
  Registry registry(dir + "/registry");
  if (Status s = registry.SetValue(kServiceKey, "ObjectStore", RegValue::Sz(dir + "/data"));
      !s.ok()) {
    return s;
  }
  return registry.SetValue(kServiceKey, "TemporaryStore", RegValue::Sz(dir + "/temp"));
}

std::map<std::string, std::string> DaemonEnv(const std::string& dir) {
  return {{"ORVEX_REGISTRY_DIR", dir + "/registry"},
          {"ORVEX_EVENTLOG_FILE", dir + "/events.log"},
          {"ORVEX_UNIT_DIR", dir + "/units"},
          {"ORVEX_SOCKET", dir + "/OrvexSvc.sock"}};
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const ChildOptions& options) {
  std::optional<Identity> identity;
  bool runnable = true;
  if (!options.user.empty()) {
    identity = IdentityOf(options.user);
    runnable = identity.has_value();
  }
  StandardFds fds;
  int input[2] = {-1, -1};
  // A socket rather than a pipe, so that writing after the child has gone fails instead of
  // raising SIGPIPE in the test.
  if (options.input_pipe && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0) {
    fds.in = input[0];
    input_fd_ = input[1];
  }
  fds.out = OpenOutput(options.stdout_file);
  fds.err = OpenOutput(options.stderr_file);
  runnable = runnable && (options.stdout_file.empty() || fds.out >= 0) &&
             (options.stderr_file.empty() || fds.err >= 0) &&
             (!options.input_pipe || input_fd_ >= 0);
  pid_ = Spawn(program, args, env, fds, identity, runnable);
  for (int fd : {fds.in, fds.out, fds.err}) {
    if (fd >= 0) close(fd);
  }
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Signal(int signo) const {
  if (pid_ > 0 && !reaped_) kill(pid_, signo);
}

bool ChildProcess::Ended() {
  if (!reaped_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!WaitFor([&] { return Ended(); }, timeout) || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

bool ChildProcess::WriteInput(std::string_view text) {
  while (!text.empty()) {
    if (input_fd_ < 0) return false;
    const ssize_t n = send(input_fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (input_fd_ >= 0) close(input_fd_);
  input_fd_ = -1;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* errors) {
  int fds[2] = {-1, -1};
  if (errors != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(program, args, env, StandardFds{.err = fds[1]}, std::nullopt, true);
  if (fds[1] >= 0) close(fds[1]);
  if (fds[0] >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) errors->append(buf, static_cast<size_t>(n));
    close(fds[0]);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace orvex::testing
