// The calls of the server's manager that differ only by the kind of object they act on
// (GetJobFromName, GetEventFromName, ...), made for any kind. They block: the console makes
// them off the GUI thread. On failure the thread's current error information explains it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "automation/hresult.h"
#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "editors/object_kind.h"

namespace orvex::console {

// The object of `kind` named `name`; null when the server has none of that name that the caller
// may read.
HrOr<std::shared_ptr<client::RemoteObject>> GetObjectFromName(const client::OrvexSvcMgr& mgr,
                                                              ObjectKind kind,
                                                              const std::string& name);

// A 32-bit property of an object ("Flags").
HrOr<int32_t> GetLongProperty(client::RemoteObject& object, std::string_view property);

// One entry of an object list: its name and whether bit 0x1 (enabled) of its Flags is set.
struct ListedObject {
  std::string name;
  bool enabled = false;
};

// Every object of `kind`, in the enumerator's order: the names ten at a time through
// GetEnumerator's Next(10), then each object's Flags. An object deleted between the two is left
// out.
HrOr<std::vector<ListedObject>> ListObjects(const client::OrvexSvcMgr& mgr, ObjectKind kind);

}  // namespace orvex::console
