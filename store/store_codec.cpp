/*
 * Encodes and decodes the primitives of the object store file. StoreWriter appends little-endian
 * numbers, tiered counts and lengths, UTF-16 text and inner lists to one caller-owned string,
 * through a WireWriter over that string. StoreReader reads the same forms back through a
 * WireReader over the whole file. Each read first calls Begin, which records where the field
 * starts and refuses once the reader has failed. A list reads a Count checked against the bytes
 * left, then its entries, and text is read in either its single-byte or its UTF-16 form.
 */
#include "store/store_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/utf.h"
#include "store/store_format.h"

namespace orvex {

using namespace store_format;

// ---- StoreWriter ----------------------------------------------------------------------------

void StoreWriter::Count(size_t count) {
  // A count below kLongCount takes 16 bits; otherwise kLongCount itself is written as an escape,
  // then the full 32-bit count, so the reader treats a 16-bit kLongCount as "32 bits follow".
  if (count < kLongCount) {
    raw_.Put(static_cast<uint16_t>(count));
  } else {
    raw_.Put(kLongCount);
    raw_.Put(static_cast<uint32_t>(count));
  }
}

void StoreWriter::Length(size_t length) {
  // Three tiers: one byte; kLongLength then 16 bits; kLongLength, kLongerLength, then 32 bits.
  // StoreReader::Length undoes the same tiers.
  if (length < kLongLengthFrom) {
    raw_.Put(static_cast<uint8_t>(length));
  } else if (length < kLongerLengthFrom) {
    raw_.Put(kLongLength);
    raw_.Put(static_cast<uint16_t>(length));
  } else {
    raw_.Put(kLongLength);
    raw_.Put(kLongerLength);
    raw_.Put(static_cast<uint32_t>(length));
  }
}

void StoreWriter::Text(std::string_view utf8) {
  for (const char c : utf8) {
    // One byte at or above 0x80 sends the whole text through UTF-16 conversion, so the written
    // length counts code units, not UTF-8 bytes.
    if (static_cast<unsigned char>(c) >= 0x80) return TextUnits(Utf8ToUtf16(utf8));
  }
  // ASCII: each byte is one code unit, written little-endian without a converted copy.
  raw_.Put(kLongLength);
  raw_.Put(kUtf16Marker);
  Length(utf8.size());
  // raw_ appends to the same string, so the units can be written straight into out_ after the
  // length: "ab" becomes 'a', 0, 'b', 0.
  size_t at = out_.size();
  out_.resize(at + 2 * utf8.size());
  for (const char c : utf8) {
    out_[at++] = c;
    out_[at++] = '\0';
  }
}

void StoreWriter::TextUnits(std::u16string_view units) {
  raw_.Put(kLongLength);
  raw_.Put(kUtf16Marker);
  Length(units.size());
  raw_.PutAll(std::span<const char16_t>(units.data(), units.size()));
}

void StoreWriter::DateTime(const OleDate& date) {
  // The status is written as an Int32 before the value, and the value is written whatever the
  // status.
  switch (date.status()) {
    case DateStatus::kValid:
      Int32(kDateValid);
      break;
    case DateStatus::kInvalid:
      Int32(kDateInvalid);
      break;
    case DateStatus::kNull:
      Int32(kDateNull);
      break;
  }
  Double(date.value());
}

void StoreWriter::TrusteeList(const StoreTrusteeList& trustees) {
  Count(trustees.size());
  for (const auto& [account, flags] : trustees) {
    Text(account);
    Int32(flags);
  }
}

void StoreWriter::IdMap(const StoreIdMap& map) {
  Count(map.size());
  for (const auto& [id, value] : map) {
    Int32(id);
    Int32(value);
  }
}

void StoreWriter::IdTextMap(const StoreIdTextMap& map) {
  Count(map.size());
  for (const auto& [id, text] : map) {
    Int32(id);
    Text(text);
  }
}

void StoreWriter::EntryHeader(int32_t id) {
  Int32(id);
  Double(kRecordVersion);
}

// ---- StoreReader ----------------------------------------------------------------------------

uint64_t StoreReader::offset() const {
  // After a failure this is where the failing field began, not where reading stopped.
  return failed_ ? failure_offset_ : bytes_.size() - raw_.remaining();
}

bool StoreReader::Begin(std::string_view field) {
  if (failed_) return false;
  field_start_ = bytes_.size() - raw_.remaining();
  field_ = field;
  return true;
}

bool StoreReader::Fail(std::string reason) {
  // The first failure wins; its reason and offset are never replaced.
  if (failed_) return false;
  failed_ = true;
  failure_offset_ = field_start_;
  reason_ = std::move(reason);
  return false;
}

bool StoreReader::Truncated() { return Fail("the file ends inside " + std::string(field_)); }

void StoreReader::AddContext(std::string_view where) {
  if (!failed_) return;
  context_ += " (in ";
  context_ += where;
  context_ += ")";
}

std::string StoreReader::FailureMessage() const { return reason_ + context_; }

bool StoreReader::Int16(std::string_view field, int16_t* out) {
  // Begin refuses on a failed reader, and a short read becomes Truncated; both give false.
  return Begin(field) && (raw_.Get(*out) || Truncated());
}

bool StoreReader::Int32(std::string_view field, int32_t* out) {
  return Begin(field) && (raw_.Get(*out) || Truncated());
}

bool StoreReader::Double(std::string_view field, double* out) {
  return Begin(field) && (raw_.Get(*out) || Truncated());
}

bool StoreReader::Count(std::string_view field, size_t min_entry, uint32_t* out) {
  if (!Begin(field)) return false;
  uint16_t short_count = 0;
  if (!raw_.Get(short_count)) return Truncated();
  *out = short_count;
  // A 16-bit kLongCount is the escape: the 32-bit count that follows overwrites *out.
  if (short_count == kLongCount && !raw_.Get(*out)) return Truncated();
  // Dividing avoids overflowing a product: with 100 bytes left and min_entry 8, at most 12 entries
  // pass. min_entry must be above zero.
  if (*out > raw_.remaining() / min_entry) {
    return Fail(std::string(field) + " is " + std::to_string(*out) +
                ", more than the rest of the file can hold");
  }
  return true;
}

bool StoreReader::Length(uint32_t* length, bool* utf16) {
  *utf16 = false;
  uint8_t first = 0;
  if (!raw_.Get(first)) return Truncated();
  if (first != kLongLength) {
    *length = first;
    return true;
  }
  uint16_t second = 0;
  if (!raw_.Get(second)) return Truncated();
  // After kLongLength, a 16-bit kUtf16Marker means UTF-16 text whose length prefix starts over;
  // otherwise the 16-bit value is the length unless it is kLongerLength, which brings a 32-bit
  // length.
  if (second == kUtf16Marker) {
    *utf16 = true;
    if (!raw_.Get(first)) return Truncated();
    if (first != kLongLength) {
      *length = first;
      return true;
    }
    if (!raw_.Get(second)) return Truncated();
  }
  if (second != kLongerLength) {
    *length = second;
    return true;
  }
  return raw_.Get(*length) || Truncated();
}

bool StoreReader::TextBytes(std::string_view field, std::string_view* bytes, bool* utf16) {
  if (!Begin(field)) return false;
  uint32_t length = 0;
  if (!Length(&length, utf16)) return false;
  // The length counts units; 64-bit arithmetic keeps a 32-bit UTF-16 length doubled from wrapping
  // before it is checked against the bytes left.
  const uint64_t size = uint64_t{length} * (*utf16 ? 2 : 1);
  if (size > raw_.remaining()) {
    return Fail("the length " + std::to_string(length) + " of " + std::string(field) +
                " runs past the end of the file");
  }
  return raw_.GetBytes(static_cast<size_t>(size), *bytes) || Truncated();
}

namespace {

// The little-endian code units of `bytes` (an even number of them).
std::u16string UnitsOf(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

bool IsAscii(std::string_view bytes) {
  uint8_t any = 0;
  for (const char c : bytes) any |= static_cast<uint8_t>(c);
  // The OR of all bytes has its top bit set exactly when some byte does.
  return any < 0x80;
}

// Whether every little-endian code unit of `bytes` is below 0x80: eight bytes at a time, each
// unit's low byte below 0x80 and its high byte zero.
bool IsAsciiUnits(std::string_view bytes) {
  static constexpr unsigned char kNotAscii[8] = {0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF};
  uint64_t mask = 0;
  // The mask and each word are loaded from memory the same way, so the 0x80 bytes line up with
  // each unit's low byte and the 0xFF bytes with its high byte on any byte order; i steps by 8, so
  // units stay aligned.
  std::memcpy(&mask, kNotAscii, sizeof mask);
  uint64_t any = 0;
  for (size_t i = 0; i < bytes.size(); i += sizeof any) {
    uint64_t word = 0;
    // The last word is zero-padded, and the padding adds no bits.
    std::memcpy(&word, bytes.data() + i, std::min(sizeof word, bytes.size() - i));
    any |= word;
  }
  return (any & mask) == 0;
}

}  // namespace

bool StoreReader::TextUnits(std::string_view field, std::u16string* out) {
  std::string_view bytes;
  bool utf16 = false;
  if (!TextBytes(field, &bytes, &utf16)) return false;
  *out = utf16 ? UnitsOf(bytes) : Utf8ToUtf16(bytes);
  return true;
}

bool StoreReader::Text(std::string_view field, std::string* out) {
  std::string_view bytes;
  bool utf16 = false;
  if (!TextBytes(field, &bytes, &utf16)) return false;
  // Most texts are ASCII, which both forms turn into UTF-8 one byte per character, without
  // a converted copy.
  if (!utf16) {
    *out = IsAscii(bytes) ? std::string(bytes) : Utf16ToUtf8(Utf8ToUtf16(bytes));
  } else if (IsAsciiUnits(bytes)) {
    // Each unit's low byte is the ASCII character: 'a', 0, 'b', 0 gives "ab".
    out->resize(bytes.size() / 2);
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] = bytes[2 * i];
  } else {
    *out = Utf16LeToUtf8(bytes);
  }
  return true;
}

bool StoreReader::DateTime(std::string_view field, OleDate* out) {
  if (!Begin(field)) return false;
  int32_t status = 0;
  double value = 0.0;
  // A missing status or value reports the date field as truncated.
  if (!raw_.Get(status) || !raw_.Get(value)) return Truncated();
  const DateStatus date_status = status == kDateValid  ? DateStatus::kValid
                                 : status == kDateNull ? DateStatus::kNull
                                                       : DateStatus::kInvalid;
  *out = OleDate(value, date_status);
  return true;
}

bool StoreReader::TrusteeList(std::string_view field, StoreTrusteeList* out) {
  uint32_t count = 0;
  if (!Count(field, kMinTrusteeEntry, &count)) return false;
  // The list is cleared only once the count passes; after a failure partway through it holds the
  // entries read so far.
  out->clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string account;
    int32_t flags = 0;
    if (!Text(field, &account) || !Int32(field, &flags)) return false;
    out->emplace_back(std::move(account), flags);
  }
  return true;
}

