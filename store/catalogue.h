// The catalogue: the in-memory tables of every published object, one per kind, each mapping
// the object's ID to the object and holding one reference to it.
//
// IDs are per kind, start at 1 and are never reused within a run; a kind's counter holds the
// highest ID handed out or loaded. All operations are thread-safe. Walks work on snapshots
// (Objects), so the engine, the store and enumerators can visit a table while clients publish
// and delete: an object deleted during a walk is still visited by that walk, and the snapshot
// keeps it alive until the walk ends. No catalogue lock is held while an object is called.
//
// Names. IsNameUnique answers for the moment it is asked; a change that checks a new name and
// then stores it holds the kind's name lock (LockNames) from the check until the name is stored,
// and Publish holds it from the validation until the object is filed, so two such changes of one
// kind never both pass the check with the same name. The name lock is taken before any object's
// own lock and is never held while anything is called out (clients, events, the store's save).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "store/catalog_object.h"

namespace orvex {

class Catalogue {
 public:
  using ObjectPtr = std::shared_ptr<CatalogObject>;

  Catalogue() = default;
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // Publishes: gives an unpublished object the next ID of its kind and files it under that ID.
  // An object that is already published keeps its ID and stays where it is. Returns the ID.
  int32_t Publish(const ObjectPtr& object);

  // Files a loaded object under its stored ID (which must be > 0) and raises the kind's counter
  // to it. False when the ID is not positive or already taken in that kind's table, or the
  // object already has another ID.
  bool InsertLoaded(const ObjectPtr& object, int32_t id);

  // Removes the object with this ID from its kind's table; returns it (null when absent).
  ObjectPtr Remove(ObjectKind kind, int32_t id);

  ObjectPtr Find(ObjectKind kind, int32_t id) const;
  // The first object whose name equals `name` ignoring case (`name` is used as given: callers
  // trim it when their rule says so). Null when none.
  ObjectPtr FindByName(ObjectKind kind, std::string_view name) const;

  // False for an empty name, for a kind code that is not one kind, and when another object of
  // the kind (any ID but own_id) has the same name ignoring case.
  bool IsNameUnique(std::string_view name, int32_t kind_code, int32_t own_id) const;

  // The name lock of `kind` (see Names above). Not reentrant. It guards no field of its own (the
  // names live in the objects, each under its own small lock), so a std::unique_lock carries
  // it, which the holder may let go early.
  [[nodiscard]] std::unique_lock<Mutex> LockNames(ObjectKind kind);

  // A snapshot of a kind's table, in the table's own order.
  std::vector<ObjectPtr> Objects(ObjectKind kind) const;
  size_t Count(ObjectKind kind) const;
  // The kind's counter: the highest ID handed out or loaded so far.
  int32_t LastId(ObjectKind kind) const;

  // Empties every table and returns what they held (shut-down disconnects them). The counters
  // are reset too, as at process start.
  std::vector<ObjectPtr> Clear();

  // How many times an object has left the catalogue (Remove, Clear); it never goes back. The
  // object store's record cache is valid only at the count it was made at.
  uint64_t removals() const { return removals_.load(); }
  // How many times an object has been filed in or has left the catalogue: while it stays the
  // same, every table holds the same objects (the object store keeps its list of them).
  uint64_t changes() const { return changes_.load(); }

 private:
  struct Table {
    mutable SharedMutex lock;
    std::unordered_map<int32_t, ObjectPtr> objects GUARDED_BY(lock);
    std::atomic<int32_t> last_id{0};
    Mutex names ACQUIRED_BEFORE(lock);  // LockNames
  };
  Table& TableOf(ObjectKind kind);
  const Table& TableOf(ObjectKind kind) const;

  std::array<Table, 5> tables_;
  std::atomic<uint64_t> removals_{0};
  std::atomic<uint64_t> changes_{0};
};

}  // namespace orvex
