// typelib_codegen proxies|stubs OUTPUT: writes one of the two C++ faces of the type library.
//
// "proxies" writes orvex_proxies.h, the typed client proxies. For every interface that a class
// of the service implements it writes a class <Name>Proxy (the interface name without its leading
// "I") that wraps a RemoteObject and has one method per member: methods under their own names,
// properties as get_<Name> and put_<Name>. In parameters are passed by value (const reference for
// strings, objects and Variants), out, in/out and retval parameters by pointer, in declared
// order. For every event interface it writes a class <Name>Sink (the name without its leading
// "DI") with one std::function per event and the callback that RemoteObject::Advise takes.
//
// "stubs" writes orvex_stubs.h, the server side of the same members. For every dual interface
// that a class of the service implements it writes
//   template <class Impl> HRESULT Invoke<Interface>(Impl& self, const MemberInfo&, InvokeArgs&);
// a switch on the member's DISPID (and get or put) that takes the inputs out of InvokeArgs, calls
// the typed member function of `self` with the same name and signature as the proxy's method
// (DispatchPtr in place of the proxy's RemoteObject), and writes the out, in/out and retval
// values back into InvokeArgs, also when the call failed. An in/out value starts as its input,
// an out or retval value as the empty value of its type. A served class implements the typed
// member functions (inherited ones count) and forwards its Invoke to the function; a member
// without a body fails to compile. The comment above each function lists the signatures.
//
// Each file is rewritten only when its text changes, so that a rebuild of the type library
// without changes to it recompiles nothing.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "automation/typelib.h"

