// JScript on Duktape.
//
// DESIGN. One heap per run. The script is compiled as a program named "script" (so that error
// positions name it) and called once. Automation objects are Proxies: the target holds, under
// a hidden key, a heap-allocated shared_ptr to the RemoteObject (freed by the target's
// finalizer), and one handler with get and set traps serves every object. A read of a method
// gives a native function bound to the object and the name; a read of a property calls the
// property get at once; a write calls the property put. Failed calls throw an Error whose
// message is the server's description and whose `number` is the HRESULT.
//
// Duktape throws by longjmp, which would skip the destructors of C++ objects. So the body of
// every native function pushes an error object and returns kThrow instead of throwing; a
// wrapper without C++ objects of its own (Native) then throws it, once the body's objects are
// gone. What was thrown out of the script is read under duk_safe_call, since reading it may run
// the script's own getters.
#include <duktape.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "automation/change_type.h"
#include "automation/safearray.h"
#include "platform/utf.h"
#include "tools/orvex_script_host/engines.h"

namespace orvex::script_host {
namespace {

using client::RemoteObject;

constexpr const char* kFileName = "script";
constexpr const char* kSyntaxSource = "JScript compilation error";
constexpr const char* kRuntimeSource = "JScript runtime error";
// The numbers a script sees for an error without its own: JScript's "Syntax error" and
// "Exception thrown and not caught".
constexpr int32_t kSyntaxErrorCode = static_cast<int32_t>(0x800A03EA);
constexpr int32_t kUncaughtCode = static_cast<int32_t>(0x800A139E);
constexpr int32_t kNoSuchMemberCode = static_cast<int32_t>(0x800A01B6);

#define ORVEX_KEY(name) DUK_HIDDEN_SYMBOL("orvex_" name)

ScriptAutomation& AutomationOf(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, ORVEX_KEY("automation"));
  auto* automation = static_cast<ScriptAutomation*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return *automation;
}

// What a native body returns after pushing the error to throw.
constexpr duk_ret_t kThrow = -1000;

template <duk_ret_t (*Body)(duk_context*)>
duk_ret_t Native(duk_context* ctx) {
  const duk_ret_t result = Body(ctx);
  return result == kThrow ? duk_throw(ctx) : result;
}

// Pushes an Error with `message` and `number`; returns kThrow.
duk_ret_t ThrowError(duk_context* ctx, const std::string& message, int32_t number) {
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", message.c_str());
  duk_push_int(ctx, number);
  duk_put_prop_string(ctx, -2, "number");
  return kThrow;
}

duk_ret_t ThrowFailure(duk_context* ctx, const AutomationResult& result) {
  return ThrowError(ctx, result.error, static_cast<int32_t>(result.hr));
}

// The object that the Proxy target at `index` stands for.
std::shared_ptr<RemoteObject> TargetObject(duk_context* ctx, duk_idx_t index) {
  duk_get_prop_string(ctx, index, ORVEX_KEY("object"));
  auto* held = static_cast<std::shared_ptr<RemoteObject>*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return held == nullptr ? nullptr : *held;
}

duk_ret_t FinalizeTarget(duk_context* ctx) {
  duk_get_prop_string(ctx, 0, ORVEX_KEY("object"));
  delete static_cast<std::shared_ptr<RemoteObject>*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, 0, ORVEX_KEY("object"));
  return 0;
}

void PushObject(duk_context* ctx, std::shared_ptr<RemoteObject> object);

// Pushes the script's form of a value: numbers (dates too) as numbers, texts, booleans, null,
// undefined for EMPTY, objects wrapped, arrays as arrays.
void PushVariant(duk_context* ctx, const Variant& value) {
  if (value.is_array()) {
    const SafeArray* array = value.array();
    duk_push_array(ctx);
    for (uint32_t i = 0; i < array->Count(); ++i) {
      HrOr<Variant> element = array->GetElement(array->GetLBound() + static_cast<int32_t>(i));
      if (element.ok()) {
        PushVariant(ctx, *element);
      } else {
        duk_push_undefined(ctx);
      }
      duk_put_prop_index(ctx, -2, i);
    }
    return;
  }
  switch (value.vt()) {
    case VT_EMPTY:
      duk_push_undefined(ctx);
      return;
    case VT_NULL:
      duk_push_null(ctx);
      return;
    case VT_BSTR:
      duk_push_lstring(ctx, value.GetBstr()->str().data(), value.GetBstr()->str().size());
      return;
    case VT_BOOL:
      duk_push_boolean(ctx, *value.GetBool() != 0);
      return;
    case VT_ERROR:
      duk_push_int(ctx, *value.GetError());
      return;
    case VT_DISPATCH:
      if (auto object = client::AsRemoteObject(value)) {
        PushObject(ctx, std::move(object));
      } else {
        duk_push_null(ctx);
      }
      return;
    default:
      break;
  }
  HrOr<Variant> number = ChangeType(value, VT_R8);
  if (number.ok()) {
    duk_push_number(ctx, *number->GetR8());
  } else {
    duk_push_undefined(ctx);
  }
}

