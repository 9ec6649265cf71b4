// OrvexMsg: the message manager. The service creates one at start-up and broadcasts every
// message that an object logs through its connection point (MessageLogged). Clients reach that
// same object through GetMessageManager or by creating the class: creation hands out the one
// manager. ReplayLog reads the server log back, filtered by object kind, count and dates.
//
// Who hears what: a client's sink hears the broadcasts of the objects its caller may READ, and
// ReplayLog gives a caller the records of those objects and the records of no object (ID 0);
// administrators and the service's own work get everything, including the records of objects
// that no longer exist. Counts of ReplayLog apply to the records the caller may see.
#pragma once

#include <cstdint>

#include "automation/server/automation_object.h"
#include "objects/object_runtime.h"

namespace orvex {

class MessageManager : public AutomationObject {
 public:
  explicit MessageManager(ObjectRuntime& runtime);
  // Runs the generated stub of IOrvexMsg on the typed member function below.
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

  static const ClassInfo& Class();

  // The typed member function of IOrvexMsg.
  HRESULT ReplayLog(int16_t object_types, int32_t records_requested, double from_date,
                    double to_date, Variant* object_names, Variant* object_types_out,
                    Variant* log_times, Variant* run_times, Variant* messages, Variant* log_flags,
                    int32_t* count);

 private:
  ObjectRuntime& runtime_;
};

}  // namespace orvex
