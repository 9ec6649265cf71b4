// The object store file "OrvexSvc.Dat": every constant of its format in one place.
//
// The file has no header, no trailer and no checksum. It is five sections, always in this order:
// resources, events, jobs, alerts, job queues. A section is a count, then that many entries; an
// entry is the object's ID (int32, the key the object is filed under), then the object's record.
// Every record starts with a double version number and then holds its kind's fields in the order
// store_layout.h gives them.
//
// Primitives, all little-endian without padding (store_codec.h reads and writes them):
//
//   int16, int32  2 and 4 bytes, signed
//   double        8 bytes, IEEE 754
//   count         2 bytes when below 0xFFFF; else the 2 bytes 0xFFFF and a 4-byte count
//   text          the byte 0xFF and the 16-bit value 0xFFFE (the UTF-16 marker), then the length
//                 in UTF-16 code units: one byte when below 255; else the byte 0xFF and a 16-bit
//                 length when below 0xFFFE; else the byte 0xFF, the 16-bit value 0xFFFF and a
//                 32-bit length; then the units, UTF-16LE, no terminator. Without the marker the
//                 same length prefix is followed by single-byte characters (read only; the
//                 single-byte code page is UTF-8).
//   date-time     int32 status (0 valid, 1 invalid, 2 null), then the OLE date as a double
//   trustee list  a count, then per entry: text account name, int32 access flags
//   ID map        a count, then per entry: int32 ID of the linked object, int32 value
//   ID-text map   a count, then per entry: int32 ID of the linked object, text
//
// Versions. Records are written with version 1.04. A reader takes the first double of a record as
// its version only when it lies in (1.02, 1.04]; any other value (a NaN included) means that the
// record has no version field: the 8 bytes belong to the first field, and the record is read as
// version 1.02. Fields that came with version 1.03 are read only from records of version 1.03 or
// later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/object_kind.h"

namespace orvex::store_format {

inline constexpr std::string_view kFileName = "OrvexSvc.Dat";

inline constexpr double kRecordVersion = 1.04;         // written
inline constexpr double kVersionWithoutField = 1.02;   // a record without a version field
inline constexpr double kVersionExitCodeLists = 1.03;  // first with the exit-code-list maps

// The count prefix.
inline constexpr uint16_t kLongCount = 0xFFFF;  // a 4-byte count follows

// The text length prefix.
inline constexpr uint8_t kLongLength = 0xFF;           // a 16-bit length (or a marker) follows
inline constexpr uint16_t kUtf16Marker = 0xFFFE;       // after kLongLength: the text is UTF-16
inline constexpr uint16_t kLongerLength = 0xFFFF;      // after kLongLength: a 32-bit length follows
inline constexpr uint32_t kLongLengthFrom = 0xFF;      // lengths from here on take 16 bits
inline constexpr uint32_t kLongerLengthFrom = 0xFFFE;  // and from here on 32 bits

// The date-time status values.
inline constexpr int32_t kDateValid = 0;
inline constexpr int32_t kDateInvalid = 1;
inline constexpr int32_t kDateNull = 2;

// The fewest bytes an entry of each inner map can take, for the count checks before reading.
inline constexpr size_t kMinTrusteeEntry = 1 + 4;               // empty single-byte text, flags
inline constexpr size_t kMinIdMapEntry = 4 + 4;                 // ID, value
inline constexpr size_t kMinIdTextMapEntry = 4 + 1;             // ID, empty single-byte text
inline constexpr size_t kMinExitCodeEntry = 4 + 4 + 4 + 1 + 1;  // key, code, type, 2 texts
inline constexpr size_t kMinSectionEntry = 4 + 1;  // ID and at least one byte of record

// The key that scrambles job passwords (password_scramble.h); 49 characters.
inline constexpr std::u16string_view kPasswordKey =
    u"XHYHMP Wyegb wg smwx ttqdcg owzsjb vpqq vwlzy 19!";
static_assert(kPasswordKey.size() == 49);

// The largest file a load reads. A store of 100,000 objects takes a few tens of megabytes; the
// cap keeps a damaged or foreign file from filling memory with objects.
inline constexpr uint64_t kMaxLoadSize = uint64_t{256} << 20;

struct SectionInfo {
  ObjectKind kind;
  std::string_view entry_name;    // "job queue": names one entry in reports and dumps
  std::string_view section_name;  // "job queues"
};

// The sections in file order.
inline constexpr std::array<SectionInfo, 5> kSections = {{
    {ObjectKind::kResource, "resource", "resources"},
    {ObjectKind::kEvent, "event", "events"},
    {ObjectKind::kJob, "job", "jobs"},
    {ObjectKind::kAlert, "alert", "alerts"},
    {ObjectKind::kJobQueue, "job queue", "job queues"},
}};

// The section of a kind.
constexpr const SectionInfo& SectionOf(ObjectKind kind) {
  for (const SectionInfo& section : kSections) {
    if (section.kind == kind) return section;
  }
  return kSections[0];
}

}  // namespace orvex::store_format
