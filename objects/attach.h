// The shared steps of the attach and detach methods.
//
// Single attach or detach: the object argument must be an object of the attached kind (else
// `no_interface`, E_INVALIDARG), not deleted (else `no_id`, RPC_E_DISCONNECTED), published (else
// `unpublished`, E_ACCESSDENIED), and readable by
// the caller: reading its ID runs the caller's READ check on it, whose refusal is returned as it
// is; another failure sets `no_id`.
//
// Multiple attach: the names are looked up through the service manager of the object's Home
// (this server, or another computer's server reached through the client library), one after the
// other; each lookup needs the caller's READ right on the object found. A name that is not found
// or not readable fails with `not_found` (its "%s" replaced by the name) and E_INVALIDARG; an
// object of another interface fails with `no_interface` ("%s" likewise); an ID that cannot be
// read fails with `no_id`, or without a text when the caller lacked the right.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "objects/attach_texts.h"
#include "objects/remote_server.h"
#include "objects/scheduled_object.h"

namespace orvex {

// `object`, the argument of a single attach or detach on `self`, after the checks above (error
// texts set through `self`).
HrOr<std::shared_ptr<ScheduledObject>> AttachTarget(const ScheduledObject& self,
                                                    const DispatchPtr& object, ObjectKind kind,
                                                    const AttachTexts& texts);

// The service manager of an object's Home, for the lookups of one multiple attach.
class HomeManager {
 public:
  // Fails with "Unable to create a Orvex Service Manager object." and E_ACCESSDENIED; with
  // E_FAIL and the reason when a Home elsewhere may not be reached now (RemoteCall::Begin).
  static HrOr<HomeManager> Open(const ScheduledObject& self);

  // The ID of the object of `kind` called `name`, or the failure above (texts set through
  // `self`).
  HrOr<int32_t> IdOf(ObjectKind kind, const std::string& name,
                     const MultipleAttachTexts& texts) const;

 private:
  HomeManager(const ScheduledObject& self, std::optional<RemoteCall> call,
              std::optional<MemberCaller> remote)
      : self_(&self), call_(std::move(call)), remote_(std::move(remote)) {}

  const ScheduledObject* self_;
  std::optional<RemoteCall> call_;      // held while the other server is used
  std::optional<MemberCaller> remote_;  // the other server's manager; empty for this server
};

// `format` with its first "%s" replaced by `value` (no other escapes: the value may hold "%").
std::string FormatWith(std::string_view format, std::string_view value);

// The elements of a VT_ARRAY|VT_BSTR or VT_ARRAY|VT_I4 VARIANT argument; nullopt for any other
// type.
std::optional<std::vector<std::string>> BstrElementsOf(const Variant& value);
std::optional<std::vector<int32_t>> I4ElementsOf(const Variant& value);

// Puts `values` into `*out` as a zero-based VT_ARRAY|VT_BSTR (or VT_ARRAY|VT_I4) array. False
// when the array cannot be created.
bool SetBstrArray(const std::vector<std::string>& values, Variant* out);
bool SetI4Array(std::vector<int32_t> values, Variant* out);

// Hands a list getter's `names` to the client of `owner`: the array in `*out` and its length in
// `*count` (0 when the array cannot be made, which fails naming `array_name`, e.g. "EventName").
HRESULT NameListOut(const AutomationObject& owner, const std::vector<std::string>& names,
                    std::string_view array_name, Variant* out, int32_t* count);

}  // namespace orvex
