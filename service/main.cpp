// OrvexSvc: registers or unregisters itself ("-Service", "-Proxy", "-Unreg"), or runs: as the
// service with the scheduling engine when service mode is registered and the service manager
// started it, otherwise as the plain automation server ('Proxy' mode).
#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "service/command_line.h"
#include "service/console_output.h"
#include "service/registration.h"
#include "service/service_host.h"

namespace {

int ExitStatus(orvex::HRESULT hr) {
  if (orvex::Succeeded(hr)) return 0;
  std::fprintf(stderr, "OrvexSvc: registration failed (0x%08X)\n", static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  orvex::Registry registry(orvex::Registry::DefaultRoot());
  const auto keyword = orvex::ParseCommandLine(orvex::JoinArguments(argc, argv));
  if (keyword != orvex::CommandKeyword::kNone) {
    const auto target = orvex::DefaultRegistrationTarget(&registry, &std::cerr);
    switch (keyword) {
      case orvex::CommandKeyword::kUnreg:
        return ExitStatus(orvex::Unregister(target));
      case orvex::CommandKeyword::kProxy:
        return ExitStatus(orvex::Register(target, orvex::RegistrationKind::kProxy));
      case orvex::CommandKeyword::kService:
        return ExitStatus(orvex::Register(target, orvex::RegistrationKind::kService));
      case orvex::CommandKeyword::kNone:
        break;
    }
  }

  // Before any thread exists, so that control signals reach only the watcher thread.
  if (const orvex::Status s = orvex::BlockControlSignals(); !s.ok()) {
    std::fprintf(stderr, "OrvexSvc: %s\n", s.message().c_str());
    return 1;
  }
  // In a terminal, Error and Warning reports also go to standard error (systemd's journal has
  // them otherwise).
  const bool foreground = orvex::RunsInForeground();
  if (foreground) orvex::AddEventSink(std::make_shared<orvex::ConsoleReports>(stderr));
  const bool service_mode =
      orvex::LocalServiceRegistered(registry) && orvex::StartedByServiceManager();
  orvex::ServiceHost host(
      registry, orvex::ProcessClock(),
      service_mode ? orvex::ServiceHost::Mode::kService : orvex::ServiceHost::Mode::kProxy,
      orvex::RealServiceParts());
  if (foreground) host.set_progress(orvex::PrintProgress);
  return host.ServiceMain();
}
