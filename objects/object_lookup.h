// The service manager's lookups of published objects, which multiple attach uses as well.
//
// By ID: the kind's table entry. By name: the name trimmed at both ends, then the first object
// of the kind's table (in its order) whose name equals it ignoring case. Either way the caller
// must be allowed to READ the object (the query form of the trustee check). Failures carry no
// error text: E_INVALIDARG when there is no such object, E_ACCESSDENIED when it is not readable.
#pragma once

#include <memory>
#include <string_view>

#include "automation/hresult.h"
#include "objects/scheduled_object.h"
#include "store/catalogue.h"

namespace orvex {

HrOr<std::shared_ptr<ScheduledObject>> LookupReadable(const Catalogue& catalogue, ObjectKind kind,
                                                      int32_t id);
HrOr<std::shared_ptr<ScheduledObject>> LookupReadableByName(const Catalogue& catalogue,
                                                            ObjectKind kind, std::string_view name);

// The word that names a kind in member names and texts: "Event", "Alert", "Resource", "Job",
// "JobQueue".
std::string_view KindWord(ObjectKind kind);

// The class of a kind in the type library ("OrvexSvc.Orvex" + KindWord).
const ClassInfo& ClassOfKind(ObjectKind kind);
// A new, unpublished object of `kind` made by the runtime's class factory (what the object store
// loads into); null when the runtime serves no class of the kind.
std::shared_ptr<ScheduledObject> NewObjectOfKind(ObjectRuntime& runtime, ObjectKind kind);

}  // namespace orvex
