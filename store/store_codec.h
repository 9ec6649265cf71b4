// StoreWriter and StoreReader: the primitives of the object store file (store_format.h).
//
// StoreWriter appends to one caller-owned string. StoreReader walks the bytes of a whole file
// and never reads past their end: every read checks what is left first; a count or a text length
// is checked against the bytes left before anything is allocated for it, so a damaged file can
// neither crash a reader nor make it allocate more than the file holds. The first failure stops
// the reader: it keeps the offset of the field that failed and the reason, to which callers add
// where they were (AddContext), so that a report reads "the file ends inside Name (in event
// entry 2 of 3, ID 7)". Every later read fails at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/wire/encoding.h"
#include "platform/ole_date.h"

namespace orvex {

// The inner maps of the records, in file order (a file may list a key twice; the owner of the
// list decides what that means).
using StoreTrusteeList = std::vector<std::pair<std::string, int32_t>>;  // account -> flags
using StoreIdMap = std::vector<std::pair<int32_t, int32_t>>;            // ID -> value
using StoreIdTextMap = std::vector<std::pair<int32_t, std::string>>;    // ID -> text

class StoreWriter {
 public:
  explicit StoreWriter(std::string& out) : out_(out), raw_(out) {}

  void Int16(int16_t value) { raw_.Put(value); }
  void Int32(int32_t value) { raw_.Put(value); }
  void Double(double value) { raw_.Put(value); }
  void Count(size_t count);
  // UTF-8 text, written as UTF-16 with the marker.
  void Text(std::string_view utf8);
  // UTF-16 code units as they are (a scrambled password is not text).
  void TextUnits(std::u16string_view units);
  void DateTime(const OleDate& date);
  void TrusteeList(const StoreTrusteeList& trustees);
  void IdMap(const StoreIdMap& map);
  void IdTextMap(const StoreIdTextMap& map);

  // The start of a section entry: the object's ID, then the record version.
  void EntryHeader(int32_t id);

  size_t size() const { return out_.size(); }

 private:
  void Length(size_t length);

  std::string& out_;
  wire::WireWriter raw_;
};

class StoreReader {
 public:
  explicit StoreReader(std::string_view bytes) : bytes_(bytes), raw_(bytes) {}

  // Bytes read so far; after a failure, where the failing field starts.
  uint64_t offset() const;
  uint64_t remaining() const { return raw_.remaining(); }
  bool failed() const { return failed_; }

  // Each read names its field for the failure message; false when the reader has failed.
  bool Int16(std::string_view field, int16_t* out);
  bool Int32(std::string_view field, int32_t* out);
  bool Double(std::string_view field, double* out);
  // A count of entries that take at least `min_entry` bytes each; fails when the bytes left
  // cannot hold that many.
  bool Count(std::string_view field, size_t min_entry, uint32_t* out);
  // Text in either form, as UTF-8 (ill-formed input becomes U+FFFD).
  bool Text(std::string_view field, std::string* out);
  // The UTF-16 code units as stored (single-byte text is widened through UTF-8).
  bool TextUnits(std::string_view field, std::u16string* out);
  // A status other than 0, 1 or 2 reads as invalid.
  bool DateTime(std::string_view field, OleDate* out);
  bool TrusteeList(std::string_view field, StoreTrusteeList* out);
  bool IdMap(std::string_view field, StoreIdMap* out);
  bool IdTextMap(std::string_view field, StoreIdTextMap* out);

  // The version field of a record (store_format.h): the version when the next 8 bytes are one,
  // else kVersionWithoutField with nothing consumed.
  double Version();

  // Stops the reader at the current field with `reason`; the first failure wins. Returns false.
  bool Fail(std::string reason);
  // Adds where the reader was to the failure: " (in ...)" is appended, innermost first.
  void AddContext(std::string_view where);
  // The reason with its context.
  std::string FailureMessage() const;

 private:
  // Marks the start of a field, for the failure offset; false when the reader has failed.
  bool Begin(std::string_view field);
  bool Truncated();
  bool Length(uint32_t* length, bool* utf16);
  // A text's bytes in place: UTF-16 code units, little-endian, or single bytes.
  bool TextBytes(std::string_view field, std::string_view* bytes, bool* utf16);

  std::string_view bytes_;
  wire::WireReader raw_;
  uint64_t field_start_ = 0;
  std::string_view field_;
  bool failed_ = false;
  uint64_t failure_offset_ = 0;
  std::string reason_;
  std::string context_;
};

}  // namespace orvex
