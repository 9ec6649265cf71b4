// What the object store needs of every object it saves and loads: the object writes and reads
// its own record (store_records.h says what each kind stores and how).
#pragma once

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
};

}  // namespace orvex
