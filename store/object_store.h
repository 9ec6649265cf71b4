// ObjectStore: the object store file "OrvexSvc.Dat", which makes the catalogue survive a
// restart. Loaded once at start-up; rewritten as a whole after every change of a published
// object and once more, forced, at shut-down.
//
// DESIGN.
//
// Saving. A save counts itself in the pending count, then waits at most `lock_wait` (1 s) for
// StoreLock; a save that does not get the lock gives up and leaves its count raised, so that the
// next save writes its change. The save that holds the lock notes the pending count, writes every
// published object, and then takes the noted count off: a change is always made before its save
// is counted, so every save counted before the write began is covered by it. Saves that waited
// while the file was being written find their own counts still there and write again, one after
// the other; a save whose count the write before it took off finds the count at 0 and returns at
// once. A burst of changes therefore costs one write while the file is being written, plus one
// more for the changes made during it. A forced save writes whatever the count and sets it to 0.
//
// The file is written beside the store as "OrvexSvc.Dat.new" (mode 0600: readable by the
// service's user alone), synced, renamed over the store, and the folder is synced: a crash at
// any moment leaves either the previous store or the new one, never a part of one. Entries are
// written in ascending ID order within each section. A failed write is reported; the pending
// count stays raised, so the next save tries again.
//
// A save costs little more than the write of its bytes. The store keeps the bytes of the last
// save and, for each object, where its record sits in them and at which record version
// (RECORD VERSION, stored_object.h) and catalogue removal count it was encoded; a record whose
// object has not changed since is copied from there, the others are encoded afresh. Every
// record is encoded again once an object has left the catalogue, so that no record can keep
// anything it read of a deleted object. The sorted list of the objects is kept from one save
// to the next while no object is filed in or leaves the catalogue (Catalogue::changes).
//
// Loading. Each entry's object is created by the factory, reads its own record and is filed in
// the catalogue under the entry's ID (which raises the kind's counter). Damage never crashes,
// hangs or exhausts memory: loading stops at the first damaged entry, the objects read before it
// stay loaded, the damaged file is copied aside ("OrvexSvc.Dat.damaged-YYYYMMDDhhmmss") before
// anything can save over it, and one report at level Error names the file, the byte offset, the
// reason and the copy. When the copy cannot be made, saves are refused for the rest of the run
// rather than replace the damaged file. A missing file is reported at level Warning and leaves
// the catalogue empty. Saves wait for the load: one made before it (a client quick off the mark)
// writes nothing, since it would replace the stored objects with the few already published.
//
// Size. The store never writes a file that the next load would refuse: a save whose bytes would
// exceed max_load_size writes nothing (the file on disk stays as it was, loadable), reports it
// once (Warning), and leaves the pending count raised. So that it does not come to that, changes
// ask first (HasRoomFor): the file as last written or loaded, plus `change_room` (room for one
// change of any size that a client request can carry), plus what the change adds, must stay within
// max_load_size; the objects refuse a change that would not.
//
// Threading: SaveLoadData may be called from any thread. A save takes each object's own locks
// while it writes the object's record, so no caller may hold an object's lock while it saves.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/status.h"
#include "store/catalogue.h"
#include "store/store_format.h"
#include "store/stored_object.h"

namespace orvex {

enum class StoreAction {
  kLoad,        // read the store into the catalogue (once, at start-up)
  kSave,        // a change was made: write the store (subject to the pending count)
  kForcedSave,  // write the store unconditionally and clear the pending count (shut-down)
};

struct ObjectStoreOptions {
  std::chrono::milliseconds lock_wait{1000};            // how long a save waits for StoreLock
  uint64_t max_load_size = store_format::kMaxLoadSize;  // a larger file is damaged beyond it
  // What HasRoomFor keeps free besides the change's own size: a stored character takes at most
  // two bytes per byte of the request that set it, so twice the largest request.
  uint64_t change_room = uint64_t{32} << 20;
};

class ObjectStore {
 public:
  // A new, unpublished object of `kind` that is a StoredObject; null when this server has no
  // class for the kind (loading an entry of it is then damage).
  using Factory = std::function<std::shared_ptr<CatalogObject>(ObjectKind kind)>;

  // `path` is the store file; the catalogue and the factory must outlive the store.
  ObjectStore(std::string path, Catalogue& catalogue, Factory factory,
              ObjectStoreOptions options = {});
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // Loads or saves, as described above. Failures are reported to the event log, never returned.
  void SaveLoadData(StoreAction action);

  const std::string& path() const { return path_; }
  // How many times the store file has been written.
  int64_t writes() const { return writes_.load(); }
  // The pending count.
  int32_t pending() const { return pending_.load(); }
  // The size of the file as last written or loaded.
  uint64_t size() const { return size_.load(); }
  // Whether a change that adds `growth` bytes leaves the store loadable (see Size above).
  bool HasRoomFor(uint64_t growth) const;

  // The bytes a save would write now, every record encoded afresh by its object (the record
  // cache is neither used nor changed), for tests that check the cache against the objects.
  std::string TEST_EncodeFresh() const;

  // Runs `hook` in every save that writes, with StoreLock held and the pending count noted,
  // before the objects are written (tests stop a save there).
  void TEST_SetBeforeWrite(std::function<void()> hook);

 private:
  void Load();
  void Save(StoreAction action);
  // One published object as a save lists it, with where its entry (ID, version field and
  // record) sits in the bytes of the last save (`last_bytes_`) and at which record version and
  // removal count the record was encoded. The listing holds the object: one deleted since lives on
  // until the next save, which its deletion asks for, lists the catalogue again.
  struct Listed {
    int32_t id = 0;
    std::shared_ptr<CatalogObject> object;
    const StoredObject* stored = nullptr;  // the same object
    bool encoded = false;                  // the fields below hold a record
    uint64_t version = 0;
    uint64_t removals = 0;
    size_t offset = 0;
    size_t length = 0;
  };
  using Listing = std::array<std::vector<Listed>, store_format::kSections.size()>;
  // Every published object of every section, in ascending ID order, none encoded.
  Listing ListCatalogue() const;
  // Lists the catalogue again when an object was filed or has left it since the last listing,
  // keeping what is known of the objects listed before.
  void RefreshListing();
  // The store's bytes, from `listing_` and the bytes of the last save, which it updates.
  const std::string& EncodeCatalogue();
  // Writes `bytes` beside the store, syncs it and renames it over the store.
  Status Replace(const std::string& bytes) const;

  const std::string path_;
  const std::string new_path_;  // path_ + ".new"
  Catalogue& catalogue_;
  const Factory factory_;
  const ObjectStoreOptions options_;

  std::timed_mutex store_lock_;  // StoreLock: serialises loads and saves
  std::atomic<int32_t> pending_{0};
  std::atomic<int64_t> writes_{0};
  std::atomic<uint64_t> size_{0};
  // Guarded by store_lock_.
  bool loaded_ = false;
  bool saves_refused_ = false;      // a damaged store could not be kept aside
  bool oversize_reported_ = false;  // since the last save that fitted
  Listing listing_;                 // the objects of the last save, listed at...
  uint64_t listed_at_ = 0;          // ...this Catalogue::changes()
  bool listed_ = false;
  std::string last_bytes_;   // the bytes of the last save, written or not
  std::string spare_bytes_;  // the memory of the save before, which the next one writes into
  std::function<void()> before_write_;
};

}  // namespace orvex
