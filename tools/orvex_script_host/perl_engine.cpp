// PerlScript on an embedded Perl interpreter.
//
// DESIGN. One interpreter per run: perl_parse compiles the bootstrap program
// (perl_bootstrap.h) with the script in a variable, perl_run runs it, and the engine reads the
// outcome it left. The interpreter gets this process's environment and loads XS modules of the
// Perl library through DynaLoader. Orvex::Automation's native functions keep the objects in a
// table by number (a script can only ever name an object it was given) and never croak: Perl's
// die is a longjmp, which would skip the destructors of their C++ objects, so they return
// (1, value) or (0, message, HRESULT) and the Perl side dies.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/change_type.h"
#include "automation/safearray.h"
#include "tools/orvex_script_host/engines.h"
#include "tools/orvex_script_host/perl_bootstrap.h"

// After the C++ headers: Perl's headers define macros with common names.
#include <EXTERN.h>
#include <XSUB.h>
#include <perl.h>

extern char** environ;
EXTERN_C void boot_DynaLoader(pTHX_ CV* cv);

namespace orvex::script_host {
namespace {

using client::RemoteObject;

constexpr const char* kSyntaxSource = "PerlScript compilation error";
constexpr const char* kRuntimeSource = "PerlScript runtime error";
constexpr const char* kObjectClass = "Orvex::Automation";

// The run's automation and the objects the script holds, by number. One run per process.
struct PerlRun {
  ScriptAutomation* automation = nullptr;
  std::map<IV, std::shared_ptr<RemoteObject>> objects;
  IV next_number = 1;
};
PerlRun* g_run = nullptr;

SV* NewObjectSv(pTHX_ std::shared_ptr<RemoteObject> object) {
  const IV number = g_run->next_number++;
  g_run->objects.emplace(number, std::move(object));
  return sv_setref_iv(newSV(0), kObjectClass, number);
}

// A new SV for a value: numbers (dates too), texts (UTF-8 bytes), booleans, undef for EMPTY
// and NULL, objects blessed into Orvex::Automation, arrays as array references.
SV* NewValueSv(pTHX_ const Variant& value) {
  if (value.is_array()) {
    const SafeArray* array = value.array();
    AV* elements = newAV();
    for (uint32_t i = 0; i < array->Count(); ++i) {
      HrOr<Variant> element = array->GetElement(array->GetLBound() + static_cast<int32_t>(i));
      av_push(elements, element.ok() ? NewValueSv(aTHX_ * element) : newSV(0));
    }
    return newRV_noinc(reinterpret_cast<SV*>(elements));
  }
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return newSV(0);
    case VT_BSTR:
      return newSVpvn(value.GetBstr()->str().data(), value.GetBstr()->str().size());
    case VT_BOOL:
      return newSVsv(*value.GetBool() != 0 ? &PL_sv_yes : &PL_sv_no);
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI4:
    case VT_ERROR: {
      HrOr<Variant> wide = ChangeType(value, VT_I8);
      return wide.ok() ? newSViv(static_cast<IV>(*wide->GetI8())) : newSV(0);
    }
    case VT_DISPATCH:
      if (auto object = client::AsRemoteObject(value)) return NewObjectSv(aTHX_ std::move(object));
      return newSV(0);
    default:
      break;
  }
  HrOr<Variant> number = ChangeType(value, VT_R8);
  return number.ok() ? newSVnv(*number->GetR8()) : newSV(0);
}

// The object an Orvex::Automation reference names; null for anything else.
std::shared_ptr<RemoteObject> ObjectOfSv(pTHX_ SV* sv) {
  if (!SvROK(sv) || !sv_derived_from(sv, kObjectClass)) return nullptr;
  const auto it = g_run->objects.find(SvIV(SvRV(sv)));
  return it == g_run->objects.end() ? nullptr : it->second;
}

// The automation value of a Perl value; nullopt for a reference that is no Orvex object.
std::optional<Variant> ToVariant(pTHX_ SV* sv) {
  if (SvROK(sv)) {
    std::shared_ptr<RemoteObject> object = ObjectOfSv(aTHX_ sv);
    if (!object) return std::nullopt;
    return Variant::FromDispatch(std::move(object));
  }
  if (!SvOK(sv)) return Variant();
#ifdef SvIsBOOL
  if (SvIsBOOL(sv)) return Variant::FromBool(SvTRUE(sv));
#endif
  if (SvIOK(sv)) {
    const IV number = SvIV(sv);
    if (number >= INT32_MIN && number <= INT32_MAX) {
      return Variant::FromI4(static_cast<int32_t>(number));
    }
    return Variant::FromR8(static_cast<double>(number));
  }
  if (SvNOK(sv)) return Variant::FromR8(SvNV(sv));
  STRLEN length = 0;
  const char* text = SvPV(sv, length);
  return Variant::FromBstr(Bstr(std::string(text, length)));
}

// The native functions' results: (1, value) or (0, message, HRESULT), on Perl's stack at
// `base` (ST(0)); returns how many were put.
int PutSuccess(pTHX_ SV** base, SV* value) {
  base[0] = sv_2mortal(newSViv(1));
  base[1] = sv_2mortal(value);
  return 2;
}
int PutFailure(pTHX_ SV** base, const std::string& message, HRESULT hr) {
  base[0] = sv_2mortal(newSViv(0));
  base[1] = sv_2mortal(newSVpvn(message.data(), message.size()));
  base[2] = sv_2mortal(newSViv(hr));
  return 3;
}
int PutResult(pTHX_ SV** base, const AutomationResult& result) {
  if (Failed(result.hr)) return PutFailure(aTHX_ base, result.error, result.hr);
  return PutSuccess(aTHX_ base, NewValueSv(aTHX_ result.value));
}

// _create($progId)
int Create(pTHX_ SV** base, int items) {
  if (items != 1)
    return PutFailure(aTHX_ base, "Orvex::Automation->new needs a class name", E_INVALIDARG);
  STRLEN length = 0;
  const char* prog_id = SvPV(base[0], length);
  return PutResult(aTHX_ base, g_run->automation->Create(std::string_view(prog_id, length)));
}

// _invoke($number, $name, @args): a method when the object has one of that name; else without
// arguments the property get, with one the property put.
int Invoke(pTHX_ SV** base, int items) {
  if (items < 2) return PutFailure(aTHX_ base, "no member named", E_INVALIDARG);
  const auto it = g_run->objects.find(SvIV(base[0]));
  if (it == g_run->objects.end()) {
    return PutFailure(aTHX_ base, "The object has been released", RPC_E_DISCONNECTED);
  }
  std::shared_ptr<RemoteObject> object = it->second;
  STRLEN length = 0;
  const char* name_text = SvPV(base[1], length);
  const std::string name(name_text, length);
  std::vector<Variant> args;
  for (int i = 2; i < items; ++i) {
    std::optional<Variant> value = ToVariant(aTHX_ base[i]);
    if (!value) {
      return PutFailure(aTHX_ base,
                        "Type mismatch: only numbers, texts, undef and Orvex objects can be "
                        "passed to an Orvex object",
                        DISP_E_TYPEMISMATCH);
    }
    args.push_back(std::move(*value));
  }
  const std::optional<MemberKind> read = ScriptAutomation::ReadKind(*object, name);
  MemberKind kind;
  if (read == MemberKind::kMethod) {
    kind = MemberKind::kMethod;
  } else if (args.empty() && read) {
    kind = MemberKind::kPropertyGet;
  } else if (args.size() == 1 && ScriptAutomation::CanWrite(*object, name)) {
    kind = MemberKind::kPropertyPut;
  } else {
    return PutFailure(
        aTHX_ base,
        "Object doesn't support this property or method: " + object->interface_name() + "." + name,
        DISP_E_MEMBERNOTFOUND);
  }
  return PutResult(aTHX_ base, g_run->automation->Invoke(*object, name, kind, std::move(args)));
}

// _release($number)
int Release(pTHX_ SV** base, int items) {
  if (items == 1) g_run->objects.erase(SvIV(base[0]));
  return 0;
}

// The XS entry points: Perl's calling convention around the functions above. The stack has
// room for three results (EXTEND), whatever the number of arguments.
template <int (*Body)(pTHX_ SV**, int)>
XS_INTERNAL(Xsub) {
  dXSARGS;
  PERL_UNUSED_VAR(cv);
  EXTEND(SP, 3);
  const int results = Body(aTHX_ & ST(0), items);
  XSRETURN(results);
}

void InitXs(pTHX) {
  newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
  newXS("Orvex::Automation::_create", Xsub<Create>, __FILE__);
  newXS("Orvex::Automation::_invoke", Xsub<Invoke>, __FILE__);
  newXS("Orvex::Automation::_release", Xsub<Release>, __FILE__);
}

std::string StringVar(pTHX_ const char* name) {
  SV* sv = get_sv(name, 0);
  if (sv == nullptr || !SvOK(sv)) return {};
  STRLEN length = 0;
  const char* text = SvPV(sv, length);
  return std::string(text, length);
}

IV NumberVar(pTHX_ const char* name) {
  SV* sv = get_sv(name, 0);
  return sv == nullptr || !SvOK(sv) ? 0 : SvIV(sv);
}

}  // namespace

