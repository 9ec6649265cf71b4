// AutomationObject: the base of every object that the server hands to clients.
//
// An object is made from its class and its (dual) interface as the type library lists them, and
// implements one Invoke that receives the member already resolved and its inputs already
// checked and coerced to their declared types (the dispatcher, dispatcher.h, does that and the
// service-mode gate before calling it). Objects live in shared_ptrs: the catalogue, the
// connections' handle tables and the calls in flight each hold one.
//
// Threading: Invoke runs on the server's worker threads, several calls at a time and
// concurrently with the engine; each class guards its own fields. Fail sets the calling
// thread's rich error information, which the dispatcher takes at the end of the call.
//
// Events: an object whose class names a source interface has a connection point. Fire hands
// an event to the notification queue (notification_queue.h) on this object's lane and returns
// at once; the sinks are called there in list order, never on the thread that called Fire.
// PostNotification queues any other notification work on the same lane, behind the events
// already fired, e.g. "fire MessageLogged on this object, then broadcast it through the message
// manager" as one piece of work that calls FireNow twice.
//
// Disconnection: after CoDisconnectObject every call through the dispatcher fails with
// RPC_E_DISCONNECTED, every sink is dropped and Advise is refused; clients can only release
// their handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/error_info.h"
#include "automation/hresult.h"
#include "automation/server/connection_point.h"
#include "automation/typelib.h"
#include "automation/variant.h"

namespace orvex {

// The arguments of one call as the body sees them. Inputs are the member's kIn and kInOut
// parameters in declared order, each of its declared type (a VT_VARIANT parameter exactly as
// sent; a VT_DISPATCH one possibly null). Outputs are the kOut and kInOut parameters in
// declared order: a kInOut output starts as its input, a kOut output as the empty value of its
// type (0, a null BSTR, VARIANT_FALSE, a null object, VT_EMPTY for VT_VARIANT). The result is
// the kRetval value, likewise starting empty. Whatever the body leaves there is returned, also
// when the call fails.
class InvokeArgs {
 public:
  // Made by the dispatcher from inputs that already match `member`.
  InvokeArgs(const MemberInfo& member, std::vector<Variant> inputs);

  const MemberInfo& member() const { return member_; }

  size_t input_count() const { return inputs_.size(); }
  // The input at `index`; VT_EMPTY beyond the last one.
  const Variant& Input(size_t index) const;
  // Typed views of an input of that declared type (0, null or VARIANT_FALSE for another type).
  int16_t I2(size_t index) const;
  int32_t I4(size_t index) const;
  double R8(size_t index) const;
  double Date(size_t index) const;
  const Bstr& Str(size_t index) const;
  VARIANT_BOOL Bool(size_t index) const;
  DispatchPtr Dispatch(size_t index) const;
  // The object of a VT_DISPATCH input as the class T; null when it is null or of another class.
  template <typename T>
  std::shared_ptr<T> Object(size_t index) const {
    return std::dynamic_pointer_cast<T>(Dispatch(index));
  }

  size_t output_count() const { return outputs_.size(); }
  // Ignored beyond the last output.
  void SetOutput(size_t index, Variant value);
  const Variant& Output(size_t index) const;
  void SetResult(Variant value) { result_ = std::move(value); }
  const Variant& result() const { return result_; }

  // For the dispatcher, after the body has run.
  std::vector<Variant> TakeOutputs() { return std::move(outputs_); }
  Variant TakeResult() { return std::move(result_); }

 private:
  const MemberInfo& member_;
  std::vector<Variant> inputs_;
  std::vector<Variant> outputs_;
  Variant result_;
};

class AutomationObject : public DispatchObject,
                         public std::enable_shared_from_this<AutomationObject> {
 public:
  // Both infos must outlive the object (the type library's tables are static).
  AutomationObject(const ClassInfo& class_info, const InterfaceInfo& interface_info);
  ~AutomationObject() override;
  AutomationObject(const AutomationObject&) = delete;
  AutomationObject& operator=(const AutomationObject&) = delete;

  const ClassInfo& class_info() const { return class_info_; }
  const InterfaceInfo& interface_info() const { return interface_info_; }

  // The body of every member of the interface.
  virtual HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) = 0;

  // Sets the calling thread's rich error (`description`, this class's ProgID as the source,
  // the interface's name) and returns `hr`: `return Fail(E_INVALIDARG, "...");`.
  HRESULT Fail(HRESULT hr, std::string description) const;

  // --- Events (see above). Without a source interface Advise and Unadvise give
  // CONNECT_E_NOCONNECTION and Fire does nothing.
  bool has_connection_point() const { return connection_point_ != nullptr; }
  HrOr<uint32_t> Advise(std::shared_ptr<NotificationSink> sink);
  HRESULT Unadvise(uint32_t cookie);
  // Queues the event; `args` in the event member's declared order.
  void Fire(DISPID dispid, std::vector<Variant> args);
  // Calls the sinks now, on the calling thread: only from work running on the notification
  // queue (inside PostNotification).
  // `audience`, when set, chooses the clients that hear it (connection_point.h).
  void FireNow(DISPID dispid, const std::vector<Variant>& args, const EventAudience& audience = {});
  // Queues `work` on this object's notification lane. False when it was dropped (lane full).
  bool PostNotification(std::function<void()> work);

  bool disconnected() const { return disconnected_.load(); }

  // True for an object made for a client that it has not published yet (the scheduled objects
  // override it): each connection holds only so many of them (HandleTable).
  virtual bool awaiting_publication() const { return false; }

 private:
  friend void CoDisconnectObject(AutomationObject& object);

  const ClassInfo& class_info_;
  const InterfaceInfo& interface_info_;
  const std::shared_ptr<ConnectionPoint> connection_point_;  // null without a source interface
  std::atomic<bool> disconnected_{false};
};

// Cuts every client off the object: later calls through the dispatcher and Advise fail with
// RPC_E_DISCONNECTED, the sinks are dropped (none of them is called again), and the handles
// that connections hold can only be released. Calls already running finish. Irreversible.
void CoDisconnectObject(AutomationObject& object);

}  // namespace orvex
