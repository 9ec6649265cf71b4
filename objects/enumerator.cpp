/*
 * Implements the enumerator for each object kind. Invoke picks the generated stub of the kind's
 * interface, and that stub calls Next or Next2, which both lead into NextBatch. NextBatch takes a
 * snapshot of the catalogue and keeps the objects past the stored last ID, sorted by ID. It fills
 * a names array, and for Next2 also a types array, with the readable ones, advancing the shared
 * position under the lock. Reset and Clone overwrite that position through set_position. Count
 * asks the catalogue directly, and Clone creates its copy through the factories that
 * RegisterEnumeratorClasses binds.
 */
#include "objects/enumerator.h"

#include <algorithm>
#include <string>
#include <vector>

#include "automation/safearray.h"
#include "automation/typelib.h"
#include "engine/resource_view.h"
#include "objects/object_lookup.h"
#include "objects/scheduled_object.h"
#include "orvex_stubs.h"

namespace orvex {
namespace {

// The failure texts of one array that Next or Next2 returns.
struct ArrayTexts {
  const char* create;
  const char* redim;
};

constexpr ArrayTexts kNextNames = {
    "OrvexSvc unable to create SAFEARRAY for enumeration",
    "OrvexSvc unable to redimension SAFEARRAY for enumeration",
};
constexpr ArrayTexts kNext2Names = {
    "OrvexSvc unable to create Name SAFEARRAY for enumeration",
    "OrvexSvc unable to redimension Name SAFEARRAY for enumeration",
};
constexpr ArrayTexts kNext2Types = {
    "OrvexSvc unable to create Type SAFEARRAY for enumeration",
    "OrvexSvc unable to redimension Type SAFEARRAY for enumeration",
};

// An object that is not a ScheduledObject has no security to check, so it counts as unreadable: it
// is skipped but still consumed.
bool Readable(const CatalogObject& object) {
  const auto* secured = dynamic_cast<const ScheduledObject*>(&object);
  return secured != nullptr && secured->security().CheckTrusteeAccess(kAccessRead);
}

// Objects that are not resource views give type 0 instead of failing the batch.
int32_t ResourceType(const CatalogObject& object) {
  const auto* resource = dynamic_cast<const ResourceView*>(&object);
  return resource == nullptr ? 0 : resource->type();
}

}  // namespace

const ClassInfo& ObjectEnumerator::Class(ObjectKind kind) {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.EnumOrvex" + std::string(KindWord(kind)));
}

ObjectEnumerator::ObjectEnumerator(ObjectRuntime& runtime, ObjectKind kind)
    : AutomationObject(Class(kind), *OrvexTypeLibrary().FindInterface(Class(kind).interface_name)),
      runtime_(runtime),
      kind_(kind) {}

HRESULT ObjectEnumerator::Invoke(const MemberInfo& member, InvokeArgs& args) {
  switch (kind_) {
    case ObjectKind::kEvent:
      return InvokeIEnumOrvexEvent(*this, member, args);
    case ObjectKind::kJob:
      return InvokeIEnumOrvexJob(*this, member, args);
    case ObjectKind::kResource:
      return InvokeIEnumOrvexResource(*this, member, args);
    case ObjectKind::kJobQueue:
      return InvokeIEnumOrvexJobQueue(*this, member, args);
    case ObjectKind::kAlert:
      return InvokeIEnumOrvexAlert(*this, member, args);
  }
  // Reached only if kind_ holds a value outside the five cases above.
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT ObjectEnumerator::Next(int32_t wanted, Variant* names, int32_t* count) {
  return NextBatch(wanted, names, nullptr, count);
}

HRESULT ObjectEnumerator::Next2(int32_t wanted, Variant* names, Variant* types, int32_t* count) {
  return NextBatch(wanted, names, types, count);
}

HRESULT ObjectEnumerator::Skip(int32_t) { return E_NOTIMPL; }

HRESULT ObjectEnumerator::Reset() {
  set_position(Position{});
  return S_OK;
}

HRESULT ObjectEnumerator::Count(int32_t* count) {
  *count = static_cast<int32_t>(runtime_.catalogue().Count(kind_));
  return S_OK;
}

HRESULT ObjectEnumerator::NextBatch(int32_t wanted, Variant* names_out, Variant* types_out,
                                    int32_t* count_out) {
  // Rejected before the lock is taken and before the position is touched, so a bad size leaves the
  // walk where it was.
  if (wanted < 1) return E_INVALIDARG;
  const bool with_types = types_out != nullptr;
  const ArrayTexts& name_texts = with_types ? kNext2Names : kNextNames;
  MutexLock hold(lock_);
  *count_out = 0;
  // No last ID with something consumed means the walk has already ended. It stays ended, even when
  // objects are published, until Reset clears the consumed count.
  if (!position_.last_id && position_.consumed > 0) return S_FALSE;

  // The objects after the position, in ascending ID order.
  std::vector<Catalogue::ObjectPtr> remaining = runtime_.catalogue().Objects(kind_);
  // Before the start the bound is 0, so every object with a positive ID remains.
  const int32_t after = position_.last_id.value_or(0);
  std::erase_if(remaining, [after](const Catalogue::ObjectPtr& o) { return o->id() <= after; });
  // Nothing lies past the position: the call returns S_FALSE with count 0 and no arrays. The
  // position is not changed, so an enumerator that has not started still lists objects published
  // later.
  if (remaining.empty()) return S_FALSE;
  std::sort(remaining.begin(), remaining.end(),
            [](const Catalogue::ObjectPtr& a, const Catalogue::ObjectPtr& b) {
              return a->id() < b->id();
            });
  // For example, with 10 objects remaining and 4 wanted the batch is 4; with 2 remaining it is 2.
  const size_t batch = std::min(remaining.size(), static_cast<size_t>(wanted));

  // Both arrays are sized for the whole batch first and shrunk afterwards, because unreadable
  // objects only show up inside the loop.
  auto names = SafeArray::Create(VT_BSTR, 0, static_cast<uint32_t>(batch));
  if (!names.ok()) return Fail(E_FAIL, name_texts.create);
  std::optional<HrOr<SafeArray>> types;
  if (with_types) {
    types = SafeArray::Create(VT_I4, 0, static_cast<uint32_t>(batch));
    if (!types->ok()) return Fail(E_FAIL, kNext2Types.create);
  }

  int32_t count = 0;
  for (size_t i = 0; i < batch; ++i) {
    const CatalogObject& object = *remaining[i];
    // The position moves past every visited object, readable or not. So an unreadable object is
    // never visited again, and a batch made only of unreadable objects still returns S_OK with
    // count 0.
    position_.last_id = object.id();
    ++position_.consumed;
    if (!Readable(object)) continue;
    names->PutElement(count, Variant::FromBstr(Bstr(object.name())));
    if (types) (*types)->PutElement(count, Variant::FromI4(ResourceType(object)));
    ++count;
  }
  if (batch == remaining.size()) position_.last_id.reset();  // the walk reached the end

  // Redim to count drops the slots kept for skipped objects. With 4 visited and 1 unreadable, the
  // arrays shrink from 4 to 3.
  if (Failed(names->Redim(static_cast<uint32_t>(count)))) return Fail(E_FAIL, name_texts.redim);
  if (types && Failed((*types)->Redim(static_cast<uint32_t>(count)))) {
    return Fail(E_FAIL, kNext2Types.redim);
  }
  *names_out = Variant::FromArray(std::move(names.value()));
  if (types) *types_out = Variant::FromArray(std::move(types->value()));
  *count_out = count;
  return S_OK;
}

// Copies the position under this lock and releases the lock before creating the new instance, so
// the lock is not held while the runtime is called.
HRESULT ObjectEnumerator::Clone(DispatchPtr* result) {
  Position position;
  {
    MutexLock hold(lock_);
    position = position_;
  }
  auto created = runtime_.CreateInstance(class_info());
  auto copy = created.ok() ? std::dynamic_pointer_cast<ObjectEnumerator>(created.value()) : nullptr;
  // Creation goes through the runtime's factory table, so a runtime with no enumerator classes
  // registered fails here. The kind check also rejects a factory that made a different kind.
  if (!copy || copy->kind_ != kind_) return Fail(E_FAIL, "Unable to Clone Enumerator.");
  copy->set_position(position);
  *result = std::move(copy);
  return S_OK;
}

void ObjectEnumerator::set_position(const Position& position) {
  MutexLock hold(lock_);
  position_ = position;
}

// Each factory captures the runtime by reference and the kind by value. One factory is registered
// for every kind in kAllObjectKinds.
void RegisterEnumeratorClasses(ClassFactoryTable& factories, ObjectRuntime& runtime) {
  for (ObjectKind kind : kAllObjectKinds) {
    factories.Register(ObjectEnumerator::Class(kind),
                       [&runtime, kind]() -> HrOr<std::shared_ptr<AutomationObject>> {
                         return std::shared_ptr<AutomationObject>(
                             std::make_shared<ObjectEnumerator>(runtime, kind));
                       });
  }
}

}  // namespace orvex
