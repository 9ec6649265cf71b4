// orvexctl list [KIND]: every object of a server that the caller may see, one line each.
#include <array>
#include <string>
#include <vector>

#include "automation/safearray.h"
#include "tools/orvexctl/ctl.h"

namespace orvexctl {
namespace {

using orvex::MemberKind;

// Each kind of server object, with the word that picks it on the command line and labels its
// output lines, and the name of the manager method that looks one up by name.
struct Kind {
  const char* word;    // as the command line names it and the output shows it
  int32_t code;        // GetEnumerator's code
  const char* getter;  // the service manager's lookup by name
};

// The codes are single bits. ListObjects visits the kinds in this order, so a bare "list" prints
// events first and queues last.
constexpr std::array<Kind, 5> kKinds = {{
    {"event", 1, "GetEventFromName"},
    {"alert", 2, "GetAlertFromName"},
    {"resource", 4, "GetResourceFromName"},
    {"job", 8, "GetJobFromName"},
    {"queue", 16, "GetJobQueueFromName"},
}};

constexpr const char* kJobStates[] = {"Unknown",          "Pending Start",       "Running",
                                      "Pending Resource", "Successful",          "Failed",
                                      "Pending Retry",    "Pending Termination", "Terminated",
                                      "Startup Failure",  "Running Script"};

// The value indexes kJobStates only after the range check: 2 gives "2 (Running)", while 11 or -1
// gives "11 (?)" or "-1 (?)".
std::string JobStateText(int32_t state) {
  const bool known = state >= 0 && state < static_cast<int32_t>(std::size(kJobStates));
  return std::to_string(state) + " (" + (known ? kJobStates[state] : "?") + ")";
}

// The result of a call that must succeed; nullopt after printing the failure.
std::optional<InvokeResult> Must(Ctl& ctl, RemoteObject& object, std::string_view member,
                                 MemberKind kind, std::vector<Variant> args) {
  InvokeResult r = object.Invoke(member, kind, std::move(args));
  // The failure is printed under "Interface.Member", so callers only test for nullopt and return.
  if (orvex::Failed(r.hr)) {
    ctl.PrintFailure(object.interface_name() + "." + std::string(member), r.hr, r.error);
    return std::nullopt;
  }
  return r;
}

// The names an enumerator of `kind` lists; nullopt after a failure (printed).
std::optional<std::vector<std::string>> NamesOf(Ctl& ctl, RemoteObject& manager, const Kind& kind) {
  // Three round trips: the manager gives an enumerator, the enumerator's Count gives the total,
  // and one Next call asks for that many names at once.
  auto enumerated =
      Must(ctl, manager, "GetEnumerator", MemberKind::kMethod, {Variant::FromI4(kind.code)});
  if (!enumerated) return std::nullopt;
  const std::shared_ptr<RemoteObject> enumerator = enumerated->object();
  // A successful call without an object counts as no objects of this kind, not as a failure.
  if (!enumerator) return std::vector<std::string>{};
  auto count = Must(ctl, *enumerator, "Count", MemberKind::kMethod, {});
  if (!count) return std::nullopt;
  // A Count that is not an I4 reads as 0, which returns an empty list without calling Next.
  const int32_t total = count->result.GetI4().value_or(0);
  std::vector<std::string> names;
  if (total <= 0) return names;
  auto next = Must(ctl, *enumerator, "Next", MemberKind::kMethod, {Variant::FromI4(total)});
  if (!next) return std::nullopt;
  // The names come back in the first out value as a string array; any other shape yields no names.
  if (next->outputs.empty() || next->outputs[0].array() == nullptr) return names;
  if (auto elements = next->outputs[0].array()->BstrElements()) {
    for (const orvex::Bstr& name : *elements) names.push_back(name.str());
  }
  return names;
}

}  // namespace

int ListObjects(Ctl& ctl, const std::vector<std::string>& args) {
  std::vector<Kind> kinds;
  for (const Kind& kind : kKinds) {
    // The singular and plural words both match, so "job" and "jobs" pick the same kind. With no
    // argument every kind is kept.
    if (args.empty() || args[0] == kind.word || args[0] == std::string(kind.word) + "s") {
      kinds.push_back(kind);
    }
  }
  // More than one argument or an unknown word is a usage error with status 2. Service failures
  // below return 1.
  if (args.size() > 1 || kinds.empty()) {
    ctl.Err("orvexctl: list takes one KIND of event, alert, resource, job, queue (or none)");
    return 2;
  }
  auto manager = ctl.New("OrvexSvc.OrvexSvcMgrInternal");
  if (!manager) return 1;
  for (const Kind& kind : kinds) {
    const auto names = NamesOf(ctl, *manager, kind);
    if (!names) return 1;
    for (const std::string& name : *names) {
      // An object deleted since the enumeration is passed over.
      InvokeResult found =
          manager->Invoke(kind.getter, MemberKind::kMethod, {Variant::FromBstr(orvex::Bstr(name))});
      const std::shared_ptr<RemoteObject> object = found.object();
      if (orvex::Failed(found.hr) || !object) continue;
      // Unlike the lookup by name, a failed ID or Flags read stops the whole listing with status
      // 1.
      const auto id = Must(ctl, *object, "ID", MemberKind::kPropertyGet, {});
      const auto flags = Must(ctl, *object, "Flags", MemberKind::kPropertyGet, {});
      if (!id || !flags) return 1;
      // Only bit 0x1 of Flags is tested. An ID or Flags value that is not an I4 reads as 0, giving
      // e.g. job 0 "x" disabled.
      std::string line = std::string(kind.word) + " " +
                         std::to_string(id->result.GetI4().value_or(0)) + " \"" + name + "\" " +
                         ((flags->result.GetI4().value_or(0) & 0x1) ? "enabled" : "disabled");
      // Jobs (code 8) need a third read, State, which is appended as ", state 2 (Running)".
      if (kind.code == 8) {
        const auto state = Must(ctl, *object, "State", MemberKind::kPropertyGet, {});
        if (!state) return 1;
        line += ", state " + JobStateText(state->result.GetI4().value_or(0));
      }
      ctl.Out(line);
    }
  }
  return 0;
}

}  // namespace orvexctl
