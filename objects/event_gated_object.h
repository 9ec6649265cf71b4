// A scheduled object that events gate: jobs and job queues. It holds the attached events and the
// members of both interfaces that keep them (AttachEvent, DetachEvent, DetachAllEvents,
// AttachMultipleEvents, GetEventNames).
#pragma once

#include <cstdint>

#include "objects/attached_ids.h"
#include "objects/scheduled_object.h"

namespace orvex {

class EventGatedObject : public ScheduledObject {
 public:
  using ScheduledObject::ScheduledObject;

  HRESULT AttachEvent(const DispatchPtr& event);
  HRESULT DetachEvent(const DispatchPtr& event);
  HRESULT DetachAllEvents();
  HRESULT AttachMultipleEvents(const Variant& names, VARIANT_BOOL delete_existing,
                               int32_t* attached);
  HRESULT GetEventNames(Variant* names, int32_t* count);

 protected:
  AttachedIds<> events_ GUARDED_BY(lock());
};

}  // namespace orvex
