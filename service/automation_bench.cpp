// Round-trip cost of a minimal automation call (GetServerTime) over the local socket, with 1
// and 8 concurrent clients (or the client counts given as arguments), next to a raw Unix-socket
// ping-pong of the same frame sizes (the physical floor), the kinds measured in turns. Prints
// median and p99 latency and calls/s for both and their ratio, and the process's CPU time and
// context switches per call and per raw round trip: the latency of many clients on few CPUs follows
// from those. Then the same for an epoll echo server of the automation server's shape that does no
// work: what the shape costs, apart from what a call does.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/server/automation_server.h"
#include "automation/server/class_factory.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "client/transport.h"
#include "objects/objects_testing.h"
#include "objects/svc_mgr_internal.h"
#include "platform/clock.h"
#include "platform/unix_socket.h"

namespace orvex {
namespace {

using WallClock = std::chrono::steady_clock;
constexpr int kCallsPerClient = 20000;
// Each kind of round trip is measured in this many rounds of kCallsPerClient / kRounds, the three
// kinds taking turns, each round on new client threads, so that the kinds share whatever the
// machine does meanwhile: on a small virtual machine, one kind measured after another ran at a
// cost that depended on what ran before.
constexpr int kRounds = 5;

class FixedResolver : public ClassResolver {
 public:
  HrOr<std::string> Resolve(std::string_view) const override {
    return std::string(SvcMgrInternal::Class().clsid);
  }
};

// The test runtime, reading the process's clock as the daemon does: the test's manual clock has
// a lock that every server thread would take on every call, which the daemon's clock does not.
class RealClockRuntime : public TestObjectRuntime {
 public:
  const Clock& clock() const override { return clock_; }

