// The synchronisation objects that the engine shares with its worker threads.
#pragma once

#include <initializer_list>

#include "platform/sync.h"

namespace orvex {

struct EngineSignals {
  ManualResetEvent stop;            // StopEvent: set once, ends every engine and worker thread
  AutoResetEvent minute_tick;       // MinuteTickEvent: set by the Sleep thread each minute
  ManualResetEvent queue_handoff;   // QueueHandoffEvent: a queue update has finished
  ManualResetEvent job_handoff;     // JobHandoffEvent: a job update took its parameters
  ManualResetEvent alert_handoff;   // AlertHandoffEvent: an alert update took its parameters
  ManualResetEvent notify_handoff;  // NotifyHandoffEvent: a notification took its parameters
  DoneCounter queues_done;          // QueuesDoneCount
  DoneCounter jobs_done;            // JobsDoneCount
  DoneCounter alerts_done;          // AlertsDoneCount

  // Start-up state: every event clear (stop included) and every counter 0.
  void ResetAll() {
    const std::initializer_list<WaitableEvent*> events = {
        &stop, &minute_tick, &queue_handoff, &job_handoff, &alert_handoff, &notify_handoff};
    for (WaitableEvent* e : events) e->Reset();
    queues_done.Exchange(0);
    jobs_done.Exchange(0);
    alerts_done.Exchange(0);
  }
};

}  // namespace orvex
