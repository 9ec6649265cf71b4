#include "daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int stderr_fd) {
  std::vector<std::string> envs = ChildEnvironment(env);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (stderr_fd >= 0) dup2(stderr_fd, 2);
    // The test runner may block signals; the child starts with a clean mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string BuildDir() {
  const char* dir = std::getenv("ORVEX_TEST_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : pid_(Spawn(program, args, env, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Signal(int signo) const {
  if (pid_ > 0 && !reaped_) kill(pid_, signo);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = WaitFor(
      [&] {
        if (reaped_) return true;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) reaped_ = true;
        return reaped_;
      },
      timeout);
  if (!ended || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* errors) {
  int fds[2] = {-1, -1};
  if (errors != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(program, args, env, fds[1]);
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
