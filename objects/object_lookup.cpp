/*
 * Turns catalogue entries into scheduled objects the caller may read, found by kind and ID or by
 * trimmed name. It also maps each object kind to its word and its type-library class, so the
 * runtime's class factory can make new instances. Both lookups go through one step that casts the
 * entry and checks read access. Class lookups are cached in a static table built on first use.
 */
#include "objects/object_lookup.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace orvex {
namespace {

// A null entry and an entry that is not a ScheduledObject both fail the cast, so the caller sees
// E_INVALIDARG for either. Read access is checked only on an object that passed the cast.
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
  // Looked up once: the store's load asks for every object it makes.
  static const std::array<const ClassInfo*, kAllObjectKinds.size()> classes = [] {
    std::array<const ClassInfo*, kAllObjectKinds.size()> found{};
    for (size_t i = 0; i < kAllObjectKinds.size(); ++i) {
      // For example, kJobQueue gives "OrvexSvc.OrvexJobQueue".
      found[i] = OrvexTypeLibrary().FindClass("OrvexSvc.Orvex" +
                                              std::string(KindWord(kAllObjectKinds[i])));
    }
    return found;
  }();
  // The slot is the kind's position in kAllObjectKinds, the order in which the table was filled.
  const auto at = std::find(kAllObjectKinds.begin(), kAllObjectKinds.end(), kind);
  return *classes[static_cast<size_t>(at - kAllObjectKinds.begin())];
}

std::shared_ptr<ScheduledObject> NewObjectOfKind(ObjectRuntime& runtime, ObjectKind kind) {
  auto created = runtime.CreateInstance(ClassOfKind(kind));
  // Any CreateInstance failure, such as REGDB_E_CLASSNOTREG from an unserved class, becomes null
  // here. A created object that is not a ScheduledObject also gives null, through the cast below.
  if (!created.ok()) return nullptr;
  return std::dynamic_pointer_cast<ScheduledObject>(created.value());
}

}  // namespace orvex