// The automation value of the script value at `index`; nullopt for one that has none (a plain
// object, a function).
std::optional<Variant> ToVariant(duk_context* ctx, duk_idx_t index) {
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_UNDEFINED:
      return Variant();
    case DUK_TYPE_NULL:
      return Variant::Null();
    case DUK_TYPE_BOOLEAN:
      return Variant::FromBool(duk_get_boolean(ctx, index) != 0);
    case DUK_TYPE_NUMBER: {
      const double number = duk_get_number(ctx, index);
      if (std::trunc(number) == number && number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max()) {
        return Variant::FromI4(static_cast<int32_t>(number));
      }
      return Variant::FromR8(number);
    }
    case DUK_TYPE_STRING: {
      duk_size_t length = 0;
      const char* text = duk_get_lstring(ctx, index, &length);
      return Variant::FromBstr(Bstr(std::string(text, length)));
    }
    case DUK_TYPE_OBJECT:
      // Hidden keys are not seen by the Proxy's traps: this reads the target's own.
      if (duk_get_prop_string(ctx, index, ORVEX_KEY("object")) && duk_is_pointer(ctx, -1)) {
        auto* held = static_cast<std::shared_ptr<RemoteObject>*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
        if (held != nullptr) return Variant::FromDispatch(*held);
        return std::nullopt;
      }
      duk_pop(ctx);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The arguments of the running native function, from `first` on.
std::optional<std::vector<Variant>> Arguments(duk_context* ctx, duk_idx_t first) {
  std::vector<Variant> args;
  for (duk_idx_t i = first; i < duk_get_top(ctx); ++i) {
    std::optional<Variant> value = ToVariant(ctx, i);
    if (!value) return std::nullopt;
    args.push_back(std::move(*value));
  }
  return args;
}

duk_ret_t TypeMismatch(duk_context* ctx) {
  return ThrowError(ctx,
                    "Type mismatch: only numbers, texts, booleans, null and Orvex objects "
                    "can be passed to an Orvex object",
                    static_cast<int32_t>(DISP_E_TYPEMISMATCH));
}

duk_ret_t NoSuchMember(duk_context* ctx, const RemoteObject& object, std::string_view name) {
  return ThrowError(ctx,
                    "Object doesn't support this property or method: " + object.interface_name() +
                        "." + std::string(name),
                    kNoSuchMemberCode);
}

// A method of an object, called: its own properties name the target and the member.
duk_ret_t CallMethod(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, ORVEX_KEY("target"));
  std::shared_ptr<RemoteObject> object = TargetObject(ctx, -1);
  duk_get_prop_string(ctx, -2, ORVEX_KEY("name"));
  const std::string name = duk_get_string(ctx, -1);
  duk_pop_3(ctx);
  if (!object) return ThrowError(ctx, "The object has been released", kUncaughtCode);
  std::optional<std::vector<Variant>> args = Arguments(ctx, 0);
  if (!args) return TypeMismatch(ctx);
  AutomationResult result =
      AutomationOf(ctx).Invoke(*object, name, MemberKind::kMethod, std::move(*args));
  if (Failed(result.hr)) return ThrowFailure(ctx, result);
  PushVariant(ctx, result.value);
  return 1;
}

duk_ret_t ObjectToString(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, ORVEX_KEY("text"));
  return 1;
}