namespace {

using orvex::ClassInfo;
using orvex::InterfaceInfo;
using orvex::MemberInfo;
using orvex::MemberKind;
using orvex::ParamDir;
using orvex::ParamInfo;
using orvex::VARTYPE;

struct TypeMap {
  VARTYPE vt;
  const char* value_type;  // the C++ type of a value
  const char* in_type;     // how an in parameter is passed
  const char* to_variant;  // makes a Variant of an expression: "Variant::FromI4"
  const char* reader;      // proxy::Read function
  // The server stubs' side: the same, with DispatchPtr for objects.
  const char* server_value_type;
  const char* server_in_type;
  const char* input;  // the InvokeArgs getter of an input: "I4" for args.I4(index)
};

constexpr TypeMap kTypes[] = {
    {orvex::VT_I2, "int16_t", "int16_t", "Variant::FromI2", "proxy::ReadI2", "int16_t", "int16_t",
     "I2"},
    {orvex::VT_I4, "int32_t", "int32_t", "Variant::FromI4", "proxy::ReadI4", "int32_t", "int32_t",
     "I4"},
    {orvex::VT_R8, "double", "double", "Variant::FromR8", "proxy::ReadR8", "double", "double",
     "R8"},
    {orvex::VT_DATE, "double", "double", "Variant::FromDate", "proxy::ReadDate", "double", "double",
     "Date"},
    {orvex::VT_BSTR, "Bstr", "const Bstr&", "Variant::FromBstr", "proxy::ReadBstr", "Bstr",
     "const Bstr&", "Str"},
    {orvex::VT_BOOL, "VARIANT_BOOL", "VARIANT_BOOL", "Variant::FromVariantBool", "proxy::ReadBool",
     "VARIANT_BOOL", "VARIANT_BOOL", "Bool"},
    {orvex::VT_DISPATCH, "std::shared_ptr<RemoteObject>", "const std::shared_ptr<RemoteObject>&",
     "Variant::FromDispatch", "proxy::ReadObject", "DispatchPtr", "const DispatchPtr&", "Dispatch"},
    {orvex::VT_VARIANT, "Variant", "const Variant&", "Variant", "proxy::ReadVariant", "Variant",
     "const Variant&", "Input"},
};

// Reports a table entry that this generator cannot express; the build fails.
[[noreturn]] void Die(const std::string& message) {
  std::cerr << "typelib_codegen: " << message << "\n";
  std::exit(1);
}

const TypeMap& TypeOf(const InterfaceInfo& i, const MemberInfo& m, const ParamInfo& p) {
  for (const TypeMap& t : kTypes) {
    if (t.vt == p.vt) return t;
  }
  Die(std::string(i.name) + "." + std::string(m.name) + ": parameter " + std::string(p.name) +
      " has a type without a C++ mapping");
}

// C++ keywords, and the names of the generated code's own locals.
bool IsReserved(std::string_view s) {
  static const std::set<std::string_view> kKeywords = {
      "and",     "auto",    "bool",   "break",    "case",     "char",   "class",  "const",
      "default", "delete",  "do",     "double",   "else",     "enum",   "false",  "float",
      "for",     "friend",  "if",     "int",      "long",     "new",    "not",    "operator",
      "or",      "private", "public", "return",   "short",    "signed", "sizeof", "static",
      "struct",  "switch",  "this",   "true",     "typedef",  "union",  "using",  "virtual",
      "void",    "while",   "xor",    "register", "template", "r",      "hr",     "event",
      "sink",    "self",    "member", "args"};
  return kKeywords.contains(s);
}

// A parameter name usable as a C++ identifier.
std::string Identifier(std::string_view name) {
  std::string s(name);
  if (IsReserved(s)) s += "_";
  return s;
}

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string StripPrefix(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  return std::string(name);
}

std::string MethodName(const MemberInfo& m) {
  switch (m.kind) {
    case MemberKind::kPropertyGet:
      return "get_" + std::string(m.name);
    case MemberKind::kPropertyPut:
      return "put_" + std::string(m.name);
    case MemberKind::kMethod:
      break;
  }
  return std::string(m.name);
}

const char* KindExpr(MemberKind kind) {
  switch (kind) {
    case MemberKind::kPropertyGet:
      return "MemberKind::kPropertyGet";
    case MemberKind::kPropertyPut:
      return "MemberKind::kPropertyPut";
    case MemberKind::kMethod:
      break;
  }
  return "MemberKind::kMethod";
}

std::string ParamList(const InterfaceInfo& i, const MemberInfo& m) {
  std::string out;
  for (const ParamInfo& p : m.params) {
    if (!out.empty()) out += ", ";
    const TypeMap& t = TypeOf(i, m, p);
    out += p.dir == ParamDir::kIn ? std::string(t.in_type) : std::string(t.value_type) + "*";
    out += " " + Identifier(p.name);
  }
  return out;
}

// The typed member function's parameters on the server.
std::string ServerParamList(const InterfaceInfo& i, const MemberInfo& m) {
  std::string out;
  for (const ParamInfo& p : m.params) {
    if (!out.empty()) out += ", ";
    const TypeMap& t = TypeOf(i, m, p);
    out += p.dir == ParamDir::kIn ? std::string(t.server_in_type)
                                  : std::string(t.server_value_type) + "*";
    out += " " + Identifier(p.name);
  }
  return out;
}

// The call of one member's typed member function, with its outputs written back.
void WriteStubCall(std::ostream& out, const InterfaceInfo& i, const MemberInfo& m,
                   const std::string& indent) {
  std::string call_args;
  std::string locals;
  std::string write_back;
  size_t input = 0;
  size_t output = 0;
  for (const ParamInfo& p : m.params) {
    const TypeMap& t = TypeOf(i, m, p);
    const std::string id = Identifier(p.name);
    if (!call_args.empty()) call_args += ", ";
    if (p.dir == ParamDir::kIn) {
      call_args += "args." + std::string(t.input) + "(" + std::to_string(input++) + ")";
      continue;
    }
    call_args += "&" + id;
    locals += indent + t.server_value_type + " " + id;
    if (p.dir == ParamDir::kInOut) {
      locals += " = args." + std::string(t.input) + "(" + std::to_string(input++) + ")";
    } else {
      locals += "{}";
    }
    locals += ";\n";
    const bool scalar = std::string_view(t.server_value_type) == t.server_in_type;
    const std::string value =
        std::string(t.to_variant) + "(" + (scalar ? id : "std::move(" + id + ")") + ")";
    write_back +=
        indent + (p.dir == ParamDir::kRetval
                      ? "args.SetResult(" + value + ");\n"
                      : "args.SetOutput(" + std::to_string(output++) + ", " + value + ");\n");
  }
  const std::string call = "self." + MethodName(m) + "(" + call_args + ")";
  if (locals.empty()) {
    out << indent << "return " << call << ";\n";
    return;
  }
  out << locals << indent << "const HRESULT hr = " << call << ";\n"
      << write_back << indent << "return hr;\n";
}

void WriteStub(std::ostream& out, const InterfaceInfo& i) {
  out << "// " << i.name << " " << i.iid << ". The typed member functions of Impl:\n";
  for (const MemberInfo& m : i.members) {
    out << "//   HRESULT " << MethodName(m) << "(" << ServerParamList(i, m) << ");\n";
  }
  out << "template <class Impl>\n"
      << "HRESULT Invoke" << i.name << "([[maybe_unused]] Impl& self, const MemberInfo& member,\n"
      << "    [[maybe_unused]] InvokeArgs& args) {\n"
      << "  switch (member.dispid) {\n";
  for (size_t k = 0; k < i.members.size(); ++k) {
    const MemberInfo& m = i.members[k];
    out << "    case " << m.dispid << ": {  // " << m.name << "\n";
    const bool pair = k + 1 < i.members.size() && i.members[k + 1].dispid == m.dispid;
    if (pair) {
      const MemberInfo& put = i.members[++k];
      if (m.kind != MemberKind::kPropertyGet || put.kind != MemberKind::kPropertyPut) {
        Die(std::string(i.name) + "." + std::string(m.name) +
            ": only a property's get and put may share a DISPID");
      }
      out << "      if (member.kind == MemberKind::kPropertyPut) {\n";
      WriteStubCall(out, i, put, "        ");
      out << "      }\n";
    }
    WriteStubCall(out, i, m, "      ");
    out << "    }\n";
  }
  out << "    default:\n"
      << "      return DISP_E_MEMBERNOTFOUND;\n"
      << "  }\n"
      << "}\n\n";
}

void WriteProxy(std::ostream& out, const InterfaceInfo& i) {
  const std::string cls = StripPrefix(i.name, "I") + "Proxy";
  std::set<std::string> names;
  for (const MemberInfo& m : i.members) {
    if (!names.insert(MethodName(m)).second) {
      Die(std::string(i.name) + ": two members map to the C++ name " + MethodName(m));
    }
  }

  out << "// " << i.name << " " << i.iid << "\n"
      << "class " << cls << " {\n"
      << " public:\n"
      << "  static constexpr std::string_view kInterfaceName = " << Quote(i.name) << ";\n\n"
      << "  " << cls << "() = default;\n"
      << "  // Calls fail with E_NOINTERFACE unless `object` implements " << i.name << ".\n"
      << "  explicit " << cls
      << "(std::shared_ptr<RemoteObject> object) : object_(std::move(object)) {}\n"
      << "  const std::shared_ptr<RemoteObject>& object() const { return object_; }\n"
      << "  explicit operator bool() const { return object_ != nullptr; }\n";
  if (!i.members.empty()) out << "\n";
  for (const MemberInfo& m : i.members) {
    out << "  HRESULT " << MethodName(m) << "(" << ParamList(i, m) << ") const;\n";
  }
  out << "\n private:\n  std::shared_ptr<RemoteObject> object_;\n};\n\n";

  for (const MemberInfo& m : i.members) {
    const std::string method = MethodName(m);
    out << "inline HRESULT " << cls << "::" << method << "(" << ParamList(i, m) << ") const {\n"
        << "  if (const HRESULT hr = proxy::Check(object_.get(), kInterfaceName); Failed(hr)) "
           "return hr;\n";
    std::string pointers;
    std::string inputs;
    for (const ParamInfo& p : m.params) {
      const TypeMap& t = TypeOf(i, m, p);
      const std::string id = Identifier(p.name);
      if (p.dir != ParamDir::kIn) pointers += (pointers.empty() ? "" : ", ") + id;
      if (p.dir == ParamDir::kIn || p.dir == ParamDir::kInOut) {
        if (!inputs.empty()) inputs += ", ";
        inputs +=
            std::string(t.to_variant) + "(" + (p.dir == ParamDir::kInOut ? "*" : "") + id + ")";
      }
    }
    if (!pointers.empty()) {
      out << "  if (proxy::AnyNull(" << pointers << ")) return proxy::NullOutput(kInterfaceName, "
          << Quote(method) << ");\n";
    }
    out << "  proxy::Reply r(object_->Invoke(" << m.dispid << ", " << KindExpr(m.kind)
        << ", std::vector<Variant>{" << inputs << "}),\n"
        << "                 kInterfaceName, " << Quote(method) << ");\n";
    size_t output = 0;
    for (const ParamInfo& p : m.params) {
      if (p.dir == ParamDir::kIn) continue;
      const TypeMap& t = TypeOf(i, m, p);
      const std::string source =
          p.dir == ParamDir::kRetval ? "r.Retval()" : "r.Output(" + std::to_string(output++) + ")";
      out << "  r.Read(" << source << ", " << Quote(p.name) << ", " << t.reader << ", "
          << Identifier(p.name) << ");\n";
    }
    out << "  return r.Finish();\n}\n\n";
  }
}

void WriteSink(std::ostream& out, const InterfaceInfo& i) {
  const std::string cls = StripPrefix(i.name, "DI") + "Sink";
  out << "// " << i.name << " " << i.iid << "\n"
      << "class " << cls << " {\n"
      << " public:\n"
      << "  static constexpr std::string_view kInterfaceName = " << Quote(i.name) << ";\n\n";
  for (const MemberInfo& m : i.members) {
    std::string params;
    for (const ParamInfo& p : m.params) {
      if (p.dir != ParamDir::kIn) {
        Die(std::string(i.name) + "." + std::string(m.name) + ": events take in parameters only");
      }
      if (!params.empty()) params += ", ";
      params += std::string(TypeOf(i, m, p).in_type) + " " + Identifier(p.name);
    }
    out << "  std::function<void(" << params << ")> On" << m.name << ";\n";
  }
  out << "\n"
      << "  // Calls the handler of the event, when it has one and the arguments convert to the\n"
      << "  // declared types; other events are ignored.\n"
      << "  void Dispatch(const EventCall& event) const {\n"
      << "    switch (event.dispid) {\n";
  for (const MemberInfo& m : i.members) {
    out << "      case " << m.dispid << ": {\n"
        << "        if (!On" << m.name << " || event.args.size() != " << m.params.size()
        << ") return;\n";
    std::string call_args;
    for (size_t k = 0; k < m.params.size(); ++k) {
      const TypeMap& t = TypeOf(i, m, m.params[k]);
      const std::string a = "a" + std::to_string(k);
      out << "        " << t.value_type << " " << a << "{};\n"
          << "        if (Failed(" << t.reader << "(event.args[" << k << "], &" << a
          << "))) return;\n";
      call_args += (k ? ", " : "") + a;
    }
    out << "        On" << m.name << "(" << call_args << ");\n"
        << "        return;\n"
        << "      }\n";
  }
  out << "      default:\n"
      << "        return;\n"
      << "    }\n"
      << "  }\n\n"
      << "  // A callback for RemoteObject::Advise, holding a copy of the handlers.\n"
      << "  EventCallback Callback() const {\n"
      << "    return [sink = *this](const EventCall& event) { sink.Dispatch(event); };\n"
      << "  }\n"
      << "  HrOr<uint32_t> AdviseOn(RemoteObject& source) const { return "
         "source.Advise(Callback()); }\n"
      << "};\n\n";
}

bool ServedInterface(const orvex::TypeLibrary& library, const InterfaceInfo& i) {
  for (const ClassInfo& c : library.classes()) {
    if (c.served_by_service && c.interface_name == i.name) return true;
  }
  return false;
}

std::string RenderStubs(const orvex::TypeLibrary& library) {
  std::ostringstream out;
  out << "// Server stubs of the Orvex automation interfaces. Generated by typelib_codegen from\n"
      << "// the type library; do not edit. See tools/typelib_codegen.cpp for the mapping.\n"
      << "#pragma once\n\n"
      << "#include <cstdint>\n#include <utility>\n\n"
      << "#include \"automation/bstr.h\"\n#include \"automation/hresult.h\"\n"
      << "#include \"automation/server/automation_object.h\"\n"
      << "#include \"automation/typelib.h\"\n#include \"automation/variant.h\"\n\n"
      << "namespace orvex {\n\n";
  for (const InterfaceInfo& i : library.interfaces()) {
    if (!i.is_event_interface && ServedInterface(library, i)) WriteStub(out, i);
  }
  out << "}  // namespace orvex\n";
  return out.str();
}

std::string RenderProxies(const orvex::TypeLibrary& library) {
  std::ostringstream out;
  out << "// Typed proxies of the Orvex automation interfaces. Generated by typelib_codegen from\n"
      << "// the type library; do not edit. See tools/typelib_codegen.cpp for the mapping.\n"
      << "#pragma once\n\n"
      << "#include <cstdint>\n#include <functional>\n#include <memory>\n#include <string_view>\n"
      << "#include <utility>\n#include <vector>\n\n"
      << "#include \"automation/bstr.h\"\n#include \"automation/hresult.h\"\n"
      << "#include \"automation/typelib.h\"\n#include \"automation/variant.h\"\n"
      << "#include \"client/connection.h\"\n#include \"client/proxy_support.h\"\n"
      << "#include \"client/remote_object.h\"\n\n"
      << "namespace orvex::client {\n\n";
  for (const InterfaceInfo& i : library.interfaces()) {
    if (!i.is_event_interface && ServedInterface(library, i)) WriteProxy(out, i);
  }
  for (const InterfaceInfo& i : library.interfaces()) {
    if (i.is_event_interface) WriteSink(out, i);
  }
  out << "}  // namespace orvex::client\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc == 3 ? argv[1] : "";
  if (what != "proxies" && what != "stubs") {
    std::cerr << "usage: typelib_codegen proxies|stubs OUTPUT.h\n";
    return 2;
  }
  const std::string path = argv[2];
  const std::string text = what == "proxies" ? RenderProxies(orvex::OrvexTypeLibrary())
                                             : RenderStubs(orvex::OrvexTypeLibrary());
  std::ifstream existing(path, std::ios::binary);
  if (existing) {
    std::ostringstream old;
    old << existing.rdbuf();
    if (old.str() == text) return 0;
  }
  const std::string temp = path + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
      std::cerr << "typelib_codegen: cannot write " << temp << "\n";
      return 1;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::perror(("typelib_codegen: rename to " + path).c_str());
    return 1;
  }
  return 0;
}
