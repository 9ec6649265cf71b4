// What the catalogue needs of every scheduled object: its kind, its ID and its name.
//
// The ID is 0 while the object is unpublished and is assigned once, by the catalogue, at
// publish or load; it never changes afterwards. The name lives here behind a small lock of its
// own that is never held while anything else is called, so the catalogue can compare names
// while other threads hold objects' main locks (name uniqueness is checked from inside the
// property setters).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/mutex.h"
#include "store/object_kind.h"

namespace orvex {

class StoredObject;

class CatalogObject {
 public:
  explicit CatalogObject(ObjectKind kind) : kind_(kind) {}
  virtual ~CatalogObject() = default;
  CatalogObject(const CatalogObject&) = delete;
  CatalogObject& operator=(const CatalogObject&) = delete;

  ObjectKind kind() const { return kind_; }
  int32_t id() const { return id_.load(std::memory_order_acquire); }
  bool published() const { return id() != 0; }

  std::string name() const {
    MutexLock hold(name_lock_);
    return name_;
  }
  void set_name(std::string name) {
    MutexLock hold(name_lock_);
    name_ = std::move(name);
  }

  // The object's record side, which the object store saves and loads; null for an object the
  // store does not keep. A virtual call rather than a cast across the hierarchy: the store asks
  // for every object it loads and lists.
  virtual StoredObject* stored_form() { return nullptr; }

 private:
  friend class Catalogue;
  const ObjectKind kind_;
  std::atomic<int32_t> id_{0};  // set once by the catalogue
  mutable Mutex name_lock_;
  std::string name_ GUARDED_BY(name_lock_);
};

}  // namespace orvex
