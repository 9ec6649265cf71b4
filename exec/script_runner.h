// Running a job's active script in a child process: the service's side of orvex-script-host.
//
// RunScriptInChild starts the host as the script's account, in a session and process group of
// its own, with the request (exec/script_protocol.h) on its standard input, the run's output
// file (or /dev/null) as standard output and error, and the outcome pipe as descriptor 3; then
// waits until the host ends, the time limit passes or a stop is requested. A time limit or a
// stop ends the host's whole group: SIGTERM, then SIGKILL after a short grace. When the host
// has ended, whatever is left of its group (processes the script started and did not wait for)
// is killed too, so nothing a script starts outlives it. The host's crash, a missing host
// program, or an outcome that is missing, over-long or malformed gives kHostFailed with the
// reason; the caller never sees more of the child than ScriptOutcome.
//
// Thread-safe: each call has its own child. The caller's SIGCHLD must not be ignored (the
// child is reaped by its pid, which leaves other children alone).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "exec/script_protocol.h"
#include "platform/process.h"

namespace orvex {

struct ScriptRun {
  int16_t engine = 0;  // kScriptEngine...
  std::string script;
  // Who runs it: the account switch of the job's logon session (nullopt: this process's own
  // account), the environment ("NAME=value" entries; nullopt: this process's) and the folder
  // (empty: this process's), as a job's process gets them.
  std::optional<AccountSwitch> account;
  std::optional<std::vector<std::string>> environment;
  std::string working_directory;
  // The run's capture file (standard output and error of the script), or -1 for /dev/null.
  // The caller keeps owning it.
  int output_fd = -1;
  // The server socket that the script's ActiveXObject connects to; empty: the host's own rule
  // (ORVEX_SOCKET in its environment, else the default path of its account).
  std::string server_socket;
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
};

// How long a host that a time limit or stop asked to end (SIGTERM) has before SIGKILL.
inline constexpr std::chrono::milliseconds kScriptEndGrace{2000};

// Runs the script and waits for its outcome. A stop requested through `stop` (from any thread)
// ends the run like the time limit, with kStopped.
ScriptOutcome RunScriptInChild(const ScriptRun& run, std::stop_token stop = {});

// The engines this build's host has, as the bits of their codes: what
// GetSupportedScriptEngines answers.
uint16_t BuiltScriptEngines();

// The host program: ORVEX_SCRIPT_HOST when set, else orvex-script-host in the folder of this
// process's executable (the service's programs are installed together).
std::string ScriptHostPath();

}  // namespace orvex
