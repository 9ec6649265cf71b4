// The object store file as a whole: its five sections walked entry by entry, decoded into plain
// records (for the dump tool, the fuzzer and tests) and encoded back.
//
// A walk reads the sections in file order and hands each entry to a visitor, which reads the
// record. It stops at the first damage: a count that the rest of the file cannot hold, a record
// that runs past the end, a visitor that refuses the entry, or bytes after the last section. What
// was visited before the damage stays visited; the damage says where (the byte offset of the
// field that failed) and why.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "store/store_codec.h"
#include "store/store_records.h"

namespace orvex {

struct StoreDamage {
  uint64_t offset = 0;
  std::string reason;  // with where it was, e.g. "... (in event entry 2 of 3, ID 7)"
};

// Reads the record of one entry of `kind` filed under `id`, at `version`, from `in`. Returns
// false to stop the walk: either `in` failed, or the visitor calls in.Fail with its reason.
using StoreEntryVisitor =
    std::function<bool(ObjectKind kind, int32_t id, double version, StoreReader& in)>;

// Walks the five sections of `bytes`; nullopt when every byte was read without damage.
std::optional<StoreDamage> WalkStore(std::string_view bytes, const StoreEntryVisitor& visit);

struct StoreEntry {
  int32_t id = 0;  // the key the object is filed under
  double version = 0.0;
  StoredRecord record;
};

struct StoreSection {
  ObjectKind kind;
  std::vector<StoreEntry> entries;
};

struct StoreContents {
  // In file order; each section holds the entries read before any damage.
  std::array<StoreSection, 5> sections = {{{ObjectKind::kResource, {}},
                                           {ObjectKind::kEvent, {}},
                                           {ObjectKind::kJob, {}},
                                           {ObjectKind::kAlert, {}},
                                           {ObjectKind::kJobQueue, {}}}};
  std::optional<StoreDamage> damage;
};

StoreContents DecodeStore(std::string_view bytes);

// The bytes of the store file at `path`, at most `limit` of them; *larger is set when the file
// holds more. A file error (a missing file included) is the Status, with its errno.
Result<std::string> ReadStoreFile(const std::string& path, uint64_t limit, bool* larger);
// The damage of a file larger than `limit`: at `limit`, whatever its first bytes held.
StoreDamage OversizeDamage(uint64_t limit);
// The file that holds `contents` (the damage is not part of it); records at the current version.
std::string EncodeStore(const StoreContents& contents);

}  // namespace orvex
