// What running a script costs the service: an empty JScript and an empty Perl script through
// RunScriptInChild (start the host, read the request, start the engine, write the outcome, reap),
// next to a bare fork+exec of /bin/true through Spawn, in the same run. Prints the median, p90
// and mean wall time of each over a number of runs.
//
//   orvex_script_runner_bench [runs]   (default 50; finds orvex-script-host in the build folder
//                                      above this program unless ORVEX_SCRIPT_HOST names it)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "exec/script_runner.h"

namespace orvex {
namespace {

using SteadyClock = std::chrono::steady_clock;

void Measure(const char* name, int runs, const std::function<bool()>& once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = SteadyClock::now();
    if (!once()) {
      std::printf("%-28s failed\n", name);
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::printf("%-28s median %7.2f ms   p90 %7.2f ms   mean %7.2f ms\n", name, ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], mean);
}

bool EmptyScript(int16_t engine) {
  ScriptRun run;
  run.engine = engine;
  return RunScriptInChild(run).kind == ScriptOutcome::Kind::kSucceeded;
}

bool TrueProgram() {
  SpawnOptions options;
  options.program = "/bin/true";
  options.group = ProcessGroup::kNewSession;
  for (StdioAction& action : options.stdio) action = StdioAction::DevNull();
  Result<ChildProcess> child = Spawn(options);
  return child.ok() && child->Wait(std::chrono::milliseconds(-1)).has_value();
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (std::getenv("ORVEX_SCRIPT_HOST") == nullptr) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv("ORVEX_SCRIPT_HOST", (self.parent_path().parent_path() / "orvex-script-host").c_str(),
             1);
  }
  std::printf("%d runs each; engines built: mask %u\n", runs, orvex::BuiltScriptEngines());
  orvex::Measure("fork+exec /bin/true", runs, orvex::TrueProgram);
  if (orvex::BuiltScriptEngines() & orvex::kScriptEngineJScript) {
    orvex::Measure("empty JScript", runs,
                   [] { return orvex::EmptyScript(orvex::kScriptEngineJScript); });
  }
  if (orvex::BuiltScriptEngines() & orvex::kScriptEnginePerlScript) {
    orvex::Measure("empty PerlScript", runs,
                   [] { return orvex::EmptyScript(orvex::kScriptEnginePerlScript); });
  }
  orvex::Measure("VBScript (not installed)", runs,
                 [] { return !orvex::EmptyScript(orvex::kScriptEngineVbScript); });
  return 0;
}