// The `get` trap: (target, key, receiver).
duk_ret_t GetTrap(duk_context* ctx) {
  duk_size_t length = 0;
  const char* key = duk_get_lstring(ctx, 1, &length);
  // Symbols (Symbol.toPrimitive...) arrive as strings starting with a byte above 0x7F; an
  // object has none of its own.
  if (key == nullptr || (length > 0 && static_cast<unsigned char>(key[0]) >= 0x80)) {
    duk_push_undefined(ctx);
    return 1;
  }
  const std::string name(key, length);
  std::shared_ptr<RemoteObject> object = TargetObject(ctx, 0);
  if (!object) return ThrowError(ctx, "The object has been released", kUncaughtCode);
  const std::optional<MemberKind> kind = ScriptAutomation::ReadKind(*object, name);
  if (kind == MemberKind::kPropertyGet) {
    AutomationResult result = AutomationOf(ctx).Invoke(*object, name, *kind, {});
    if (Failed(result.hr)) return ThrowFailure(ctx, result);
    PushVariant(ctx, result.value);
    return 1;
  }
  if (kind == MemberKind::kMethod) {
    duk_push_c_function(ctx, Native<CallMethod>, DUK_VARARGS);
    duk_dup(ctx, 0);
    duk_put_prop_string(ctx, -2, ORVEX_KEY("target"));
    duk_push_lstring(ctx, name.data(), name.size());
    duk_put_prop_string(ctx, -2, ORVEX_KEY("name"));
    return 1;
  }
  if (name == "toString" || name == "valueOf") {
    duk_push_c_function(ctx, ObjectToString, 0);
    const std::string text = "[object " + object->interface_name() + "]";
    duk_push_lstring(ctx, text.data(), text.size());
    duk_put_prop_string(ctx, -2, ORVEX_KEY("text"));
    return 1;
  }
  return NoSuchMember(ctx, *object, name);
}

// The `set` trap: (target, key, value, receiver).
duk_ret_t SetTrap(duk_context* ctx) {
  duk_size_t length = 0;
  const char* key = duk_get_lstring(ctx, 1, &length);
  std::shared_ptr<RemoteObject> object = TargetObject(ctx, 0);
  if (!object) return ThrowError(ctx, "The object has been released", kUncaughtCode);
  const std::string name = key == nullptr ? std::string() : std::string(key, length);
  if (!ScriptAutomation::CanWrite(*object, name)) return NoSuchMember(ctx, *object, name);
  std::optional<Variant> value = ToVariant(ctx, 2);
  if (!value) return TypeMismatch(ctx);
  std::vector<Variant> args;
  args.push_back(std::move(*value));
  AutomationResult result =
      AutomationOf(ctx).Invoke(*object, name, MemberKind::kPropertyPut, std::move(args));
  if (Failed(result.hr)) return ThrowFailure(ctx, result);
  duk_push_true(ctx);
  return 1;
}

void PushObject(duk_context* ctx, std::shared_ptr<RemoteObject> object) {
  duk_push_object(ctx);  // the target
  duk_push_pointer(ctx, new std::shared_ptr<RemoteObject>(std::move(object)));
  duk_put_prop_string(ctx, -2, ORVEX_KEY("object"));
  duk_push_c_function(ctx, FinalizeTarget, 1);
  duk_set_finalizer(ctx, -2);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, ORVEX_KEY("handler"));
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
}

// new ActiveXObject(progId), or called without new.
duk_ret_t CreateObject(duk_context* ctx) {
  const char* prog_id = duk_get_string(ctx, 0);
  if (prog_id == nullptr) {
    return ThrowError(ctx, "ActiveXObject needs the name of a class", kUncaughtCode);
  }
  AutomationResult result = AutomationOf(ctx).Create(prog_id);
  if (Failed(result.hr)) return ThrowFailure(ctx, result);
  PushVariant(ctx, result.value);
  return 1;
}

