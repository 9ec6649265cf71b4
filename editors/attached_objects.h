// The lists of objects attached to an object: a job queue's events, jobs, alerts and predecessor
// queues, an alert's (or a job's) predecessor jobs. Each is read through its getter and written
// one object at a time through its attach and detach methods, so that only what changed is
// written and a refusal names the object it concerns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "editors/call_failure.h"
#include "editors/object_kind.h"

namespace orvex::console {

// One attached object: its name and what it was attached with.
struct AttachedEntry {
  std::string name;
  int32_t flags = 0;       // the outcomes of a predecessor that satisfy the owner
  std::string exit_codes;  // a predecessor job's exit-code list, as the server stores it
  bool operator==(const AttachedEntry&) const = default;
};

// What the getter returns beside the names, and what the attach method takes beside the object.
enum class AttachShape {
  kObject,          // names; attach(object)
  kObjectAndFlags,  // names, flags; attach(object, flags)
  kPredecessorJob,  // names, flags, exit-code lists; attach(object, flags, exit-code list)
};

// The members of one list of the owner.
struct AttachedMembers {
  ObjectKind kind;          // of the objects listed
  std::string_view getter;  // "GetEventNames"
  std::string_view attach;  // "AttachEvent"
  std::string_view detach;  // "DetachEvent": (object)
  AttachShape shape;
};

// The list as the server holds it.
CallFailure ReadAttached(client::RemoteObject& owner, const AttachedMembers& members,
                         std::vector<AttachedEntry>& entries);

// Makes the owner's list hold `wanted`: detaches the objects that are not wanted any more (one
// deleted meanwhile is already gone), then attaches those that are new or attached with other
// values. `stored` is the list as the server holds it and follows every call that succeeded, so
// that after a failure it still tells what the server holds. Stops at the first failure.
CallFailure WriteAttached(const client::OrvexSvcMgr& mgr, client::RemoteObject& owner,
                          const AttachedMembers& members, const std::vector<AttachedEntry>& wanted,
                          std::vector<AttachedEntry>& stored);

}  // namespace orvex::console
