// What the engine cycle asks of events and job queues. Event and job-queue objects implement
// these; the cycle finds them in the catalogue's event and job-queue tables.
#pragma once

#include "engine/dispatch.h"
#include "platform/ole_date.h"

namespace orvex {

class ScheduledEvent {
 public:
  virtual ~ScheduledEvent() = default;
  // Evaluates the event's schedule for the minute `now`. Runs on the engine thread, one event
  // after the other.
  virtual void EvaluateEvent(OleDate now) = 0;
};

class ScheduledJobQueue {
 public:
  virtual ~ScheduledJobQueue() = default;
  // The queue's update for the minute `now`. Runs on a thread of its own; the engine starts the
  // next queue's update only when this one has returned, or at once when the stop is set. Its
  // job and alert passes run on `context`'s pool (RunJobPass, RunAlertPass).
  virtual void UpdateQueue(OleDate now, DispatchContext& context) = 0;
};

}  // namespace orvex
