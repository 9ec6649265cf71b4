#include "store/object_store.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#include "platform/file.h"
#include "platform/file_error.h"
#include "store/store_file.h"
#include "store/stored_object.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexSvc";

// The store and its copies are the service's alone: they hold account names and passwords.
constexpr mode_t kStoreFileMode = 0600;

std::string CauseText(const Status& s) {
  return std::string("SaveLoadData : ") + FileErrorText(s.sys_errno());
}

void ReportLoadFailure(const Status& s) {
  ORVEX_REPORT(kReportWarning,
               "SaveLoadData : Unable to find Object Store.  Error description: " + CauseText(s));
}

void ReportSaveFailure(const std::string& cause) {
  ORVEX_REPORT(kReportWarning,
               "Unable to create OrvexSvc Object Store.  Error description: " + cause);
}

}  // namespace

ObjectStore::ObjectStore(std::string path, Catalogue& catalogue, Factory factory,
                         ObjectStoreOptions options)
    : path_(std::move(path)),
      new_path_(path_ + ".new"),
      catalogue_(catalogue),
      factory_(std::move(factory)),
      options_(options) {}

void ObjectStore::TEST_SetBeforeWrite(std::function<void()> hook) {
  std::lock_guard guard(store_lock_);
  before_write_ = std::move(hook);
}

void ObjectStore::SaveLoadData(StoreAction action) {
  if (action == StoreAction::kLoad) {
    Load();
  } else {
    Save(action);
  }
}

// ---- Saving ---------------------------------------------------------------------------------

void ObjectStore::Save(StoreAction action) {
  const bool forced = action == StoreAction::kForcedSave;
  pending_.fetch_add(1);
  std::unique_lock lock(store_lock_, std::defer_lock);
  if (!lock.try_lock_for(options_.lock_wait)) return;
  if (!loaded_) return;
  if (saves_refused_) {
    if (forced) {
      ReportSaveFailure(
          "SaveLoadData : the damaged Object Store could not be kept aside, so it is not "
          "replaced.");
    }
    return;
  }
  const int32_t covered = pending_.load();
  if (!forced && covered < 1) return;  // an earlier write holds this change
  if (before_write_) before_write_();
  RefreshListing();
  const std::string& bytes = EncodeCatalogue();
  if (bytes.size() > options_.max_load_size) {
    // The next start could not load it: the file on disk stays as it is.
    if (!oversize_reported_) {
      ReportSaveFailure("SaveLoadData : the Object Store would grow to " +
                        std::to_string(bytes.size()) + " bytes, more than the " +
                        std::to_string(options_.max_load_size) +
                        " bytes a start can load, so it is not written.  The changes since the "
                        "last save are kept in memory; delete objects to make room.");
      oversize_reported_ = true;
    }
    return;
  }
  oversize_reported_ = false;
  if (Status s = Replace(bytes); !s.ok()) {
    ReportSaveFailure(CauseText(s));
    return;
  }
  writes_.fetch_add(1);
  size_.store(bytes.size());
  if (forced) {
    pending_.store(0);
  } else {
    pending_.fetch_sub(covered);
  }
}

bool ObjectStore::HasRoomFor(uint64_t growth) const {
  const uint64_t limit = options_.max_load_size;
  const uint64_t taken = size_.load();
  return taken <= limit && options_.change_room <= limit - taken &&
         growth <= limit - taken - options_.change_room;
}

ObjectStore::Listing ObjectStore::ListCatalogue() const {
  Listing listing;
  for (size_t i = 0; i < store_format::kSections.size(); ++i) {
    std::vector<Listed>& listed = listing[i];
    const std::vector<std::shared_ptr<CatalogObject>> held =
        catalogue_.Objects(store_format::kSections[i].kind);
    listed.reserve(held.size());
    for (const auto& object : held) {
      if (const StoredObject* stored = object->stored_form()) {
        listed.push_back(Listed{.id = object->id(), .object = object, .stored = stored});
      }
    }
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.id < b.id; });
  }
  return listing;
}

void ObjectStore::RefreshListing() {
  // Read before listing: an object filed or deleted meanwhile makes the next save list again.
  const uint64_t changes = catalogue_.changes();
  if (listed_ && listed_at_ == changes) return;
  Listing listing = ListCatalogue();
  // Both lists are in ID order: one walk finds the objects listed before.
  for (size_t i = 0; i < listing.size(); ++i) {
    auto before = listing_[i].begin();
    const auto end = listing_[i].end();
    for (Listed& listed : listing[i]) {
      while (before != end && before->id < listed.id) ++before;
      if (before == end) break;
      if (before->id == listed.id && before->object == listed.object) {
        listed.encoded = before->encoded;
        listed.version = before->version;
        listed.removals = before->removals;
        listed.offset = before->offset;
        listed.length = before->length;
      }
    }
  }
  listing_ = std::move(listing);
  listed_at_ = changes;
  listed_ = true;
}

std::string ObjectStore::TEST_EncodeFresh() const {
  std::string bytes;
  StoreWriter out(bytes);
  for (const std::vector<Listed>& section : ListCatalogue()) {
    out.Count(section.size());
    for (const Listed& listed : section) {
      out.EntryHeader(listed.id);
      listed.stored->SaveRecord(out);
    }
  }
  return bytes;
}