ScriptOutcome RunPerlScript(std::string_view script, ScriptAutomation& automation) {
  PerlRun run;
  run.automation = &automation;
  g_run = &run;

  int argc = 0;
  char** argv = nullptr;
  char** env = environ;
  PERL_SYS_INIT3(&argc, &argv, &env);
  PerlInterpreter* my_perl = perl_alloc();
  perl_construct(my_perl);
  PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
  std::string program = kPerlBootstrap;
  char arg0[] = "orvex-script-host";
  char arg1[] = "-e";
  char* args[] = {arg0, arg1, program.data(), nullptr};

  ScriptOutcome outcome;
  if (perl_parse(my_perl, InitXs, 3, args, environ) != 0) {
    outcome = {ScriptOutcome::Kind::kRuntimeError,
               "The Perl interpreter could not start",
               kRuntimeSource,
               0,
               0,
               static_cast<int32_t>(E_FAIL)};
  } else {
    sv_setpvn(get_sv("Orvex::Host::source", GV_ADD), script.data(), script.size());
    const int exit_status = perl_run(my_perl);
    const std::string kind = StringVar(aTHX_ "Orvex::Host::kind");
    if (kind == "ok") {
      outcome = {};
    } else if (kind == "syntax" || kind == "runtime") {
      outcome.kind =
          kind == "syntax" ? ScriptOutcome::Kind::kSyntaxError : ScriptOutcome::Kind::kRuntimeError;
      outcome.source = kind == "syntax" ? kSyntaxSource : kRuntimeSource;
      outcome.description = StringVar(aTHX_ "Orvex::Host::description");
      outcome.line = static_cast<uint32_t>(NumberVar(aTHX_ "Orvex::Host::line"));
      outcome.code = static_cast<int32_t>(NumberVar(aTHX_ "Orvex::Host::code"));
    } else if (exit_status == 0) {
      outcome = {};  // exit(0): the script ended on purpose
    } else {
      outcome = {ScriptOutcome::Kind::kRuntimeError,
                 "The script ended with exit(" + std::to_string(exit_status) + ")",
                 kRuntimeSource,
                 0,
                 0,
                 exit_status};
    }
  }
  perl_destruct(my_perl);
  perl_free(my_perl);
  PERL_SYS_TERM();
  g_run = nullptr;
  return outcome;
}

}  // namespace orvex::script_host
