/*
 * Builds the production parts the service host asks for. RealParts hands out the server log, the
 * rooted counter source, the engine, the reaping launcher and the PAM logon, and RealServiceParts
 * is the single way to get one. RealEngine wraps an Engine so the host can drive it through the
 * ServiceEngine interface.
 */
#include "service_parts.h"

#include <cstdlib>

namespace orvex {
namespace {

class RealEngine : public ServiceEngine {
 public:
  RealEngine(Catalogue& catalogue, const Clock& clock, Engine::PurgeTask purge,
             Engine::SampleTask sample)
      : engine_(catalogue, clock, std::move(purge), std::move(sample)) {
    // Resetting every signal right after construction is what makes NewEngine keep its promise of
    // an engine whose event signals are all reset.
    engine_.signals().ResetAll();
  }
  // Forwards to Engine::Start, which names the failing thread in `failed`.
  Status Start(Engine::ThreadName* failed) override { return engine_.Start(failed); }
  void RequestStop() override { engine_.RequestStop(); }
  void Join() override { engine_.Join(); }

 private:
  Engine engine_;
};

class RealParts : public ServiceParts {
 public:
  std::unique_ptr<ServerLog> NewServerLog(const std::string& path,
                                          const std::string& scratch_path) override {
    return std::make_unique<ServerLog>(path, scratch_path);
  }
  std::shared_ptr<const PerfSource> NewCounterSource() override {
    return std::make_shared<RootedPerfSource>();
  }
  std::unique_ptr<ServiceEngine> NewEngine(Catalogue& catalogue, const Clock& clock,
                                           Engine::PurgeTask purge,
                                           Engine::SampleTask sample) override {
    return std::make_unique<RealEngine>(catalogue, clock, std::move(purge), std::move(sample));
  }
  std::unique_ptr<ProcessLauncher> NewProcessLauncher(const Clock& clock) override {
    return NewReapingLauncher(clock);
  }
  // ORVEX_PAM_DIR, where -Service installs the PAM configuration for local runs and tests, is
  // also where PAM then reads it from.
  std::unique_ptr<Logon> NewLogon() override {
    const char* folder = std::getenv("ORVEX_PAM_DIR");
    // When ORVEX_PAM_DIR is unset, an empty folder is passed rather than a null pointer.
    return NewPamLogon("orvex", folder != nullptr ? folder : "");
  }
};

}  // namespace

// RealParts has no fields, so each call returns a fresh object with nothing shared between calls.
std::unique_ptr<ServiceParts> RealServiceParts() { return std::make_unique<RealParts>(); }

}  // namespace orvex
