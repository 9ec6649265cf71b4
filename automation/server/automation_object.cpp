/*
 * Turns one call's coerced inputs into the views a member body reads and the outputs and result it
 * fills in. The InvokeArgs constructor walks the member's parameters in declared order, copying
 * kInOut inputs into outputs and giving kOut and kRetval slots the empty value of their type. Its
 * accessors return zero, null or EMPTY for an index past the end or a value of another type
 * instead of failing. AutomationObject creates a connection point only when its class names a
 * source interface. Fire queues events on the notification queue under this object, and
 * CoDisconnectObject marks the object and disconnects that point.
 */
#include "automation_object.h"

#include "automation/change_type.h"
#include "automation/server/notification_queue.h"

namespace orvex {
namespace {

// The value an output of type `vt` holds until the body sets it.
Variant EmptyValueOf(VARTYPE vt) {
  // VT_VARIANT, VT_BSTR and VT_DISPATCH have a fixed empty value; other types go through
  // ChangeType of EMPTY.
  switch (vt) {
    case VT_VARIANT:
      return Variant();
    case VT_BSTR:
      return Variant::FromBstr(Bstr());
    case VT_DISPATCH:
      return Variant::FromDispatch(nullptr);
    // The plain types that members declare most, without a conversion.
    case VT_I4:
      return Variant::FromI4(0);
    case VT_BOOL:
      return Variant::FromBool(false);
    case VT_DATE:
      return Variant::FromDate(0);
    default: {
      HrOr<Variant> zero = ChangeType(Variant(), vt);
      // When ChangeType cannot give the type a zero, the slot starts as VT_EMPTY.
      return zero.ok() ? std::move(*zero) : Variant();
    }
  }
}

// One shared EMPTY Variant, so that an index out of range can still be answered with a reference
// that stays valid.
const Variant& EmptyVariant() {
  static const Variant empty;
  return empty;
}

}  // namespace

InvokeArgs::InvokeArgs(const MemberInfo& member, std::vector<Variant> inputs)
    : member_(member), inputs_(std::move(inputs)) {
  // `input` is the position in inputs_: kIn and kInOut each take one input, kOut and kRetval none.
  // Example: parameters (in, inout, out, retval) with inputs {a, b} give outputs {b, empty} and an
  // empty result.
  size_t input = 0;
  for (const ParamInfo& param : member.params) {
    switch (param.dir) {
      case ParamDir::kIn:
        ++input;
        break;
      case ParamDir::kInOut:
        // If fewer inputs were passed than parameters declared, a kInOut output starts as its
        // type's empty value.
        outputs_.push_back(input < inputs_.size() ? inputs_[input] : EmptyValueOf(param.vt));
        ++input;
        break;
      case ParamDir::kOut:
        outputs_.push_back(EmptyValueOf(param.vt));
        break;
      case ParamDir::kRetval:
        result_ = EmptyValueOf(param.vt);
        break;
    }
  }
}

const Variant& InvokeArgs::Input(size_t index) const {
  return index < inputs_.size() ? inputs_[index] : EmptyVariant();
}

int16_t InvokeArgs::I2(size_t index) const { return Input(index).GetI2().value_or(0); }
int32_t InvokeArgs::I4(size_t index) const { return Input(index).GetI4().value_or(0); }
double InvokeArgs::R8(size_t index) const { return Input(index).GetR8().value_or(0.0); }
double InvokeArgs::Date(size_t index) const { return Input(index).GetDate().value_or(0.0); }

// A static null Bstr stands in when the input is missing or not a BSTR, so the returned reference
// stays valid.
const Bstr& InvokeArgs::Str(size_t index) const {
  static const Bstr null_string;
  const Bstr* text = Input(index).GetBstr();
  return text != nullptr ? *text : null_string;
}

VARIANT_BOOL InvokeArgs::Bool(size_t index) const {
  return Input(index).GetBool().value_or(VARIANT_FALSE);
}

DispatchPtr InvokeArgs::Dispatch(size_t index) const {
  return Input(index).GetDispatch().value_or(nullptr);
}

void InvokeArgs::SetOutput(size_t index, Variant value) {
  // An index past the last output is dropped without an error.
  if (index < outputs_.size()) outputs_[index] = std::move(value);
}

const Variant& InvokeArgs::Output(size_t index) const {
  return index < outputs_.size() ? outputs_[index] : EmptyVariant();
}

AutomationObject::AutomationObject(const ClassInfo& class_info, const InterfaceInfo& interface_info)
    : class_info_(class_info),
      interface_info_(interface_info),
      connection_point_(class_info.source_interface.empty() ? nullptr
                                                            : std::make_shared<ConnectionPoint>()) {
}

AutomationObject::~AutomationObject() = default;

HRESULT AutomationObject::Fail(HRESULT hr, std::string description) const {
  return orvex::Fail(hr, std::move(description), std::string(class_info_.prog_id),
                     std::string(interface_info_.name));
}

HrOr<uint32_t> AutomationObject::Advise(std::shared_ptr<NotificationSink> sink) {
  if (!connection_point_) return HrError{CONNECT_E_NOCONNECTION};
  return connection_point_->Advise(std::move(sink));
}

HRESULT AutomationObject::Unadvise(uint32_t cookie) {
  if (!connection_point_) return CONNECT_E_NOCONNECTION;
  // The no-connection check comes first, so an object without a source interface answers
  // CONNECT_E_NOCONNECTION even after it is disconnected.
  if (disconnected()) return RPC_E_DISCONNECTED;
  return connection_point_->Unadvise(cookie);
}

void AutomationObject::Fire(DISPID dispid, std::vector<Variant> args) {
  if (!connection_point_ || disconnected()) return;
  // The work holds its own shared_ptr to the point and owns the moved arguments.
  PostNotification([point = connection_point_, dispid, args = std::move(args)] {
    point->FireNow(dispid, args);
  });
}

void AutomationObject::FireNow(DISPID dispid, const std::vector<Variant>& args,
                               const EventAudience& audience) {
  if (connection_point_) connection_point_->FireNow(dispid, args, audience);
}

bool AutomationObject::PostNotification(std::function<void()> work) {
  return NotificationQueue::Default().Post(this, std::move(work));
}

void CoDisconnectObject(AutomationObject& object) {
  // The flag is set before the sinks are dropped.
  object.disconnected_.store(true);
  if (object.connection_point_) object.connection_point_->Disconnect();
}

}  // namespace orvex
