/*
 * Encodes and decodes the five record kinds by running store_layout.h's RecordLayout with one of
 * two visitors: WriteFields sends each field to a StoreWriter, ReadFields takes each from a
 * StoreReader and stops at the first failed read. Both apply the same transforms at the same
 * fields, trimming exit-code texts and passing the password through PasswordScramble, so a written
 * record reads back equal. The StoredRecord overloads dispatch with std::visit to the per-kind
 * ones.
 */
#include "store/store_records.h"

#include "platform/text.h"
#include "platform/utf.h"
#include "store/password_scramble.h"
#include "store/store_layout.h"

namespace orvex {
namespace {

using store_layout::RecordLayout;

// Visitor for writing; it ignores field names, which reading passes on so that a failure can name
// its field.
class WriteFields {
 public:
  explicit WriteFields(StoreWriter& out) : out_(out) {}

  // Writing cannot fail: every method returns true.
  bool Int16(std::string_view, int16_t value) {
    out_.Int16(value);
    return true;
  }
  bool Int32(std::string_view, int32_t value) {
    out_.Int32(value);
    return true;
  }
  bool Text(std::string_view, const std::string& text) {
    out_.Text(text);
    return true;
  }
  bool DateTime(std::string_view, const OleDate& date) {
    out_.DateTime(date);
    return true;
  }
  bool TrusteeList(std::string_view, const StoreTrusteeList& list) {
    out_.TrusteeList(list);
    return true;
  }
  bool IdMap(std::string_view, const StoreIdMap& map) {
    out_.IdMap(map);
    return true;
  }
  bool IdTextMap(std::string_view, const StoreIdTextMap& map) {
    out_.IdTextMap(map);
    return true;
  }
  // Count, then key, code and type as int32 and the two texts per entry, the order
  // ReadFields::ExitCodes reads and kMinExitCodeEntry sizes. Trimming here keeps blanks out of the
  // file.
  bool ExitCodes(std::string_view, const std::vector<StoredExitCode>& codes) {
    out_.Count(codes.size());
    for (const StoredExitCode& entry : codes) {
      out_.Int32(entry.key);
      out_.Int32(entry.code);
      out_.Int32(entry.type);
      out_.Text(TrimWhitespace(entry.name));
      out_.Text(TrimWhitespace(entry.comment));
    }
    return true;
  }
  // Written as raw UTF-16 units, not through Text; ReadFields::Password reads them with TextUnits
  // and the same PasswordScramble call restores the plain text.
  bool Password(std::string_view, const std::string& password) {
    out_.TextUnits(PasswordScramble(Utf8ToUtf16(password)));
    return true;
  }
  // Every version's fields are written, since the record is labelled with the current version.
  template <typename Fields>
  bool Since(double, Fields&& fields) {
    return fields();
  }

 private:
  StoreWriter& out_;
};

class ReadFields {
 public:
  ReadFields(StoreReader& in, double version) : in_(in), version_(version) {}

  bool Int16(std::string_view name, int16_t& value) { return in_.Int16(name, &value); }
  bool Int32(std::string_view name, int32_t& value) { return in_.Int32(name, &value); }
  bool Text(std::string_view name, std::string& text) { return in_.Text(name, &text); }
  bool DateTime(std::string_view name, OleDate& date) { return in_.DateTime(name, &date); }
  bool TrusteeList(std::string_view name, StoreTrusteeList& list) {
    return in_.TrusteeList(name, &list);
  }
  bool IdMap(std::string_view name, StoreIdMap& map) { return in_.IdMap(name, &map); }
  bool IdTextMap(std::string_view name, StoreIdTextMap& map) { return in_.IdTextMap(name, &map); }
  bool ExitCodes(std::string_view name, std::vector<StoredExitCode>& codes) {
    uint32_t count = 0;
    // Count gets the fewest bytes one entry can take, for its check of the count before any entry
    // is read.
    if (!in_.Count(name, store_format::kMinExitCodeEntry, &count)) return false;
    // Cleared only once the count is read; when an entry fails, the entries before it stay in
    // `codes`.
    codes.clear();
    for (uint32_t i = 0; i < count; ++i) {
      StoredExitCode entry;
      if (!in_.Int32(name, &entry.key) || !in_.Int32(name, &entry.code) ||
          !in_.Int32(name, &entry.type) || !in_.Text(name, &entry.name) ||
          !in_.Text(name, &entry.comment)) {
        return false;
      }
      entry.name = TrimWhitespace(entry.name);
      entry.comment = TrimWhitespace(entry.comment);
      codes.push_back(std::move(entry));
    }
    return true;
  }
  bool Password(std::string_view name, std::string& password) {
    std::u16string scrambled;
    if (!in_.TextUnits(name, &scrambled)) return false;
    password = Utf16ToUtf8(PasswordScramble(scrambled));
    return true;
  }
  // A group newer than the record is skipped and counts as success, leaving its fields at their
  // defaults: Since(1.03, ...) reads nothing for a 1.02 record and reads the group for a 1.04 one.
  template <typename Fields>
  bool Since(double version, Fields&& fields) {
    return version_ < version || fields();
  }

