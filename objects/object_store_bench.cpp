// Cost of the object store against the raw file system.
//
// For stores of 1,000, 10,000 and 100,000 jobs, as many events and a tenth as many job queues
// (every field filled): the time to load the file into live objects; the time of a whole
// save (encode, write, fsync, rename, fsync of the folder), once for the first save after the
// load, which encodes every record, and once for the later ones, which reuse the records of
// unchanged objects; the bytes of one save; a plain sequential write (with fsync) and read of
// the same bytes; and the ratios of load to read and of save to write. Then the number of file
// writes that a burst of 1,000 property changes costs, made by one client after the other and
// by eight clients at once.
// Usage: orvex_object_store_bench [jobs of the largest store]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "automation/server/dispatcher.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"
#include "objects/event.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/object_lookup.h"
#include "objects/objects_testing.h"
#include "platform/state_dir.h"
#include "store/object_store.h"
#include "store/store_file.h"
#include "store/store_testing.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A runtime that serves events, jobs and job queues and saves its store on every change.
class BenchRuntime : public TestObjectRuntime {
 public:
  explicit BenchRuntime(const std::string& path)
      : store_(path, catalogue(), [this](ObjectKind kind) -> std::shared_ptr<CatalogObject> {
          return NewObjectOfKind(*this, kind);
        }) {
    factories().Register(Event::Class(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
      return std::shared_ptr<AutomationObject>(std::make_shared<Event>(*this));
    });
    factories().Register(Job::Class(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
      return std::shared_ptr<AutomationObject>(std::make_shared<Job>(*this));
    });
    factories().Register(JobQueue::Class(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
      return std::shared_ptr<AutomationObject>(std::make_shared<JobQueue>(*this));
    });
    set_object_store(&store_);
  }
  ObjectStore& store() { return store_; }

 private:
  ObjectStore store_;
};

bool WriteWhole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

size_t ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string block(1 << 20, '\0');
  size_t bytes = 0;
  for (ssize_t r; (r = ::read(fd, block.data(), block.size())) > 0;) bytes += r;
  ::close(fd);
  return bytes;
}

// Puts the Comment of the published events `changes` times, spread over `clients` threads.
void Burst(const std::vector<std::shared_ptr<Event>>& events, int changes, int clients) {
  const MemberInfo* comment = nullptr;
  for (const MemberInfo* m : events[0]->interface_info().FindMembersByName("Comment")) {
    if (m->kind == MemberKind::kPropertyPut) comment = m;
  }
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      DispatchResult out;
      for (int i = c; i < changes; i += clients) {
        Event& event = *events[static_cast<size_t>(i) % events.size()];
        Dispatch(event, comment->dispid, wire::kDispatchPropertyPut,
                 {Variant::FromBstr(Bstr("change " + std::to_string(i)))}, out);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

int Run(int largest) {
  std::string folder = TemporaryDirectory() + "/orvex-store-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_folder{folder};
  const std::string path = folder + "/OrvexSvc.Dat";
  const std::string plain = folder + "/plain.dat";
  SetProcessMode(ProcessMode::kService);

  std::printf("%8s %8s %8s %11s %9s %9s %7s %11s %8s %8s %7s\n", "jobs", "events", "queues",
              "bytes/save", "load ms", "read ms", "ratio", "1st save ms", "save ms", "write ms",
              "ratio");
  for (int jobs = 1000; jobs <= largest; jobs *= 10) {
    const testing::StoreMix mix{jobs, jobs, jobs / 10};
    if (!WriteWhole(path, testing::StoreOfMix(mix))) {
      std::perror(path.c_str());
      return 1;
    }
    BenchRuntime runtime(path);
    auto started = Clock::now();
    runtime.store().SaveLoadData(StoreAction::kLoad);
    const double load_ms = Milliseconds(started);
    size_t loaded = 0;
    for (ObjectKind kind : kAllObjectKinds) loaded += runtime.catalogue().Count(kind);
    if (loaded != static_cast<size_t>(mix.total())) {
      std::fprintf(stderr, "loaded %zu objects of %d\n", loaded, mix.total());
      return 1;
    }
    // The first save encodes every record; the later ones find them encoded already, as every
    // save does but for the records that changed since the one before it.
    started = Clock::now();
    runtime.store().SaveLoadData(StoreAction::kForcedSave);
    const double first_save_ms = Milliseconds(started);
    constexpr int kSaves = 3;
    started = Clock::now();
    for (int i = 0; i < kSaves; ++i) runtime.store().SaveLoadData(StoreAction::kForcedSave);
    const double save_ms = Milliseconds(started) / kSaves;
    const size_t bytes = std::filesystem::file_size(path);

    bool larger = false;
    const std::string same = ReadStoreFile(path, store_format::kMaxLoadSize, &larger).value();
    started = Clock::now();
    if (!WriteWhole(plain, same)) return 1;
    const double write_ms = Milliseconds(started);
    started = Clock::now();
    if (ReadWhole(plain) != same.size()) return 1;
    const double read_ms = Milliseconds(started);
    std::printf("%8d %8d %8d %11zu %9.1f %9.1f %7.1f %11.1f %8.1f %8.1f %7.1f\n", mix.jobs,
                mix.events, mix.queues, bytes, load_ms, read_ms, load_ms / read_ms, first_save_ms,
                save_ms, write_ms, save_ms / write_ms);
  }

  // Bursts on a store of 1,000 objects.
  if (!WriteWhole(path, testing::StoreOfMix({0, 500, 500}))) return 1;
  BenchRuntime runtime(path);
  runtime.store().SaveLoadData(StoreAction::kLoad);
  std::vector<std::shared_ptr<Event>> events;
  for (const auto& object : runtime.catalogue().Objects(ObjectKind::kEvent)) {
    events.push_back(std::dynamic_pointer_cast<Event>(object));
  }
  constexpr int kChanges = 1000;
  for (int clients : {1, 8}) {
    const int64_t writes = runtime.store().writes();
    const auto started = Clock::now();
    Burst(events, kChanges, clients);
    const double ms = Milliseconds(started);
    std::printf("burst of %d property changes from %d client%s: %lld writes, %.1f ms\n", kChanges,
                clients, clients == 1 ? "" : "s",
                static_cast<long long>(runtime.store().writes() - writes), ms);
  }
  return 0;
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (largest < 1000) {
    std::fprintf(stderr, "usage: %s [jobs of the largest store, at least 1000]\n", argv[0]);
    return 2;
  }
  return orvex::Run(largest);
}
