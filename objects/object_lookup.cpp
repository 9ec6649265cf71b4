#include "objects/object_lookup.h"

#include "platform/text.h"

namespace orvex {
namespace {

HrOr<std::shared_ptr<ScheduledObject>> Readable(Catalogue::ObjectPtr found) {
  auto object = std::dynamic_pointer_cast<ScheduledObject>(std::move(found));
  if (!object) return HrError{E_INVALIDARG};
  if (!object->security().CheckTrusteeAccess(kAccessRead)) return HrError{E_ACCESSDENIED};
  return object;
}

}  // namespace

HrOr<std::shared_ptr<ScheduledObject>> LookupReadable(const Catalogue& catalogue, ObjectKind kind,
                                                      int32_t id) {
  return Readable(catalogue.Find(kind, id));
}

HrOr<std::shared_ptr<ScheduledObject>> LookupReadableByName(const Catalogue& catalogue,
                                                            ObjectKind kind, std::string_view name) {
  return Readable(catalogue.FindByName(kind, TrimWhitespace(name)));
}

std::string_view KindWord(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kEvent:
      return "Event";
    case ObjectKind::kAlert:
      return "Alert";
    case ObjectKind::kResource:
      return "Resource";
    case ObjectKind::kJob:
      return "Job";
    case ObjectKind::kJobQueue:
      return "JobQueue";
  }
  return "";
}

const ClassInfo& ClassOfKind(ObjectKind kind) {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.Orvex" + std::string(KindWord(kind)));
}

std::shared_ptr<ScheduledObject> NewObjectOfKind(ObjectRuntime& runtime, ObjectKind kind) {
  auto created = runtime.CreateInstance(ClassOfKind(kind));
  if (!created.ok()) return nullptr;
  return std::dynamic_pointer_cast<ScheduledObject>(created.value());
}

}  // namespace orvex
