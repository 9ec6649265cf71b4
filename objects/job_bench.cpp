// Cost of a property change of a published job as a client sees it: 10,000 put_Comment calls over
// the local socket to an automation server in this process, each running the WRITE check, the
// busy rule, the store-save request, PropertyChanged and the "Comment Modified." message. Prints
// calls/s and the median and p99 latency, with and without a sink advised on the job (a console
// watching it receives two events per change), and with the object store written by every change
// (a store of the job and 1,000 events), with the share of each call spent saving.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "objects/object_lookup.h"
#include "objects/objects_testing.h"
#include "objects/svc_mgr_internal.h"
#include "automation/server/automation_server.h"
#include "automation/server/class_factory.h"
#include "automation/server/service_mode.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "client/transport.h"
#include "objects/event.h"
#include "objects/job.h"
#include "store/object_store.h"

namespace orvex {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kCalls = 10000;

// Resolves a ProgID through the type library, as the registration would.
class TypeLibraryResolver : public ClassResolver {
 public:
  HrOr<std::string> Resolve(std::string_view name) const override {
    const ClassInfo* found = OrvexTypeLibrary().FindClass(name);
    if (found == nullptr) return HrError{REGDB_E_CLASSNOTREG};
    return std::string(found->clsid);
  }
};

Variant Text(const std::string& text) { return Variant::FromBstr(Bstr(text)); }

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool Check(const client::InvokeResult& r, const char* what) {
  if (!Failed(r.hr)) return true;
  std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, static_cast<unsigned>(r.hr),
               r.error ? r.error->description.c_str() : "");
  return false;
}

// Times kCalls put_Comment calls on `job`; the seconds they took, or a negative value when one
// failed.
double Measure(client::RemoteObject& job, const char* label) {
  std::vector<double> latencies;
  latencies.reserve(kCalls);
  const auto start = SteadyClock::now();
  for (int i = 0; i < kCalls; ++i) {
    const auto t0 = SteadyClock::now();
    auto r = job.Invoke("Comment", MemberKind::kPropertyPut, {Text("run " + std::to_string(i))});
    latencies.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
    if (!Check(r, "put_Comment")) return -1;
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  std::printf("put_Comment %-16s %d calls  %8.0f calls/s  median %6.1f us  p99 %6.1f us\n", label,
              kCalls, kCalls / seconds, latencies[latencies.size() / 2],
              latencies[latencies.size() * 99 / 100]);
  return seconds;
}

// A first round that brings the threads, the allocator and the caches up to speed.
bool WarmUp(client::RemoteObject& job) {
  for (int i = 0; i < kCalls / 10; ++i) {
    if (!Check(job.Invoke("Comment", MemberKind::kPropertyPut, {Text("warm-up")}), "put_Comment")) {
      return false;
    }
  }
  return true;
}

int Main() {
  setenv("ORVEX_EVENTLOG_FILE", "/dev/null", 0);
  char folder[] = "/tmp/orvex-job-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  TestObjectRuntime runtime;
  auto factories = std::make_shared<ClassFactoryTable>();
  factories->Register(Job::Class(), [&]() -> HrOr<std::shared_ptr<AutomationObject>> {
    return std::shared_ptr<AutomationObject>(std::make_shared<Job>(runtime));
  });
  AutomationServer server;
  AutomationServerOptions options;
  options.socket_path = std::string(folder) + "/bench.sock";
  options.mode = ProcessMode::kService;
  options.factories = factories;
  options.resolver = std::make_shared<TypeLibraryResolver>();
  if (Status s = server.Start(options); !s.ok()) {
    std::fprintf(stderr, "server: %s\n", s.message().c_str());
    return 1;
  }

  int result = 1;
  {
    auto transport = client::ConnectUnixSocket(options.socket_path);
    auto connection = client::Connection::Open(std::move(*transport));
    auto job = (*connection)->CreateInstance("OrvexSvc.OrvexJob").object();
    if (job &&
        Check(
            job->Invoke("SetGeneralProps", MemberKind::kMethod,
                        {Text("Bench"), Text(""), Text("/bin/true"), Text(""), Text("CORP\\bench"),
                         Text("secret"), Text(""), Variant::FromI2(1), Variant::FromI4(32),
                         Variant::FromI4(0), Text("/tmp"), Variant::FromI4(0x22)}),
            "SetGeneralProps") &&
        Check(job->Invoke("Publish", MemberKind::kMethod, {}), "Publish") && WarmUp(*job)) {
      const double plain = Measure(*job, "");
      std::atomic<int> received{0};
      auto cookie = job->Advise([&](const client::EventCall&) { ++received; });
      if (plain > 0 && cookie.ok() && Measure(*job, "(sink advised)") > 0) {
        // Events travel behind the replies; wait for the last ones before tearing down.
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (received.load() < 2 * kCalls && SteadyClock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("events received by the sink: %d of %d\n", received.load(), 2 * kCalls);
        job->Unadvise(cookie.value());

        // The same calls, each writing the object store as the service does.
        for (int i = 0; i < 1000; ++i) {
          auto event = std::make_shared<Event>(runtime);
          event->set_name("Event " + std::to_string(i));
          runtime.catalogue().Publish(event);
        }
        ObjectStore store(std::string(folder) + "/OrvexSvc.Dat", runtime.catalogue(),
                          [&runtime](ObjectKind kind) {
                            return std::static_pointer_cast<CatalogObject>(
                                NewObjectOfKind(runtime, kind));
                          });
        store.SaveLoadData(StoreAction::kLoad);  // no file yet: saves may write from now on
        runtime.set_object_store(&store);
        const int64_t writes_before = store.writes();
        const double saved = Measure(*job, "(store written)");
        runtime.set_object_store(nullptr);
        if (saved > 0) {
          std::printf("store writes: %lld for %d calls, %.0f bytes each; share of a call spent "
                      "saving: %.0f%%\n",
                      static_cast<long long>(store.writes() - writes_before), kCalls,
                      static_cast<double>(FileSize(store.path())), 100.0 * (saved - plain) / saved);
          result = 0;
        }
        unlink(store.path().c_str());
      }
    }
  }
  server.Stop();
  unlink(options.socket_path.c_str());
  rmdir(folder);
  return result;
}

}  // namespace
}  // namespace orvex

int main() { return orvex::Main(); }
