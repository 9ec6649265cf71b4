/*
 * Walks, decodes and encodes the object store file, and reads it from disk. WalkStore moves one
 * StoreReader through the sections in kSections order. It reads each count, then each entry's ID
 * and optional version, and hands the reader to the visitor to read the record. The first failure
 * becomes a StoreDamage that holds the reader's offset and message plus the entry's place.
 * DecodeStore is a visitor that collects records into StoreContents; EncodeStore writes the same
 * layout back.
 */
#include "store/store_file.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/file.h"
#include "store/store_format.h"

namespace orvex {

using store_format::kSections;

std::optional<StoreDamage> WalkStore(std::string_view bytes, const StoreEntryVisitor& visit) {
  StoreReader in(bytes);
  for (const store_format::SectionInfo& section : kSections) {
    uint32_t count = 0;
    const std::string count_field = "the count of " + std::string(section.section_name);
    // kMinSectionEntry makes Count reject a count the remaining bytes could not hold, before the
    // loop tries that many entries.
    if (!in.Count(count_field, store_format::kMinSectionEntry, &count)) {
      return StoreDamage{in.offset(), in.FailureMessage()};
    }
    const std::string id_field = "the ID of " + std::string(section.entry_name) + " entry";
    for (uint32_t i = 0; i < count; ++i) {
      int32_t id = 0;
      const bool id_read = in.Int32(id_field, &id);
      if (!id_read || !visit(section.kind, id, in.Version(), in)) {
        // A visitor may return false without failing the reader; this gives the damage a reason in
        // that case.
        if (!in.failed()) in.Fail("the entry was refused");
        std::string where = std::string(section.entry_name) + " entry " + std::to_string(i + 1) +
                            " of " + std::to_string(count);
        // When the ID could not be read, the location leaves it out, as in "event entry 2 of 3".
        if (id_read) where += ", ID " + std::to_string(id);
        in.AddContext(where);
        return StoreDamage{in.offset(), in.FailureMessage()};
      }
    }
  }
  // Bytes after the last section are damage too, reported where they start.
  if (in.remaining() > 0) {
    return StoreDamage{in.offset(),
                       std::to_string(in.remaining()) + " bytes follow the last section"};
  }
  return std::nullopt;
}

StoreContents DecodeStore(std::string_view bytes) {
  StoreContents contents;
  contents.damage =
      WalkStore(bytes, [&](ObjectKind kind, int32_t id, double version, StoreReader& in) {
        StoreEntry entry{id, version, NewStoredRecord(kind)};
        // A record that fails to read is dropped, so sections hold only complete entries.
        if (!ReadRecord(in, version, &entry.record)) return false;
        for (StoreSection& section : contents.sections) {
          if (section.kind == kind) section.entries.push_back(std::move(entry));
        }
        return true;
      });
  return contents;
}

std::string EncodeStore(const StoreContents& contents) {
  std::string bytes;
  StoreWriter out(bytes);
  for (const StoreSection& section : contents.sections) {
    out.Count(section.entries.size());
    for (const StoreEntry& entry : section.entries) {
      out.EntryHeader(entry.id);
      WriteRecord(out, entry.record);
    }
  }
  return bytes;
}

Result<std::string> ReadStoreFile(const std::string& path, uint64_t limit, bool* larger) {
  auto file = OpenFile(path, O_RDONLY);
  if (!file.ok()) return file.status();
  auto info = StatFile(file->get());
  if (!info.ok()) return info.status();
  // Caps the buffer at `limit`, so a larger file is never read whole.
  std::string bytes(static_cast<size_t>(std::min(info->size, limit)), '\0');
  auto got = ReadAt(file->get(), bytes.data(), bytes.size(), 0);
  if (!got.ok()) return got.status();
  // Shrinks to what was actually read, in case the file got shorter after the stat.
  bytes.resize(*got);
  // The size may have changed since the stat; one more byte tells.
  char probe = 0;
  auto more = ReadAt(file->get(), &probe, 1, bytes.size());
  if (!more.ok()) return more.status();
  *larger = *more > 0 && bytes.size() == limit;
  return bytes;
}

StoreDamage OversizeDamage(uint64_t limit) {
  return StoreDamage{limit, "the file is larger than the " + std::to_string(limit) +
                                " bytes that a store may hold"};
}

}  // namespace orvex