const std::string& ObjectStore::EncodeCatalogue() {
  // Written into the memory of the save before the last, whose pages are in place already.
  std::string bytes = std::move(spare_bytes_);
  bytes.clear();
  bytes.reserve(last_bytes_.size() + last_bytes_.size() / 8);
  StoreWriter out(bytes);
  // Read once, before any record: a removal during the save leaves the records encoded now
  // filed under the older count, so the next save encodes them again.
  const uint64_t removals = catalogue_.removals();
  // Entries reused one after the other lie one after the other in the last save's bytes too
  // (unless an object was filed or removed between them): they are copied as one run.
  size_t run_begin = 0;
  size_t run_end = 0;
  const auto copy_run = [&] {
    bytes.append(last_bytes_, run_begin, run_end - run_begin);
    run_begin = run_end = 0;
  };
  for (std::vector<Listed>& section : listing_) {
    copy_run();
    out.Count(section.size());
    for (Listed& listed : section) {
      // Read before SaveRecord reads anything: a change that lands during the encoding has
      // moved the version by the next save, which then encodes the record again.
      const uint64_t version = listed.stored->record_version();
      if (listed.encoded && listed.version == version && listed.removals == removals) {
        if (run_begin == run_end || listed.offset != run_end) {
          copy_run();
          run_begin = listed.offset;
        }
        run_end = listed.offset + listed.length;
        listed.offset = bytes.size() + (run_end - run_begin) - listed.length;
        continue;
      }
      copy_run();
      listed.offset = bytes.size();
      out.EntryHeader(listed.id);
      listed.stored->SaveRecord(out);
      listed.length = bytes.size() - listed.offset;
      listed.encoded = true;
      listed.version = version;
      listed.removals = removals;
    }
  }
  copy_run();
  spare_bytes_ = std::move(last_bytes_);
  last_bytes_ = std::move(bytes);
  return last_bytes_;
}

Status ObjectStore::Replace(const std::string& bytes) const {
  auto file = OpenFile(new_path_, O_WRONLY | O_CREAT | O_TRUNC, kStoreFileMode);
  if (!file.ok()) return file.status();
  // A file left by an earlier run may have had another mode.
  Status s = ChangeMode(file->get(), kStoreFileMode);
  if (s.ok()) s = WriteAll(file->get(), bytes);
  if (s.ok()) s = SyncFile(file->get());
  if (s.ok()) s = file->Close();
  if (s.ok()) s = RenameFile(new_path_, path_);
  if (!s.ok()) {
    std::remove(new_path_.c_str());
    return s;
  }
  return SyncParentFolder(path_);
}

// ---- Loading --------------------------------------------------------------------------------

void ObjectStore::Load() {
  std::lock_guard guard(store_lock_);
  loaded_ = true;
  // What an interrupted save left; never read.
  std::remove(new_path_.c_str());

  bool larger = false;
  auto bytes = ReadStoreFile(path_, options_.max_load_size, &larger);
  if (!bytes.ok()) {
    ReportLoadFailure(bytes.status());
    return;
  }
  size_.store(bytes->size());

  size_t loaded = 0;
  std::optional<StoreDamage> damage =
      WalkStore(*bytes, [&](ObjectKind kind, int32_t id, double version, StoreReader& in) {
        const std::string_view entry = store_format::SectionOf(kind).entry_name;
        if (id <= 0) return in.Fail("the ID " + std::to_string(id) + " is not a valid ID");
        if (catalogue_.Find(kind, id) != nullptr) {
          return in.Fail("a second " + std::string(entry) + " has the ID " + std::to_string(id));
        }
        std::shared_ptr<CatalogObject> object = factory_ ? factory_(kind) : nullptr;
        StoredObject* stored = object ? object->stored_form() : nullptr;
        if (stored == nullptr) {
          return in.Fail("this server has no class for " +
                         std::string(store_format::SectionOf(kind).section_name));
        }
        if (!stored->LoadRecord(in, version)) return false;
        if (!catalogue_.InsertLoaded(object, id)) {
          return in.Fail("the " + std::string(entry) + " cannot be filed under ID " +
                         std::to_string(id));
        }
        ++loaded;
        return true;
      });
  // Whatever the walk made of the first bytes, the file cannot be the store as a whole.
  if (larger) damage = OversizeDamage(bytes->size());
  if (!damage) return;

  std::string text = "SaveLoadData : The Object Store '" + path_ + "' is damaged at byte " +
                     std::to_string(damage->offset) + ": " + damage->reason + ".  " +
                     std::to_string(loaded) + " objects read before the damage were loaded.  ";
  auto aside = KeepDamagedCopy(path_, kStoreFileMode);
  if (aside.ok()) {
    text += "The damaged file was kept as '" + *aside + "'.";
  } else {
    saves_refused_ = true;
    text += "The damaged file could not be kept aside (" + CauseText(aside.status()) +
            "), so the Object Store will not be saved until the service restarts.";
  }
  ORVEX_REPORT(kReportError, text);
}

}  // namespace orvex
