// The attached-event methods that jobs and job queues share.
#include <string>
#include <vector>

#include "objects/attach.h"
#include "objects/scheduled_object.h"

namespace orvex {
namespace {

// These are the texts for a single attach or detach of an event; in the lookup texts below, %s is
// replaced by the requested name.
constexpr AttachTexts kEventTexts = {
    "Unable to get Interface for Event object.",
    "The Event must be Published before it may be used",
    "Unable to get Event ID from Orvex Server.",
};
constexpr MultipleAttachTexts kEventLookup = {
    "Event called '%s' does not exist on Orvex Server, or\n.caller does not have needed Trustee "
    "rights on the Event object.",
    "Unable to get Interface for Event called '%s'.",
    "Unable to get Event ID from Orvex Server.",
};

}  // namespace

HRESULT ScheduledObject::AttachEventTo(AttachedIds<>& events, const DispatchPtr& event) {
  // The lambda only adds the ID, so attaching an event that is already listed keeps its place and
  // resets its stored link value to 0.
  return ChangeAttached(event, ObjectKind::kEvent, kEventTexts, "New Event Attached.",
                        [&events](int32_t id) { events.Set(id); });
}

HRESULT ScheduledObject::DetachEventFrom(AttachedIds<>& events, const DispatchPtr& event) {
  return ChangeAttached(event, ObjectKind::kEvent, kEventTexts, "Event Detached.",
                        [&events](int32_t id) { events.Remove(id); });
}

HRESULT ScheduledObject::DetachAllEventsFrom(AttachedIds<>& events) {
  // A failed CheckWritable returns before the list is touched.
  RETURN_IF_FAILED(CheckWritable());
  return CommitChange(0, "All Events Detached.", [&events] { events.Clear(); });
}

HRESULT ScheduledObject::AttachMultipleEventsTo(AttachedIds<>& events, const Variant& names,
                                                VARIANT_BOOL delete_existing, int32_t* attached) {
  RETURN_IF_FAILED(CheckWritable());
  // Only a VT_ARRAY|VT_BSTR array is accepted; any other VARIANT fails with E_INVALIDARG and a
  // text naming this interface's method.
  auto elements = BstrElementsOf(names);
  if (!elements) {
    return Fail(E_INVALIDARG, "Invalid VARIANT received in " + std::string(interface_info().name) +
                                  "::AttachMultipleEvents()");
  }
  return AttachByName(
      ObjectKind::kEvent, kEventLookup, *elements, delete_existing, "Multiple Events Attached.",
      [&events] { events.Clear(); },
      [&events](size_t, const std::string&, int32_t id, std::string*) {
        // Each name's ID is added the same way as in a single attach, so this step itself never
        // fails.
        events.Set(id);
        return S_OK;
      },
      attached);
}

HRESULT ScheduledObject::GetEventNamesOf(AttachedIds<>& events, Variant* names_out,
                                         int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  *count = 0;
  std::vector<std::string> names;
  {
    // The lock is held only while the list is read, a read that may also drop deleted events; the
    // array is built after the lock is released.
    MutexLock hold(lock());
    names = NamesOf(events.Live(runtime().catalogue(), ObjectKind::kEvent));
  }
  if (!SetBstrArray(names, names_out)) {
    return Fail(E_FAIL, "OrvexSvc unable to create EventName SAFEARRAY");
  }
  *count = static_cast<int32_t>(names.size());
  return S_OK;
}

}  // namespace orvex
