/*
 * Carries out orvexctl's server commands. Ctl connects on the first New, resolves a member by name
 * through the object's type-library interface, and parses text arguments into Variants, resolving
 * names through Value. It then prints results and failures. Out and Err share output_lock_, so
 * event-callback lines and main-thread lines never interleave, and Err flushes stdout first. Watch
 * subscribes to an object's events, then loops until its deadline, a SIGINT/SIGTERM delivered
 * through a self-pipe, or a dropped connection.
 */
#include "tools/orvexctl/ctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "client/target_computer.h"
#include "client/value_text.h"
#include "platform/mutex.h"

namespace orvexctl {
namespace {

using orvex::MemberKind;
using orvex::ParamDir;
using orvex::ParamInfo;

// The write end of the pipe that SIGINT/SIGTERM wake a watch through (-1 outside a watch).
// Atomic, since the handler may run on any thread; lock-free atomics are signal-safe.
std::atomic<int> g_wake_fd{-1};

// Runs in signal context, so it only reads the atomic and writes one byte. The pipe is
// non-blocking, so a full pipe drops the byte rather than blocking, and one unread byte is already
// enough to wake the poll.
void OnStopSignal(int) {
  const int fd = g_wake_fd.load();
  if (fd < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

// SIGINT and SIGTERM end the watch instead of the program while it lives.
class StopSignals {
 public:
  StopSignals() {
    // If the pipe cannot be made, fds_ stay -1: no handlers are installed, the destructor does
    // nothing, and Wait polls a negative fd, which poll ignores, so it only sleeps.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The write end is published before the handlers are installed, so a signal arriving right
    // after installation already finds the pipe.
    g_wake_fd.store(fds_[1]);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    // The old handlers are restored and the wake fd cleared before the pipe is closed, so a later
    // signal neither reaches OnStopSignal nor writes to a closed descriptor.
    if (fds_[0] < 0) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_wake_fd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits up to `ms` milliseconds; true when a stop signal came.
  bool Wait(int ms) {
    pollfd fd{fds_[0], POLLIN, 0};
    // The byte is never read, so after one signal every later Wait in this object's life also
    // returns true at once.
    return ::poll(&fd, 1, ms) > 0;
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// Any other type, such as unsigned or 64-bit integers, prints as "?".
const char* TypeWord(orvex::VARTYPE vt) {
  switch (vt) {
    case orvex::VT_I2:
      return "i2";
    case orvex::VT_I4:
      return "i4";
    case orvex::VT_R8:
      return "r8";
    case orvex::VT_DATE:
      return "date";
    case orvex::VT_BSTR:
      return "str";
    case orvex::VT_BOOL:
      return "bool";
    case orvex::VT_DISPATCH:
      return "object";
    case orvex::VT_VARIANT:
      return "variant";
    default:
      return "?";
  }
}

// "GetJobFromName(bszJobName: str)" — the inputs a caller passes.
std::string Signature(const MemberInfo& m) {
  std::string out = std::string(m.name) + "(";
  bool first = true;
  for (const ParamInfo& p : m.params) {
    // Only parameters the caller passes are listed; an out parameter is left out, and an in/out
    // one is marked "inout".
    if (p.dir != ParamDir::kIn && p.dir != ParamDir::kInOut) continue;
    out += (first ? "" : ", ") + std::string(p.dir == ParamDir::kInOut ? "inout " : "") +
           DescribeParam(p);
    first = false;
  }
  return out + ")";
}

// The member called by `name`: with `put` the property put; else a method, else the property
// get. Null after printing why there is none.
const MemberInfo* FindMember(Ctl& ctl, const RemoteObject& object, std::string_view name,
                             bool put) {
  const orvex::InterfaceInfo* interface = object.interface_info();
  if (interface == nullptr) {
    ctl.Err("orvexctl: the interface " + object.interface_name() + " is not in the type library");
    return nullptr;
  }
  const std::vector<const MemberInfo*> found = interface->FindMembersByName(name);
  const MemberInfo* chosen = nullptr;
  // A method always beats a property get: a get is taken only while nothing is chosen yet, so for
  // a name that has both, the order of found does not matter.
  for (const MemberInfo* m : found) {
    if (put && m->kind == MemberKind::kPropertyPut) chosen = m;
    if (!put && m->kind == MemberKind::kMethod) chosen = m;
    if (!put && m->kind == MemberKind::kPropertyGet && chosen == nullptr) chosen = m;
  }
  if (chosen != nullptr) return chosen;
  // No member at all means the name is unknown. Members of the wrong kind only, such as a put when
  // reading, produce a message saying which direction the property allows.
  if (found.empty()) {
    ctl.Err("orvexctl: " + object.interface_name() + " has no member named '" + std::string(name) +
            "' (see: orvexctl help " + object.interface_name() + ")");
  } else {
    ctl.Err("orvexctl: " + object.interface_name() + "." + std::string(found.front()->name) +
            (put ? " cannot be written" : " can only be written (NAME=VALUE)"));
  }
  return nullptr;
}

}  // namespace

std::string DescribeParam(const ParamInfo& param) {
  // An array parameter shows its element type in brackets; an element of VT_I4 prints as "name:
  // [i4]".
  const std::string type = param.element != orvex::VT_EMPTY
                               ? "[" + std::string(TypeWord(param.element)) + "]"
                               : std::string(TypeWord(param.vt));
  return std::string(param.name) + ": " + type;
}

std::vector<std::string> DescribeMembers(const orvex::InterfaceInfo& interface) {
  std::vector<std::string> lines;
  for (const MemberInfo& m : interface.members) {
    std::string line;
    const std::string dispid = "  [" + std::to_string(m.dispid) + "]";
    const ParamInfo* retval = m.Retval();
    if (m.kind == MemberKind::kPropertyGet) {
      // A get shows its retval type and a put the type of its first parameter; "?" marks a type
      // the type library does not give.
      line = std::string(m.name) + " -> " + (retval ? TypeWord(retval->vt) : "?") + "  (get)";
    } else if (m.kind == MemberKind::kPropertyPut) {
      line = std::string(m.name) + " = " + (m.params.empty() ? "?" : TypeWord(m.params[0].vt)) +
             "  (put)";
    } else {
      line = Signature(m);
      std::string outputs;
      for (const ParamInfo& p : m.params) {
        // Every parameter not marked kIn is listed after "->", so an in/out parameter appears on
        // both sides.
        if (p.dir == ParamDir::kIn) continue;
        outputs += (outputs.empty() ? "" : ", ") + DescribeParam(p);
      }
      if (!outputs.empty()) line += " -> " + outputs;
    }
    lines.push_back("  " + line + dispid);
  }
  return lines;
}

void Ctl::Out(const std::string& line) {
  orvex::MutexLock lock(output_lock_);
  std::cout << line << std::endl;
}

void Ctl::Err(const std::string& line) {
  orvex::MutexLock lock(output_lock_);
  // Flushing stdout first keeps an error line after any result lines printed before it when both
  // streams share a terminal or file.
  std::cout.flush();
  std::cerr << line << std::endl;
}

void Ctl::PrintFailure(const std::string& what, HRESULT hr,
                       const std::optional<orvex::ErrorInfo>& error) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<uint32_t>(hr));
  const std::string name = orvex::HResultName(hr);
  // A name equal to its hex text is printed once; otherwise it appears as "NAME (0x…)". The
  // description and source then follow on indented lines when present.
  std::string text =
      "orvexctl: " + what + " failed: " + (name == hex ? name : name + " (" + hex + ")");
  if (error) {
    if (!error->description.empty()) text += "\n  description: " + error->description;
    if (!error->source.empty()) text += "\n  source: " + error->source;
  }
  Err(text);
}

void Ctl::Close() {
  if (connection_) connection_->Close();
}

std::optional<Variant> Ctl::Value(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Ctl::Connect() {
  if (connection_) return true;
  orvex::client::ConnectionOptions options;
  options.client_name = "orvexctl";
  // server_ is passed through unchanged and is empty when no --server was given; the connection is
  // then reused by every later New.
  auto connection = orvex::client::ConnectToComputer(server_, options);
  if (!connection.ok()) {
    Err("orvexctl: " + connection.status().message());
    return false;
  }
  connection_ = *connection;
  return true;
}

std::shared_ptr<RemoteObject> Ctl::New(std::string_view class_name) {
  if (!Connect()) return nullptr;
  orvex::client::CallResult created = connection_->CreateInstance(class_name);
  if (orvex::Failed(created.hr)) {
    PrintFailure("creating " + std::string(class_name), created.hr, created.error);
    // A class-not-registered failure adds a hint pointing to the class list.
    if (created.hr == orvex::REGDB_E_CLASSNOTREG) {
      Err("  no class of that name is registered; 'orvexctl help' lists the classes (for example "
          "OrvexSvc.OrvexSvcMgrInternal)");
    }
    return nullptr;
  }
  return created.object();
}

std::optional<InvokeResult> Ctl::Call(RemoteObject& object, std::string_view member,
                                      const std::vector<std::string>& args, bool put,
                                      PrintResults print) {
  const MemberInfo* m = FindMember(*this, object, member, put);
  if (m == nullptr) return std::nullopt;
  const std::string what = object.interface_name() + "." + std::string(m->name);
  // The count must equal InputCount exactly; nothing here supplies optional or default arguments.
  if (args.size() != m->InputCount()) {
    Err("orvexctl: " + what + (put ? " takes one value" : " takes " + Signature(*m)) + ", " +
        std::to_string(args.size()) + " given");
    return std::nullopt;
  }
  std::vector<Variant> values;
  for (const std::string& arg : args) {
    // Names in arguments resolve through Value; the first unparsable argument stops the call
    // before anything is sent.
    auto value =
        orvex::client::ParseValue(arg, [this](std::string_view name) { return Value(name); });
    if (!value.ok()) {
      Err("orvexctl: " + value.status().message());
      return std::nullopt;
    }
    values.push_back(std::move(*value));
  }
  InvokeResult r = object.Invoke(m->dispid, m->kind, std::move(values));
  if (orvex::Failed(r.hr)) {
    PrintFailure(what, r.hr, r.error);
    const std::string_view name = m->name;
    // E_INVALIDARG without error info from a Get…FromName member, such as GetJobFromName with an
    // unknown name, gets a hint to use 'orvexctl list'.
    if (r.hr == orvex::E_INVALIDARG && name.starts_with("Get") && name.ends_with("FromName") &&
        !r.error) {
      Err("  the server has no such object: nothing of that name exists ('orvexctl list' shows "
          "what does)");
    }
    return std::nullopt;
  }
  if (print == PrintResults::kYes) {
    if (const orvex::ParamInfo* retval = m->Retval()) {
      // A property get's value is printed under the property's name and a method's under its
      // retval parameter's name; outputs without parameter info print as out0, out1, and so on.
      const std::string name =
          m->kind == MemberKind::kPropertyGet ? std::string(m->name) : std::string(retval->name);
      Out(name + " = " + orvex::client::FormatValue(r.result));
    }
    for (size_t i = 0; i < r.outputs.size(); ++i) {
      const orvex::ParamInfo* p = r.OutputParam(i);
      Out((p ? std::string(p->name) : "out" + std::to_string(i)) + " = " +
          orvex::client::FormatValue(r.outputs[i]));
    }
  }
  return r;
}

bool Ctl::Watch(RemoteObject& object, std::optional<double> seconds, EventLine line) {
  StopSignals stop;
  // Without a caller's formatter, each event prints as Name(param=value, …), with argN for unnamed
  // arguments and "event DISPID" when the member is unknown.
  if (!line) {
    line = [](const orvex::client::EventCall& event) -> std::optional<std::string> {
      std::string text =
          event.member ? std::string(event.member->name) : "event " + std::to_string(event.dispid);
      text += "(";
      for (size_t i = 0; i < event.args.size(); ++i) {
        const bool named = event.member && i < event.member->params.size();
        text += (i ? ", " : "") +
                (named ? std::string(event.member->params[i].name) : "arg" + std::to_string(i)) +
                "=" + orvex::client::FormatBareValue(event.args[i]);
      }
      return text + ")";
    };
  }
  // The callback runs when an event arrives and prints through the locked Out; a formatter that
  // returns nullopt suppresses that event.
  auto cookie = object.Advise([this, line](const orvex::client::EventCall& event) {
    if (std::optional<std::string> text = line(event)) Out(*text);
  });
  if (!cookie.ok()) {
    PrintFailure("watching " + object.interface_name(), cookie.hr(), orvex::GetErrorInfo());
    return false;
  }
  using Clock = std::chrono::steady_clock;
  // A given SECONDS becomes a steady-clock deadline; without it the deadline is time_point::max(),
  // so only a signal or a lost connection ends the watch. For 2.5 seconds the loop makes about ten
  // 250 ms waits.
  const auto deadline = seconds ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(*seconds))
                                : Clock::time_point::max();
  // Wakes a few times a second to notice a lost connection.
  constexpr int kTickMs = 250;
  bool ok = true;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // Each wait lasts the smaller of the time left and one tick, so the final wait ends at the
    // deadline and a lost connection is noticed within a tick.
    if (stop.Wait(static_cast<int>(std::min<int64_t>(left.count(), kTickMs)))) break;
    if (!object.connection()->connected()) {
      PrintFailure("watching " + object.interface_name(), orvex::RPC_S_SERVER_UNAVAILABLE,
                   std::nullopt);
      ok = false;
      break;
    }
  }
  // Unadvise is sent only while the connection was still up; after a deadline or a stop signal the
  // subscription is ended.
  if (ok) object.Unadvise(*cookie);
  return ok;
}

}  // namespace orvexctl
