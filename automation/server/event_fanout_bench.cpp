// Events under clients that do not read: what a well-behaved watcher still receives.
//
// An in-process server with one shared object (like the message manager). Sixteen connections
// advise 1,024 sinks each on it and never read; one watcher connection advises one sink and
// reads everything. The object then fires 20,000 events as fast as it can. Printed: the events
// the watcher received, the work the notification lanes dropped, the time to fire, and the time
// until the lanes were idle again.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/server/automation_server.h"
#include "automation/server/notification_queue.h"
#include "automation/server/server_testing.h"
#include "automation/wire/messages.h"
#include "platform/unix_socket.h"

namespace orvex {
namespace {

namespace td = testing;
using SteadyClock = std::chrono::steady_clock;

constexpr int kSilentClients = 16;
constexpr int kSinksPerClient = 1024;
constexpr int kEvents = 20000;

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

class NameResolver : public ClassResolver {
 public:
  HrOr<std::string> Resolve(std::string_view name) const override {
    const ClassInfo* found = td::TestTypeLibrary().FindClass(name);
    if (found == nullptr) return HrError{REGDB_E_CLASSNOTREG};
    return std::string(found->clsid);
  }
};

// A blocking wire client: enough to say Hello, create the shared object and advise.
class BenchClient {
 public:
  explicit BenchClient(const std::string& path) {
    Result<UniqueFd> fd = ConnectUnixSocket(path);
    if (fd.ok()) fd_ = std::move(*fd);
  }
  bool ok() const { return fd_.get() >= 0; }

  bool Send(const wire::Message& message) { return SendAll(fd_.get(), wire::EncodeFrame(message)); }

  // The next message; nullopt at the end of the stream or on a broken frame.
  std::optional<wire::Message> Next() {
    while (true) {
      Result<std::optional<std::string_view>> frame = reader_.Next();
      if (!frame.ok()) return std::nullopt;
      if (frame->has_value()) {
        Result<wire::Message> message = wire::DecodePayload(**frame);
        if (!message.ok()) return std::nullopt;
        return std::move(*message);
      }
      char buffer[65536];
      const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }

  // Sends requests 1..count made by `request(id)` and reads their replies; false on a failure.
  template <typename MakeRequest>
  bool Requests(uint32_t first_id, int count, MakeRequest request, uint32_t* last_value) {
    for (int i = 0; i < count; ++i) {
      if (!Send(request(first_id + static_cast<uint32_t>(i)))) return false;
    }
    for (int received = 0; received < count;) {
      std::optional<wire::Message> message = Next();
      if (!message) return false;
      if (auto* reply = std::get_if<wire::Reply>(&*message)) {
        if (reply->hr != S_OK) return false;
        *last_value = reply->value;
        ++received;
      }
    }
    return true;
  }

  // Hello, the shared object, `sinks` subscriptions on it.
  bool Subscribe(int sinks) {
    uint32_t value = 0;
    if (!Requests(
            0, 1,
            [](uint32_t) {
              return wire::Hello{wire::kProtocolVersion, "bench"};
            },
            &value)) {
      return false;
    }
    uint32_t handle = 0;
    if (!Requests(
            1, 1,
            [](uint32_t id) {
              return wire::CreateInstance{id, "OrvexTest.Shared"};
            },
            &handle)) {
      return false;
    }
    return Requests(
        2, sinks,
        [handle](uint32_t id) {
          return wire::Advise{id, handle};
        },
        &value);
  }

  void Shutdown() { shutdown(fd_.get(), SHUT_RDWR); }

 private:
  UniqueFd fd_;
  wire::FrameReader reader_;
};

int Run() {
  SetProcessMode(ProcessMode::kService);
  char folder[] = "/tmp/orvex-fanout-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string socket_path = std::string(folder) + "/orvex.sock";

  auto shared = std::make_shared<td::TestObject>(td::SharedClass(), "shared");
  auto factories = std::make_shared<ClassFactoryTable>();
  factories->Register(td::SharedClass(),
                      [shared] { return HrOr<std::shared_ptr<AutomationObject>>(shared); });
  AutomationServerOptions options;
  options.socket_path = socket_path;
  options.mode = ProcessMode::kService;
  options.factories = factories;
  options.resolver = std::make_shared<NameResolver>();
  AutomationServer server;
  if (Status started = server.Start(std::move(options)); !started.ok()) {
    std::fprintf(stderr, "server: %s\n", started.message().c_str());
    return 1;
  }

  std::vector<std::unique_ptr<BenchClient>> silent;
  for (int i = 0; i < kSilentClients; ++i) {
    silent.push_back(std::make_unique<BenchClient>(socket_path));
    if (!silent.back()->ok() || !silent.back()->Subscribe(kSinksPerClient)) {
      std::fprintf(stderr, "subscribing a silent client failed\n");
      return 1;
    }
  }
  BenchClient watcher(socket_path);
  if (!watcher.ok() || !watcher.Subscribe(1)) {
    std::fprintf(stderr, "subscribing the watcher failed\n");
    return 1;
  }
  std::atomic<int> received{0};
  std::thread reader([&] {
    while (std::optional<wire::Message> message = watcher.Next()) {
      if (std::holds_alternative<wire::Event>(*message)) received.fetch_add(1);
    }
  });

  const uint64_t lane_drops_before = NotificationQueue::Default().dropped();
  const std::string text(64, 'e');
  const SteadyClock::time_point start = SteadyClock::now();
  for (int i = 0; i < kEvents; ++i) shared->Fire(td::kSaid, {Variant::FromBstr(Bstr(text))});
  const SteadyClock::time_point fired = SteadyClock::now();
  NotificationQueue::Default().Drain();
  const SteadyClock::time_point drained = SteadyClock::now();
  // What the lanes delivered reaches the reading watcher at once; give it a moment to read.
  for (int idle = 0; idle < 20 && received.load() < kEvents; ++idle) {
    const int before = received.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (received.load() != before) idle = 0;
  }

  std::printf("%d silent connections x %d sinks, 1 reading watcher, %d events\n", kSilentClients,
              kSinksPerClient, kEvents);
  std::printf("  watcher received      %d of %d\n", received.load(), kEvents);
  std::printf(
      "  lane work dropped     %llu\n",
      static_cast<unsigned long long>(NotificationQueue::Default().dropped() - lane_drops_before));
  std::printf("  firing took           %.3f s\n", Seconds(fired - start));
  std::printf("  lanes idle after      %.3f s\n", Seconds(drained - start));

  server.Stop();
  watcher.Shutdown();
  reader.join();
  for (auto& client : silent) client->Shutdown();
  std::remove(socket_path.c_str());
  rmdir(folder);
  return 0;
}

}  // namespace
}  // namespace orvex

int main() { return orvex::Run(); }
