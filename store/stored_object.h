// What the object store needs of every object it saves and loads: the object writes and reads
// its own record (store_records.h says what each kind stores and how), and says when its record
// may have changed, so that a save encodes again only the records that changed.
//
// RECORD VERSION. An object's record version moves (MarkRecordChanged) after every change of
// anything its SaveRecord writes, and always before the change asks for a save. The store reads
// the version before it encodes a record and keeps the bytes under it; while the version, and the
// catalogue's removal count, stay as they were, the next save copies those bytes instead of
// calling SaveRecord (object_store.h). A change that races with an encoding moves the version
// after its data is in place, so bytes kept under the older version are never reused: the worst
// a race costs is one encoding more. Which changes mark the version, kind by kind, is written
// down in objects/scheduled_object.h (RECORD VERSION AUDIT).
#pragma once

#include <atomic>
#include <cstdint>

#include "store/store_codec.h"

namespace orvex {

class StoredObject {
 public:
  virtual ~StoredObject() = default;

  // Writes the object's record, after the entry key and version that the store has written.
  // Takes the object's own locks as it needs them; never calls back into the store.
  virtual void SaveRecord(StoreWriter& out) const = 0;

  // Reads a record of `version` into this new, unpublished object and applies its kind's
  // fix-ups against the catalogue. False when the bytes are damaged (`in` says where and why);
  // the store then discards the object.
  virtual bool LoadRecord(StoreReader& in, double version) = 0;

  // Says that something SaveRecord writes has changed. Call it after the change is in place
  // and before the save is asked for. Any thread, any lock held.
  void MarkRecordChanged() const { record_version_.fetch_add(1); }
  uint64_t record_version() const { return record_version_.load(); }

 private:
  mutable std::atomic<uint64_t> record_version_{0};
};

}  // namespace orvex
