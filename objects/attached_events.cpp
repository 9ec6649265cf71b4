// The attached-event methods that jobs and job queues share.
#include <string>
#include <vector>

#include "objects/attach.h"
#include "objects/scheduled_object.h"

namespace orvex {
namespace {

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

std::optional<HRESULT> ScheduledObject::InvokeEventMethod(const MemberInfo& member,
                                                          InvokeArgs& args,
                                                          AttachedIds<>& events) {
  const std::string_view name = member.name;
  if (name == "AttachEvent") {
    return ChangeAttached(args, ObjectKind::kEvent, kEventTexts, "New Event Attached.",
                          [&events](int32_t id) { events.Set(id); });
  }
  if (name == "DetachEvent") {
    return ChangeAttached(args, ObjectKind::kEvent, kEventTexts, "Event Detached.",
                          [&events](int32_t id) { events.Remove(id); });
  }
  if (name == "DetachAllEvents") {
    if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
    return CommitChange(0, "All Events Detached.", [&events] { events.Clear(); });
  }
  if (name == "AttachMultipleEvents") {
    if (HRESULT hr = CheckWritable(); Failed(hr)) return hr;
    auto names = BstrElementsOf(args.Input(0));
    if (!names) {
      return Fail(E_INVALIDARG, "Invalid VARIANT received in " +
                                    std::string(interface_info().name) +
                                    "::AttachMultipleEvents()");
    }
    return AttachByName(
        args, ObjectKind::kEvent, kEventLookup, *names, 1, "Multiple Events Attached.",
        [&events] { events.Clear(); },
        [&events](size_t, const std::string&, int32_t id, std::string*) {
          events.Set(id);
          return S_OK;
        });
  }
  if (name == "GetEventNames") {
    if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
    args.SetResult(Variant::FromI4(0));
    std::vector<std::string> names;
    {
      std::lock_guard guard(lock());
      names = NamesOf(events.Live(runtime().catalogue(), ObjectKind::kEvent));
    }
    if (!SetBstrArrayOutput(args, 0, names)) {
      return Fail(E_FAIL, "OrvexSvc unable to create EventName SAFEARRAY");
    }
    args.SetResult(Variant::FromI4(static_cast<int32_t>(names.size())));
    return S_OK;
  }
  return std::nullopt;
}

}  // namespace orvex