 private:
  const Clock& clock_ = ProcessClock();  // taken once: ProcessClock() takes a lock
};

struct Figures {
  double median_us;
  double p99_us;
  double calls_per_second;
  // The whole process's CPU time and context switches per call or round trip.
  double cpu_us;
  double switches;
};

struct Usage {
  double cpu_us;
  double switches;
};

Usage ProcessUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return Usage{us(usage.ru_utime) + us(usage.ru_stime),
               static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// What the rounds of one kind of round trip measured, added up.
struct Tally {
  std::vector<double> latencies_us;
  double seconds = 0;
  Usage usage{0, 0};

  Figures Summary() {
    std::sort(latencies_us.begin(), latencies_us.end());
    const double count = static_cast<double>(latencies_us.size());
    return Figures{latencies_us[latencies_us.size() / 2],
                   latencies_us[latencies_us.size() * 99 / 100], count / seconds,
                   usage.cpu_us / count, usage.switches / count};
  }
};

// Runs `clients` threads, each timing kCallsPerClient / kRounds round trips of the function that
// make_client(c) returns, and adds what it measured to `tally`.
template <typename MakeClient>
void Measure(int clients, MakeClient make_client, Tally& tally) {
  constexpr int kCalls = kCallsPerClient / kRounds;
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::thread> threads;
  const Usage before = ProcessUsage();
  const auto start = WallClock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto round_trip = make_client(c);
      latencies[c].reserve(kCalls);
      for (int i = 0; i < kCalls; ++i) {
        const auto t0 = WallClock::now();
        round_trip();
        latencies[c].push_back(
            std::chrono::duration<double, std::micro>(WallClock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  tally.seconds += std::chrono::duration<double>(WallClock::now() - start).count();
  const Usage after = ProcessUsage();
  tally.usage.cpu_us += after.cpu_us - before.cpu_us;
  tally.usage.switches += after.switches - before.switches;
  for (auto& l : latencies) tally.latencies_us.insert(tally.latencies_us.end(), l.begin(), l.end());
}

bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The client's side of a raw round trip on `fd`: writes `request` and reads `reply_bytes`.
void RawRoundTrip(int fd, const std::string& request, size_t reply_bytes) {
  if (write(fd, request.data(), request.size()) < 0) return;
  // A buffer of the thread's own, as the client library has: the floor allocates nothing.
  thread_local std::string buffer;
  buffer.resize(reply_bytes);
  ReadAll(fd, buffer.data(), buffer.size());
}

// A raw ping-pong over a socket pair: the client writes `request` bytes, the echo thread reads
// them and answers `reply` bytes.
class PingPong {
 public:
  PingPong(size_t request, size_t reply) : request_(request, 'q'), reply_(reply, 'r') {
    if (auto pair = UnixSocketPair(); pair.ok()) {
      fds_[0] = std::move(pair->first);
      fds_[1] = std::move(pair->second);
    }
    echo_ = std::thread([this] {
      std::string buffer(request_.size(), 0);
      while (ReadAll(fds_[1].get(), buffer.data(), buffer.size())) {
        if (write(fds_[1].get(), reply_.data(), reply_.size()) < 0) break;
      }
    });
  }
  ~PingPong() {
    shutdown(fds_[0].get(), SHUT_RDWR);
    echo_.join();
  }
  void RoundTrip() { RawRoundTrip(fds_[0].get(), request_, reply_.size()); }

 private:
  std::string request_;
  std::string reply_;
  UniqueFd fds_[2];
  std::thread echo_;
};

// An echo server of the automation server's shape doing no work: `threads` threads, each
// waiting in an epoll set of its own that holds its share of the connections, level-triggered,
// taking one event per wait. It shows what that shape alone costs here, and so what the call
// path adds to it.
class EpollEcho {
 public:
  EpollEcho(int clients, int threads, size_t request, size_t reply)
      : request_(request, 'q'), reply_(reply, 'r'), pairs_(clients) {
    for (Pair& pair : pairs_) {
      if (auto fds = UnixSocketPair(); fds.ok()) {
        pair.client = std::move(fds->first);
        pair.server = std::move(fds->second);
      }
    }
    for (int i = 0; i < threads; ++i) {
      sets_.emplace_back(epoll_create1(EPOLL_CLOEXEC));
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = kStop;
      epoll_ctl(sets_.back().get(), EPOLL_CTL_ADD, stop_.get(), &event);
    }
    for (size_t c = 0; c < pairs_.size(); ++c) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = c;
      epoll_ctl(SetOf(c), EPOLL_CTL_ADD, pairs_[c].server.get(), &event);
    }
    for (const UniqueFd& set : sets_) {
      threads_.emplace_back([this, set = set.get()] { Serve(set); });
    }
  }
  ~EpollEcho() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_.get(), &one, sizeof one);
    for (std::thread& thread : threads_) thread.join();
  }
  void RoundTrip(int client) {
    RawRoundTrip(pairs_[static_cast<size_t>(client)].client.get(), request_, reply_.size());
  }

 private:
  static constexpr uint64_t kStop = ~uint64_t{0};
  struct Pair {
    UniqueFd client;
    UniqueFd server;
    size_t received = 0;  // bytes of the next request, touched only by its set's thread
  };

  int SetOf(size_t client) const { return sets_[client % sets_.size()].get(); }

  void Serve(int set) {
    char buffer[256];
    for (;;) {
      epoll_event event{};
      if (epoll_wait(set, &event, 1, -1) != 1) continue;
      if (event.data.u64 == kStop) return;
      Pair& pair = pairs_[event.data.u64];
      const ssize_t n = recv(pair.server.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) pair.received += static_cast<size_t>(n);
      const size_t replies = pair.received / request_.size();
      pair.received %= request_.size();
      for (size_t i = 0; i < replies; ++i) {
        if (send(pair.server.get(), reply_.data(), reply_.size(), MSG_DONTWAIT) < 0) break;
      }
    }
  }

  const std::string request_;
  const std::string reply_;
  std::vector<Pair> pairs_;
  const UniqueFd stop_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::vector<UniqueFd> sets_;
  std::vector<std::thread> threads_;
};

void Print(const char* what, int clients, const Figures& call, const Figures& raw,
           const Figures& echo) {
  const char* plural = clients == 1 ? " " : "s";
  std::printf(
      "%-14s %d client%s  call: median %7.1f us  p99 %7.1f us  %9.0f calls/s   raw: median %6.1f "
      "us  p99 %6.1f us  %9.0f rt/s   ratio (median) %.2f\n",
      what, clients, plural, call.median_us, call.p99_us, call.calls_per_second, raw.median_us,
      raw.p99_us, raw.calls_per_second, call.median_us / raw.median_us);
  std::printf(
      "%-14s %d client%s  per call: CPU %5.1f us, %4.1f context switches   per raw round trip: CPU "
      "%5.1f us, %4.1f context switches\n",
      "", clients, plural, call.cpu_us, call.switches, raw.cpu_us, raw.switches);
  std::printf(
      "%-14s %d client%s  epoll echo: median %6.1f us  %9.0f rt/s  CPU %5.1f us, %4.1f context "
      "switches   call/echo ratio (median) %.2f\n",
      "", clients, plural, echo.median_us, echo.calls_per_second, echo.cpu_us, echo.switches,
      call.median_us / echo.median_us);
}

// With arguments, measures only the given client counts (for profiling one of them).
int Main(int argc, char** argv) {
  constexpr int kMaxClients = 256;
  std::vector<int> client_counts;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long count = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || count < 1 || count > kMaxClients) {
      std::fprintf(stderr, "usage: orvex_automation_bench [clients (1 to %d)]...\n", kMaxClients);
      return 2;
    }
    client_counts.push_back(static_cast<int>(count));
  }
  if (client_counts.empty()) client_counts = {1, 8};
  setenv("ORVEX_EVENTLOG_FILE", "/dev/null", 0);
  char folder[] = "/tmp/orvex-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  RealClockRuntime runtime;
  auto factories = std::make_shared<ClassFactoryTable>();
  factories->Register(SvcMgrInternal::Class(), [&]() -> HrOr<std::shared_ptr<AutomationObject>> {
    return std::shared_ptr<AutomationObject>(std::make_shared<SvcMgrInternal>(runtime));
  });
  AutomationServer server;
  AutomationServerOptions options;
  options.socket_path = std::string(folder) + "/bench.sock";
  options.mode = ProcessMode::kService;
  options.factories = factories;
  options.resolver = std::make_shared<FixedResolver>();
  if (Status s = server.Start(options); !s.ok()) {
    std::fprintf(stderr, "server: %s\n", s.message().c_str());
    return 1;
  }