// print(...): the arguments as text, separated by blanks, as one line.
duk_ret_t Print(duk_context* ctx) {
  std::string line;
  for (duk_idx_t i = 0; i < duk_get_top(ctx); ++i) {
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, i, &length);
    if (i > 0) line += ' ';
    line.append(text, length);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

void DefineGlobals(duk_context* ctx, ScriptAutomation& automation) {
  duk_push_global_stash(ctx);
  duk_push_pointer(ctx, &automation);
  duk_put_prop_string(ctx, -2, ORVEX_KEY("automation"));
  duk_push_object(ctx);
  duk_push_c_function(ctx, Native<GetTrap>, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, Native<SetTrap>, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_put_prop_string(ctx, -2, ORVEX_KEY("handler"));
  duk_pop(ctx);

  duk_push_c_function(ctx, Print, DUK_VARARGS);
  duk_put_global_string(ctx, "print");
  duk_push_object(ctx);
  duk_push_c_function(ctx, Print, DUK_VARARGS);
  duk_put_prop_string(ctx, -2, "Echo");
  duk_put_global_string(ctx, "WScript");
  duk_push_c_function(ctx, Native<CreateObject>, 1);
  duk_put_global_string(ctx, "ActiveXObject");
}

// The text of property `name` of the object at the top; empty when it has none.
std::string StringProperty(duk_context* ctx, const char* name) {
  std::string text;
  if (duk_get_prop_string(ctx, -1, name) && duk_is_string(ctx, -1)) text = duk_get_string(ctx, -1);
  duk_pop(ctx);
  return text;
}

// The line of the script that the error at the top was raised on: its own position when it
// names the script, else the innermost script frame of its stack trace (an error raised by
// the engine or by a native function names their C file); 0 when there is none.
uint32_t ErrorLine(duk_context* ctx) {
  if (StringProperty(ctx, "fileName") == kFileName) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    const uint32_t line = duk_get_uint(ctx, -1);
    duk_pop(ctx);
    return line;
  }
  const std::string stack = StringProperty(ctx, "stack");
  const std::string marker = std::string("(") + kFileName + ":";
  const size_t at = stack.find(marker);
  if (at == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(stack.c_str() + at + marker.size(), nullptr, 10));
}

// Fills the outcome (udata) from the thrown value at the top; run by duk_safe_call, since
// reading a property of a thrown object may run the script's own getters.
duk_ret_t ReadThrown(duk_context* ctx, void* udata) {
  ScriptOutcome& outcome = *static_cast<ScriptOutcome*>(udata);
  if (!duk_is_error(ctx, -1)) {
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    outcome.description = "Exception thrown and not caught: " + std::string(text, length);
    return 0;
  }
  outcome.line = ErrorLine(ctx);
  outcome.description = StringProperty(ctx, "message");
  // Duktape's syntax errors end in " (line N)", which the line number says already.
  std::string& message = outcome.description;
  if (const size_t at = message.rfind(" (line ");
      at != std::string::npos && message.back() == ')') {
    message.erase(at);
  }
  const std::string name = StringProperty(ctx, "name");
  if (!name.empty() && name != "Error") message = name + ": " + message;
  if (duk_get_prop_string(ctx, -1, "number") && duk_is_number(ctx, -1)) {
    outcome.code = static_cast<int32_t>(duk_get_int(ctx, -1));
  }
  return 0;
}

// The outcome for the error (or other thrown value) at the top of the stack.
ScriptOutcome ErrorOutcome(duk_context* ctx, ScriptOutcome::Kind kind) {
  ScriptOutcome outcome;
  outcome.kind = kind;
  outcome.source = kind == ScriptOutcome::Kind::kSyntaxError ? kSyntaxSource : kRuntimeSource;
  outcome.code = kind == ScriptOutcome::Kind::kSyntaxError ? kSyntaxErrorCode : kUncaughtCode;
  if (duk_safe_call(ctx, ReadThrown, &outcome, 1, 1) != 0) {
    outcome.description = "Exception thrown and not caught (its description cannot be read)";
  }
  return outcome;
}

}  // namespace

ScriptOutcome RunJScript(std::string_view script, ScriptAutomation& automation) {
  // Duktape takes UTF-8 only; other bytes become U+FFFD, so a stray byte in a comment or a
  // string does not stop the script.
  const std::string source = Utf16ToUtf8(Utf8ToUtf16(script));
  std::unique_ptr<duk_context, void (*)(duk_context*)> heap(duk_create_heap_default(),
                                                            duk_destroy_heap);
  duk_context* ctx = heap.get();
  if (ctx == nullptr) {
    return {ScriptOutcome::Kind::kRuntimeError, "Out of memory", kRuntimeSource, 0, 0,
            static_cast<int32_t>(E_OUTOFMEMORY)};
  }
  DefineGlobals(ctx, automation);
  duk_push_string(ctx, kFileName);
  if (duk_pcompile_lstring_filename(ctx, 0, source.data(), source.size()) != 0) {
    return ErrorOutcome(ctx, ScriptOutcome::Kind::kSyntaxError);
  }
  if (duk_pcall(ctx, 0) != 0) return ErrorOutcome(ctx, ScriptOutcome::Kind::kRuntimeError);
  return {};
}

}  // namespace orvex::script_host
