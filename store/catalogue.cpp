/*
 * Implements the catalogue's per-kind tables. Each operation reaches its kind's Table through
 * IndexOf and takes that table's lock, shared for reads and exclusive for changes. Publish and
 * InsertLoaded file objects and set their IDs through the friend access to id_. Remove and Clear
 * take objects out. Each of these bumps the change counter, and the removing ones bump the removal
 * counter as well. Name lookups walk a snapshot from Objects, so an object's name is read with no
 * table lock held.
 */
#include "catalogue.h"

#include <mutex>

#include "platform/text.h"

namespace orvex {
namespace {

// kJobQueue, and any value outside the listed kinds, falls to slot 4, so the index always stays
// below the array size of 5.
size_t IndexOf(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kEvent:
      return 0;
    case ObjectKind::kAlert:
      return 1;
    case ObjectKind::kResource:
      return 2;
    case ObjectKind::kJob:
      return 3;
    case ObjectKind::kJobQueue:
      break;
  }
  return 4;
}

}  // namespace

Catalogue::Table& Catalogue::TableOf(ObjectKind kind) { return tables_[IndexOf(kind)]; }
const Catalogue::Table& Catalogue::TableOf(ObjectKind kind) const { return tables_[IndexOf(kind)]; }

int32_t Catalogue::Publish(const ObjectPtr& object) {
  Table& t = TableOf(object->kind());
  WriterMutexLock hold(t.lock);
  // The check runs under the writer lock, so two threads publishing the same object cannot both
  // give it a new ID.
  if (const int32_t id = object->id(); id != 0) return id;
  // last_id only ever rises, so a removed ID is never handed out again. After IDs 1 and 2, with 2
  // removed, the next ID is 3.
  const int32_t id = ++t.last_id;
  object->id_.store(id, std::memory_order_release);
  t.objects.emplace(id, object);
  changes_.fetch_add(1);
  return id;
}

bool Catalogue::InsertLoaded(const ObjectPtr& object, int32_t id) {
  if (id <= 0) return false;
  Table& t = TableOf(object->kind());
  WriterMutexLock hold(t.lock);
  // An object that already carries this very ID is accepted here; it is refused below only if the
  // slot is already taken.
  if (object->id() != 0 && object->id() != id) return false;
  if (!t.objects.emplace(id, object).second) return false;
  // The ID is stored only after the slot is won, so a refused object keeps whatever ID it had.
  object->id_.store(id, std::memory_order_release);
  changes_.fetch_add(1);
  int32_t last = t.last_id.load();
  // Raises the counter only when id is higher: loading 41 and then 7 leaves it at 41, so the next
  // Publish gives 42. compare_exchange_weak may fail spuriously, so the loop retries with the
  // reloaded value.
  while (last < id && !t.last_id.compare_exchange_weak(last, id)) {
  }
  return true;
}

Catalogue::ObjectPtr Catalogue::Remove(ObjectKind kind, int32_t id) {
  Table& t = TableOf(kind);
  WriterMutexLock hold(t.lock);
  auto it = t.objects.find(id);
  if (it == t.objects.end()) return nullptr;
  ObjectPtr object = std::move(it->second);
  t.objects.erase(it);
  removals_.fetch_add(1);
  changes_.fetch_add(1);
  return object;
}

Catalogue::ObjectPtr Catalogue::Find(ObjectKind kind, int32_t id) const {
  const Table& t = TableOf(kind);
  ReaderMutexLock hold(t.lock);
  auto it = t.objects.find(id);
  return it == t.objects.end() ? nullptr : it->second;
}

Catalogue::ObjectPtr Catalogue::FindByName(ObjectKind kind, std::string_view name) const {
  for (const ObjectPtr& object : Objects(kind)) {
    // Returns the first match in snapshot order, which is the unordered map's order rather than
    // publish order.
    if (EqualsIgnoreCase(object->name(), name)) return object;
  }
  return nullptr;
}

bool Catalogue::IsNameUnique(std::string_view name, int32_t kind_code, int32_t own_id) const {
  ObjectKind kind;
  if (name.empty() || !KindFromCode(kind_code, &kind)) return false;
  for (const ObjectPtr& object : Objects(kind)) {
    // Skipping own_id lets an object keep its own name with different capitals. An own_id of 0
    // skips no published object, since published IDs are positive.
    if (object->id() != own_id && EqualsIgnoreCase(object->name(), name)) return false;
  }
  return true;
}

std::unique_lock<Mutex> Catalogue::LockNames(ObjectKind kind) {
  return std::unique_lock(TableOf(kind).names);
}

std::vector<Catalogue::ObjectPtr> Catalogue::Objects(ObjectKind kind) const {
  const Table& t = TableOf(kind);
  ReaderMutexLock hold(t.lock);
  std::vector<ObjectPtr> out;
  out.reserve(t.objects.size());
  for (const auto& entry : t.objects) out.push_back(entry.second);
  return out;
}

size_t Catalogue::Count(ObjectKind kind) const {
  const Table& t = TableOf(kind);
  ReaderMutexLock hold(t.lock);
  return t.objects.size();
}

int32_t Catalogue::LastId(ObjectKind kind) const { return TableOf(kind).last_id.load(); }

std::vector<Catalogue::ObjectPtr> Catalogue::Clear() {
  std::vector<ObjectPtr> out;
  for (Table& t : tables_) {
    WriterMutexLock hold(t.lock);
    for (auto& entry : t.objects) out.push_back(std::move(entry.second));
    t.objects.clear();
    // The counters are reset, so IDs start again at 1 after Clear, unlike after Remove.
    t.last_id.store(0);
  }
  // Counted once for the whole clear, even when every table was already empty.
  removals_.fetch_add(1);
  changes_.fetch_add(1);
  return out;
}

}  // namespace orvex
