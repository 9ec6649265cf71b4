// The synchronisation objects that the engine shares with its worker threads.
#pragma once

#include <initializer_list>

#include "platform/sync.h"

namespace orvex {

struct EngineSignals {
  ManualResetEvent stop;           // StopEvent: set once, ends every engine and worker thread
  AutoResetEvent minute_tick;      // MinuteTickEvent: set by the Sleep thread each minute
  ManualResetEvent queue_handoff;  // QueueHandoffEvent: a queue update has finished
  DoneCounter queues_done;         // QueuesDoneCount

  // Start-up state: every event clear (stop included) and every counter 0.
  void ResetAll() {
    const std::initializer_list<WaitableEvent*> events = {&stop, &minute_tick, &queue_handoff};
    for (WaitableEvent* e : events) e->Reset();
    queues_done.Exchange(0);
  }
};

}  // namespace orvex
