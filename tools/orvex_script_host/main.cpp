// orvex-script-host: runs one script of a job with an active script engine, outside the service.
//
//   orvex-script-host [--server-socket PATH]  <request  3>outcome
//
// The service starts it as the job's account (exec/script_runner.h) with the request
// (exec/script_protocol.h: engine and script) on standard input, the run's capture file or
// /dev/null as standard output and error, and the outcome pipe as descriptor 3. The script's
// ActiveXObject reaches the server at PATH (else ORVEX_SOCKET, else the default socket).
//
// The outcome is written once, by this process only: a script that forks leaves children that
// share descriptor 3 but never write it, and descriptor 3 is close-on-exec, so no program the
// script starts inherits it. A request that cannot be read ends the host with status 2 and no
// outcome, which the service reports as a failure of the host.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "exec/script_protocol.h"
#include "script_engines.h"
#include "tools/orvex_script_host/engines.h"
#include "tools/orvex_script_host/script_automation.h"

namespace {

using orvex::ScriptOutcome;

constexpr int kOutcomeFd = 3;

// Reads standard input up to one byte past the largest request, so that a longer one is seen.
bool ReadRequest(std::string& bytes) {
  bytes.resize(orvex::kMaxScriptRequestBytes + 1);
  size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n = ::read(STDIN_FILENO, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

ScriptOutcome EngineMissing(const char* name) {
  ScriptOutcome outcome;
  outcome.kind = ScriptOutcome::Kind::kEngineMissing;
  outcome.description = std::string("The ") + name + " engine is not installed";
  return outcome;
}

ScriptOutcome Run(const orvex::ScriptRequest& request,
                  orvex::script_host::ScriptAutomation& automation) {
  switch (request.engine) {
    case orvex::kScriptEngineJScript:
#if ORVEX_HAVE_JSCRIPT
      return orvex::script_host::RunJScript(request.script, automation);
#else
      return EngineMissing("JScript");
#endif
    case orvex::kScriptEnginePerlScript:
#if ORVEX_HAVE_PERLSCRIPT
      return orvex::script_host::RunPerlScript(request.script, automation);
#else
      return EngineMissing("PerlScript");
#endif
    case orvex::kScriptEngineVbScript:
      return EngineMissing("VBScript");
    default:
      return EngineMissing(("script engine " + std::to_string(request.engine)).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  if (argc == 3 && std::strcmp(argv[1], "--server-socket") == 0) {
    socket_path = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr,
                 "usage: orvex-script-host [--server-socket PATH] <request 3>outcome\n"
                 "Runs the script of the request on standard input and writes its outcome to "
                 "descriptor 3.\n");
    return 2;
  }
  const int flags = ::fcntl(kOutcomeFd, F_GETFD);
  if (flags < 0) {
    std::fprintf(stderr, "orvex-script-host: descriptor 3 (the outcome) is not open\n");
    return 2;
  }
  ::fcntl(kOutcomeFd, F_SETFD, flags | FD_CLOEXEC);
  const pid_t host_pid = ::getpid();

  std::string bytes;
  if (!ReadRequest(bytes)) {
    std::fprintf(stderr, "orvex-script-host: cannot read the request: %s\n", std::strerror(errno));
    return 2;
  }
  auto request = orvex::DecodeScriptRequest(bytes);
  if (!request.ok()) {
    std::fprintf(stderr, "orvex-script-host: %s\n", request.status().message().c_str());
    return 2;
  }
  bytes = std::string();

  // Each line a script prints reaches the capture file at once, also when a time limit ends it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ScriptOutcome outcome;
  {
    orvex::script_host::ScriptAutomation automation(socket_path);
    outcome = Run(*request, automation);
    // A forked copy of the script's process ends here, without touching the connection,
    // whose threads it does not have.
    if (::getpid() != host_pid) {
      std::fflush(stdout);
      ::_exit(0);
    }
  }
  std::fflush(stdout);
  auto encoded = orvex::EncodeScriptOutcome(outcome);
  if (!encoded.ok() || !WriteAll(kOutcomeFd, *encoded)) {
    std::fprintf(stderr, "orvex-script-host: cannot write the outcome\n");
    return 2;
  }
  return 0;
}
