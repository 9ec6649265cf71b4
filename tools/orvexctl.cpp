// orvexctl: the command-line automation client. Calls any member of any object of an Orvex
// server by name, runs scripts of such calls, watches events, and lists the type library.
// docs/orvexctl.md is its manual.
//
// Exit status: 0 success, 1 a failed call or connection, 2 a usage error.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "automation/typelib.h"
#include "tools/orvexctl/ctl.h"

namespace {

// The same text also opens the help listing, because ListTypeLibrary prints it before the classes.
constexpr const char* kUsage =
    "usage: orvexctl [--server HOST] call CLASS MEMBER [ARG...]\n"
    "       orvexctl [--server HOST] call CLASS PROPERTY=VALUE\n"
    "       orvexctl [--server HOST] script FILE|-\n"
    "       orvexctl [--server HOST] watch CLASS [SECONDS]\n"
    "       orvexctl [--server HOST] list [event|alert|resource|job|queue]\n"
    "       orvexctl [--server HOST] log [--kind K] [--since DATE] [--count N] [--follow]\n"
    "       orvexctl help [INTERFACE|CLASS]\n"
    "\n"
    "CLASS is a ProgID (OrvexSvc.OrvexSvcMgrInternal) or a CLSID. MEMBER is a method or a\n"
    "readable property; PROPERTY=VALUE writes a property. Arguments:\n"
    "  i2:5 i4:5 5 r8:1.5 date:2026-12-12T10:00:00 date:45000.5 bool:true str:text text\n"
    "  nullstr null empty [i4:1,i4:2] @1:[a,b] $name (in scripts)\n"
    "Without --server the server of this computer is used; another HOST is reached through\n"
    "the transport command (ORVEX_TRANSPORT, or TransportCommand in the registry, default\n"
    "\"ssh -T -o BatchMode=yes -o ConnectTimeout=10 %s orvex-bridge\").\n";

// Every usage problem goes to standard error and yields 2, the status for usage errors; an empty
// problem prints only the usage text.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "orvexctl: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

void ListTypeLibrary() {
  const orvex::TypeLibrary& library = orvex::OrvexTypeLibrary();
  std::cout << kUsage << "\nClasses (ProgID, description, interface, events):\n";
  for (const orvex::ClassInfo& c : library.classes()) {
    std::cout << "  " << c.prog_id << "  " << c.description << "  " << c.interface_name;
    if (!c.source_interface.empty()) std::cout << "  events " << c.source_interface;
    if (!c.served_by_service) std::cout << "  (client side: liborvexclient)";
    std::cout << "\n";
  }
  std::cout << "\nInterfaces (orvexctl help NAME lists the members):\n";
  for (const orvex::InterfaceInfo& i : library.interfaces()) {
    std::cout << "  " << i.name << (i.is_event_interface ? "  (events)" : "") << "\n";
  }
}

int Help(const std::string& name) {
  const orvex::TypeLibrary& library = orvex::OrvexTypeLibrary();
  // NAME is tried first as an interface, then as a class whose interface is shown, so both an
  // interface name and a ProgID are accepted.
  const orvex::InterfaceInfo* interface = library.FindInterface(name);
  if (interface == nullptr) {
    if (const orvex::ClassInfo* c = library.FindClass(name)) {
      interface = library.FindInterface(c->interface_name);
    }
  }
  if (interface == nullptr) {
    std::cerr << "orvexctl: no interface or class named '" << name << "'\n";
    return 2;
  }
  std::cout << interface->name << " " << interface->iid
            << (interface->is_event_interface ? " (events)" : "") << "\n";
  // Prints the classes that implement this interface and those that fire it as their event
  // interface.
  for (const orvex::ClassInfo& c : library.classes()) {
    if (c.interface_name == interface->name) std::cout << "class " << c.prog_id << "\n";
    if (c.source_interface == interface->name) std::cout << "fired by " << c.prog_id << "\n";
  }
  for (const std::string& line : orvexctl::DescribeMembers(*interface)) {
    std::cout << line << "\n";
  }
  return 0;
}

std::optional<double> ParseSeconds(const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // Rejects empty text, trailing characters and negative values; !(seconds >= 0) also rejects NaN,
  // so "nan" parses but fails here, while "2.5" gives 2.5.
  if (end == text.c_str() || *end != '\0' || !(seconds >= 0)) return std::nullopt;
  return seconds;
}

// Runs one of the commands that talk to a server.
int Run(orvexctl::Ctl& ctl, const std::string& command, const std::vector<std::string>& rest) {
  if (command == "call") {
    if (rest.size() < 2) return Usage("call needs CLASS and MEMBER");
    std::string member = rest[1];
    std::vector<std::string> call_args(rest.begin() + 2, rest.end());
    bool put = false;
    // PROPERTY=VALUE becomes a one-argument property put: "Timeout=30" turns into member "Timeout"
    // with argument "30". Only the first '=' splits, so the value may itself contain '='.
    if (const size_t eq = member.find('='); eq != std::string::npos) {
      if (!call_args.empty()) return Usage("PROPERTY=VALUE takes no further arguments");
      call_args = {member.substr(eq + 1)};
      member.resize(eq);
      put = true;
    }
    // The object is created only after the argument checks pass, so a usage error never opens a
    // connection.
    auto object = ctl.New(rest[0]);
    if (!object) return 1;
    return ctl.Call(*object, member, call_args, put, orvexctl::PrintResults::kYes) ? 0 : 1;
  }
  if (command == "script") {
    if (rest.size() != 1) return Usage("script needs one FILE (or - for standard input)");
    return orvexctl::RunScript(ctl, rest[0]);
  }
  if (command == "watch") {
    // Without SECONDS the watch runs until a stop signal arrives or the connection is lost.
    if (rest.empty() || rest.size() > 2) return Usage("watch needs CLASS and optional SECONDS");
    std::optional<double> seconds;
    if (rest.size() == 2) {
      seconds = ParseSeconds(rest[1]);
      if (!seconds) return Usage("'" + rest[1] + "' is no number of seconds");
    }
    auto object = ctl.New(rest[0]);
    if (!object) return 1;
    return ctl.Watch(*object, seconds) ? 0 : 1;
  }
  // list and log parse the rest of the arguments themselves and return their own exit status.
  if (command == "list") return orvexctl::ListObjects(ctl, rest);
  if (command == "log") return orvexctl::ShowLog(ctl, rest);
  return Usage("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string server;
  size_t next = 0;
  // Options must come before the command. The first argument not starting with '-' ends this loop;
  // a lone "-" is reported as an unknown option.
  while (next < args.size() && args[next].starts_with("-")) {
    const std::string& option = args[next];
    if (option == "--help" || option == "-h") {
      ListTypeLibrary();
      return 0;
    }
    if (option == "--server") {
      if (next + 1 >= args.size()) return Usage("--server needs a HOST");
      server = args[next + 1];
      next += 2;
    } else if (option.starts_with("--server=")) {
      // substr(9) skips the nine characters of "--server=", so "--server=host1" gives "host1";
      // "--server=" alone leaves server empty, as if no option had been given.
      server = option.substr(9);
      ++next;
    } else {
      return Usage("unknown option " + option);
    }
  }
  if (next >= args.size()) return Usage("");
  const std::string command = args[next++];
  const std::vector<std::string> rest(args.begin() + static_cast<ptrdiff_t>(next), args.end());

  // help is answered from the built-in type library and never connects to a server.
  if (command == "help") {
    if (rest.empty()) {
      ListTypeLibrary();
      return 0;
    }
    if (rest.size() != 1) return Usage("help takes one name");
    return Help(rest[0]);
  }

  orvexctl::Ctl ctl(server);
  // Close runs whatever Run returned, including after usage errors that never opened a connection.
  const int status = Run(ctl, command, rest);
  ctl.Close();
  return status;
}