bool StoreReader::IdMap(std::string_view field, StoreIdMap* out) {
  uint32_t count = 0;
  if (!Count(field, kMinIdMapEntry, &count)) return false;
  out->clear();
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    int32_t value = 0;
    if (!Int32(field, &id) || !Int32(field, &value)) return false;
    out->emplace_back(id, value);
  }
  return true;
}

bool StoreReader::IdTextMap(std::string_view field, StoreIdTextMap* out) {
  uint32_t count = 0;
  if (!Count(field, kMinIdTextMapEntry, &count)) return false;
  out->clear();
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    std::string text;
    if (!Int32(field, &id) || !Text(field, &text)) return false;
    out->emplace_back(id, std::move(text));
  }
  return true;
}

double StoreReader::Version() {
  if (failed_) return kVersionWithoutField;
  // A copy of raw_ reads ahead, so a rejected value leaves the reader where it was.
  wire::WireReader probe = raw_;
  double version = 0.0;
  if (!probe.Get(version)) return kVersionWithoutField;
  // Written this way round so that a NaN means "no version field" too.
  if (!(version > kVersionWithoutField && version <= kRecordVersion)) return kVersionWithoutField;
  // Only a version within range is consumed.
  raw_ = probe;
  return version;
}

}  // namespace orvex
