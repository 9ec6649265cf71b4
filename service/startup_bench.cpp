// Start-up of the real daemon on a large store: the time from starting OrvexSvc until a client
// counts every stored object (calls wait for the start-up load, so the first answer comes once
// it is done), next to a plain read of the same file. Runs the daemon several times on each of
// two stores of the same objects, one with only names and links set and one with every field
// filled, and prints each run and the median, with the ratio to the plain read.
//
// Usage: orvex_startup_bench [jobs]   (default 100,000 jobs, as many events, a tenth as many
// job queues). OrvexSvc is taken from ORVEX_TEST_BIN_DIR, else from the build folder that holds
// this program's folder (build/bench/orvex_startup_bench runs build/OrvexSvc).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/remote_object.h"
#include "client/transport.h"
#include "daemon_process.h"
#include "store/store_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int kRuns = 3;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ReadMillis(const std::string& path) {
  const auto started = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string block(1 << 20, '\0');
  while (::read(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  return Millis(Clock::now() - started);
}

// Connects as soon as the socket answers and asks for the statistics; the jobs and events the
// server counts, or nullopt when it does not answer within a minute.
std::optional<std::pair<int32_t, int32_t>> CountObjects(const std::string& socket) {
  const auto give_up = Clock::now() + 60s;
  while (Clock::now() < give_up) {
    auto transport = client::ConnectUnixSocket(socket);
    if (!transport.ok()) {
      std::this_thread::sleep_for(200us);  // not listening yet
      continue;
    }
    auto connection = client::Connection::Open(std::move(*transport));
    if (!connection.ok()) return std::nullopt;
    auto manager = (*connection)->CreateInstance("OrvexSvc.OrvexSvcMgrInternal").object();
    if (!manager) return std::nullopt;
    const client::InvokeResult stats =
        manager->Invoke("GetServerStatistics", MemberKind::kMethod, {});
    if (Failed(stats.hr) || stats.outputs.size() < 3) {
      std::fprintf(stderr, "GetServerStatistics: %s\n", HResultName(stats.hr).c_str());
      return std::nullopt;
    }
    const auto count = [&](size_t i) { return stats.outputs[i].GetI4().value_or(-1); };
    return std::make_pair(count(1), count(2));
  }
  return std::nullopt;
}

// Starts the daemon kRuns times on a store of `mix` and prints each run and the median.
bool Measure(const testing::StoreMix& mix) {
  testing::TempDir dir;
  if (!testing::PrepareDaemonFolders(dir.path()).ok()) return false;
  const std::string store = dir.File("data/OrvexSvc.Dat");
  const std::string bytes = testing::StoreOfMix(mix);
  if (!testing::WriteFile(store, bytes)) return false;
  auto env = testing::DaemonEnv(dir.path());
  const std::string program = testing::BuildDir() + "/OrvexSvc";
  if (testing::RunProgram(program, {"-Service"}, env) != 0) {
    std::fprintf(stderr, "%s -Service failed\n", program.c_str());
    return false;
  }
  env["ORVEX_FOREGROUND"] = "1";
  std::printf("store: %d jobs, %d events, %d job queues, %s, %zu bytes\n", mix.jobs, mix.events,
              mix.queues, mix.every_field ? "every field filled" : "names and links only",
              bytes.size());

  std::vector<double> starts;
  std::vector<double> reads;
  for (int run = 1; run <= kRuns; ++run) {
    const double read_ms = ReadMillis(store);
    testing::ChildOptions quiet;
    quiet.stdout_file = dir.File("daemon.out");
    quiet.stderr_file = dir.File("daemon.out");
    const auto started = Clock::now();
    testing::ChildProcess daemon(program, {}, env, quiet);
    const auto counted = CountObjects(env["ORVEX_SOCKET"]);
    const double start_ms = Millis(Clock::now() - started);
    if (!daemon.Signal(SIGTERM).ok() || !daemon.WaitExit(60s)) {
      std::fprintf(stderr, "the daemon did not stop\n");
      return false;
    }
    if (!counted || counted->first != mix.jobs || counted->second != mix.events) {
      std::fprintf(stderr, "run %d: the server counted %d jobs and %d events\n%s", run,
                   counted ? counted->first : -1, counted ? counted->second : -1,
                   testing::ReadFile(dir.File("events.log")).c_str());
      return false;
    }
    std::printf("  run %d: all objects counted %8.1f ms after start   plain read %6.1f ms\n", run,
                start_ms, read_ms);
    starts.push_back(start_ms);
    reads.push_back(read_ms);
  }
  std::sort(starts.begin(), starts.end());
  std::sort(reads.begin(), reads.end());
  const double start_ms = starts[starts.size() / 2];
  const double read_ms = reads[reads.size() / 2];
  std::printf("  median: all objects counted %.1f ms after start, plain read %.1f ms, ratio %.1f\n",
              start_ms, read_ms, start_ms / read_ms);
  return true;
}

int Main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (jobs < 1) {
    std::fprintf(stderr, "usage: %s [jobs]\n", argv[0]);
    return 2;
  }
  for (const bool every_field : {false, true}) {
    if (!Measure({jobs, jobs, jobs / 10, every_field})) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) { return orvex::Main(argc, argv); }