  wire::Invoke invoke;
  invoke.request_id = 1;
  invoke.handle = 1;
  invoke.dispid = 38;
  wire::Reply reply;
  reply.request_id = 1;
  reply.result = Variant::FromDate(46000.5);
  const size_t request_bytes = wire::EncodeFrame(wire::Message(invoke)).size();
  const size_t reply_bytes = wire::EncodeFrame(wire::Message(reply)).size();
  std::printf(
      "GetServerTime: request frame %zu bytes, reply frame %zu bytes, %d calls per client\n",
      request_bytes, reply_bytes, kCallsPerClient);

  for (int clients : client_counts) {
    std::vector<std::unique_ptr<PingPong>> pairs;
    for (int c = 0; c < clients; ++c) {
      pairs.push_back(std::make_unique<PingPong>(request_bytes, reply_bytes));
    }
    EpollEcho echo_server(clients, static_cast<int>(options.limits.worker_threads), request_bytes,
                          reply_bytes);
    Tally call;
    Tally raw;
    Tally echo;
    for (int round = 0; round < kRounds; ++round) {
      Measure(
          clients,
          [&](int) {
            auto transport = client::ConnectUnixSocket(options.socket_path);
            auto connection = client::Connection::Open(std::move(*transport));
            auto mgr = (*connection)->CreateInstance("OrvexSvc.OrvexSvcMgrInternal").object();
            return [mgr] { mgr->Invoke(38, MemberKind::kMethod, {}); };
          },
          call);
      Measure(
          clients,
          [&](int c) {
            PingPong* pair = pairs[c].get();
            return [pair] { pair->RoundTrip(); };
          },
          raw);
      Measure(
          clients, [&](int c) { return [&echo_server, c] { echo_server.RoundTrip(c); }; }, echo);
    }
    Print("GetServerTime", clients, call.Summary(), raw.Summary(), echo.Summary());
  }
  server.Stop();
  rmdir(folder);
  return 0;
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) { return orvex::Main(argc, argv); }
