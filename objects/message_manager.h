// OrvexMsg: the message manager. The service creates one at start-up and broadcasts every
// message that an object logs through its connection point (MessageLogged). Clients reach that
// same object through GetMessageManager or by creating the class: creation hands out the one
// manager, so every client's sink hears every broadcast. ReplayLog reads the server log back,
// filtered by object kind, count and dates.
#pragma once

#include "automation/server/automation_object.h"
#include "objects/object_runtime.h"

namespace orvex {

class MessageManager : public AutomationObject {
 public:
  explicit MessageManager(ObjectRuntime& runtime);
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

  static const ClassInfo& Class();

 private:
  HRESULT ReplayLog(InvokeArgs& args);

  ObjectRuntime& runtime_;
};

}  // namespace orvex
