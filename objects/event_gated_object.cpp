/*
 * Keeps the set of events attached to a job or job queue. AttachEvent and DetachEvent resolve one
 * event object through ChangeAttached, while DetachAllEvents and AttachMultipleEvents first check
 * write access and then commit a change. Every change hands over a lambda that edits events_ and
 * is annotated to run under lock(). GetEventNames builds its list under the lock and fills the
 * output arrays after releasing it.
 */
#include "objects/event_gated_object.h"

#include <string>
#include <vector>

#include "objects/attach.h"

namespace orvex {
namespace {

// Failure texts passed to ChangeAttached when attaching or detaching a single event object.
constexpr AttachTexts kEventTexts = {
    "Unable to get Interface for Event object.",
    "The Event must be Published before it may be used",
    "Unable to get Event ID from Orvex Server.",
};
// Failure texts for attaching by name; the '%s' in the first two takes the event name that failed.
constexpr MultipleAttachTexts kEventLookup = {
    "Event called '%s' does not exist on Orvex Server, or\n.caller does not have needed Trustee "
    "rights on the Event object.",
    "Unable to get Interface for Event called '%s'.",
    "Unable to get Event ID from Orvex Server.",
};

}  // namespace

HRESULT EventGatedObject::AttachEvent(const DispatchPtr& event) {
  // Set records the resolved event ID; Remove below drops it.
  return ChangeAttached(event, ObjectKind::kEvent, kEventTexts, "New Event Attached.",
                        [this](int32_t id) REQUIRES(lock()) { events_.Set(id); });
}

HRESULT EventGatedObject::DetachEvent(const DispatchPtr& event) {
  return ChangeAttached(event, ObjectKind::kEvent, kEventTexts, "Event Detached.",
                        [this](int32_t id) REQUIRES(lock()) { events_.Remove(id); });
}

HRESULT EventGatedObject::DetachAllEvents() {
  RETURN_IF_FAILED(CheckWritable());
  return CommitChange(0, "All Events Detached.", [this]() REQUIRES(lock()) { events_.Clear(); });
}

HRESULT EventGatedObject::AttachMultipleEvents(const Variant& names, VARIANT_BOOL delete_existing,
                                               int32_t* attached) {
  RETURN_IF_FAILED(CheckWritable());
  // BstrElementsOf gives no value when the VARIANT is not a list of strings; the refusal names the
  // caller's interface, so jobs and job queues each report their own.
  auto elements = BstrElementsOf(names);
  if (!elements) {
    return Fail(E_INVALIDARG, "Invalid VARIANT received in " + std::string(interface_info().name) +
                                  "::AttachMultipleEvents()");
  }
  // With delete_existing, the clearing lambda empties events_ before the named events are added.
  // The per-name lambda cannot refuse an ID.
  return AttachByName(
      ObjectKind::kEvent, kEventLookup, *elements, delete_existing, "Multiple Events Attached.",
      [this]() REQUIRES(lock()) { events_.Clear(); },
      [this](size_t, const std::string&, int32_t id, std::string*) REQUIRES(lock()) {
        events_.Set(id);
        return S_OK;
      },
      attached);
}

HRESULT EventGatedObject::GetEventNames(Variant* names_out, int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  std::vector<std::string> names;
  {
    // The names are resolved against the runtime catalogue while the lock is held. NameListOut
    // then runs outside the lock.
    MutexLock hold(lock());
    names = NamesOf(events_.Live(runtime().catalogue(), ObjectKind::kEvent, *this));
  }
  return NameListOut(*this, names, "EventName", names_out, count);
}

}  // namespace orvex