 private:
  StoreReader& in_;
  const double version_;
};

// Writing cannot fail, so RecordLayout's result is dropped.
template <typename Record>
void Write(StoreWriter& out, const Record& record) {
  WriteFields fields(out);
  RecordLayout(fields, record);
}

// False at the first failing field; fields before it keep what was read.
template <typename Record>
bool Read(StoreReader& in, double version, Record* record) {
  ReadFields fields(in, version);
  return RecordLayout(fields, *record);
}

}  // namespace

void WriteRecord(StoreWriter& out, const StoredResource& record) { Write(out, record); }
void WriteRecord(StoreWriter& out, const StoredEvent& record) { Write(out, record); }
void WriteRecord(StoreWriter& out, const StoredJob& record) { Write(out, record); }
void WriteRecord(StoreWriter& out, const StoredAlert& record) { Write(out, record); }
void WriteRecord(StoreWriter& out, const StoredJobQueue& record) { Write(out, record); }

bool ReadRecord(StoreReader& in, double version, StoredResource* record) {
  return Read(in, version, record);
}
bool ReadRecord(StoreReader& in, double version, StoredEvent* record) {
  return Read(in, version, record);
}
bool ReadRecord(StoreReader& in, double version, StoredJob* record) {
  return Read(in, version, record);
}
bool ReadRecord(StoreReader& in, double version, StoredAlert* record) {
  return Read(in, version, record);
}
bool ReadRecord(StoreReader& in, double version, StoredJobQueue* record) {
  return Read(in, version, record);
}

// kJobQueue, and any value outside the four cases above, falls through to an empty job queue.
StoredRecord NewStoredRecord(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kResource:
      return StoredResource{};
    case ObjectKind::kEvent:
      return StoredEvent{};
    case ObjectKind::kJob:
      return StoredJob{};
    case ObjectKind::kAlert:
      return StoredAlert{};
    case ObjectKind::kJobQueue:
      break;
  }
  return StoredJobQueue{};
}

// kKinds must list kinds in StoredRecord's alternative order: index 2 holds StoredJob and maps to
// kJob.
ObjectKind KindOf(const StoredRecord& record) {
  static constexpr ObjectKind kKinds[] = {ObjectKind::kResource, ObjectKind::kEvent,
                                          ObjectKind::kJob, ObjectKind::kAlert,
                                          ObjectKind::kJobQueue};
  return kKinds[record.index()];
}

StoredCommon& CommonOf(StoredRecord& record) {
  return std::visit([](auto& r) -> StoredCommon& { return r.common; }, record);
}

const StoredCommon& CommonOf(const StoredRecord& record) {
  return std::visit([](const auto& r) -> const StoredCommon& { return r.common; }, record);
}

void WriteRecord(StoreWriter& out, const StoredRecord& record) {
  std::visit([&](const auto& r) { WriteRecord(out, r); }, record);
}

// The bytes carry no kind; the one read is whatever `record` already holds, e.g. from
// NewStoredRecord.
bool ReadRecord(StoreReader& in, double version, StoredRecord* record) {
  return std::visit([&](auto& r) { return ReadRecord(in, version, &r); }, *record);
}

}  // namespace orvex
