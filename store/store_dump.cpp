/*
 * Renders decoded store contents as indented text. DumpStore prints each section's name and count
 * and each entry's ID, name and version. It then passes every record to store_layout::RecordLayout
 * along with a DumpFields instance, which turns each field call into one "    Name: value" line
 * appended to the shared output string. DumpFields keeps the entry's record version so that Since
 * can print a placeholder for fields newer than the record. Damage, when present, is the last
 * line.
 */
#include "store/store_dump.h"

#include <cstdio>

#include "platform/text.h"
#include "store/store_format.h"
#include "store/store_layout.h"

namespace orvex {
namespace {

// Formats into a fixed 128-byte buffer, so output beyond 127 characters is cut. Callers therefore
// append quoted texts after the formatted part instead of passing them through the format.
std::string Printf(const char* format, auto... values) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

std::string DateText(const OleDate& date) {
  // %.17g prints enough digits to give back the exact double; the status word follows the value.
  std::string text = Printf("%.17g ", date.value());
  switch (date.status()) {
    case DateStatus::kValid: {
      text += "valid";
      // When ToLocal yields nothing, only the value and "valid" are shown.
      if (const auto t = date.ToLocal()) {
        text += Printf(" (%04d-%02d-%02d %02d:%02d:%02d)", t->year, t->month, t->day, t->hour,
                       t->minute, t->second);
      }
      break;
    }
    case DateStatus::kInvalid:
      text += "invalid";
      break;
    case DateStatus::kNull:
      text += "null";
      break;
  }
  return text;
}

// Prints each field as "    Name: value".
class DumpFields {
 public:
  DumpFields(std::string& out, double version) : out_(out), version_(version) {}

  bool Int16(std::string_view name, int16_t value) { return Line(name, std::to_string(value)); }
  bool Int32(std::string_view name, int32_t value) {
    std::string text = std::to_string(value);
    // Fields whose names end in Flags also show hex, so 36 prints as "36 (0x24)".
    if (name.ends_with("Flags")) text += Printf(" (0x%X)", static_cast<unsigned>(value));
    return Line(name, text);
  }
  bool Text(std::string_view name, const std::string& text) {
    return Line(name, QuoteCString(text));
  }
  bool DateTime(std::string_view name, const OleDate& date) { return Line(name, DateText(date)); }
  bool TrusteeList(std::string_view name, const StoreTrusteeList& list) {
    std::vector<std::string> items;
    for (const auto& [account, flags] : list) {
      items.push_back(QuoteCString(account) + Printf(" 0x%X", static_cast<unsigned>(flags)));
    }
    return Line(name, Joined(items));
  }
  bool IdMap(std::string_view name, const StoreIdMap& map) {
    std::vector<std::string> items;
    for (const auto& [id, value] : map) items.push_back(Printf("%d: %d", id, value));
    return Line(name, Joined(items));
  }
  bool IdTextMap(std::string_view name, const StoreIdTextMap& map) {
    std::vector<std::string> items;
    for (const auto& [id, text] : map)
      items.push_back(std::to_string(id) + ": " + QuoteCString(text));
    return Line(name, Joined(items));
  }
  bool ExitCodes(std::string_view name, const std::vector<StoredExitCode>& codes) {
    std::vector<std::string> items;
    for (const StoredExitCode& e : codes) {
      items.push_back(Printf("%d: code %d type %d name ", e.key, e.code, e.type) +
                      QuoteCString(e.name) + " comment " + QuoteCString(e.comment));
    }
    return Line(name, Joined(items));
  }
  // Prints only whether a password is set, never its characters.
  bool Password(std::string_view name, const std::string& password) {
    return Line(name, password.empty() ? "empty" : "set, not shown");
  }
  template <typename Fields>
  bool Since(double version, Fields&& fields) {
    if (version_ >= version) return fields();
    out_ += Printf("    (fields of version %g and later: not in this record)\n", version);
    return true;
  }

 private:
  // Always returns true, so every field method reports success to its caller.
  bool Line(std::string_view name, const std::string& value) {
    out_ += "    ";
    out_ += name;
    out_ += ": ";
    out_ += value;
    out_ += "\n";
    return true;
  }
  // An empty list prints "(none)" rather than nothing; items are joined with ", ".
  static std::string Joined(const std::vector<std::string>& items) {
    if (items.empty()) return "(none)";
    std::string text;
    for (const std::string& item : items) {
      if (!text.empty()) text += ", ";
      text += item;
    }
    return text;
  }

  std::string& out_;
  const double version_;
};

}  // namespace

std::string DumpStore(const StoreContents& contents) {
  std::string out;
  for (const StoreSection& section : contents.sections) {
    const store_format::SectionInfo& info = store_format::SectionOf(section.kind);
    out += std::string(info.section_name) + ": " + std::to_string(section.entries.size()) + "\n";
    for (const StoreEntry& entry : section.entries) {
      out += "  " + std::string(info.entry_name) + " " + std::to_string(entry.id) + " " +
             QuoteCString(CommonOf(entry.record).name) + ", record version ";
      // kVersionWithoutField marks a record read without a version field, and it is printed as
      // 1.02.
      out += entry.version == store_format::kVersionWithoutField
                 ? std::string("1.02 (no version field)")
                 : Printf("%g", entry.version);
      out += "\n";
      DumpFields fields(out, entry.version);
      // Dispatches on the variant so that RecordLayout receives the concrete record type and calls
      // DumpFields in its own field order.
      std::visit([&](const auto& record) { store_layout::RecordLayout(fields, record); },
                 entry.record);
    }
  }
  // Damage is printed after every section, so the entries read before it are still listed.
  if (contents.damage) {
    out += "damaged at byte " + std::to_string(contents.damage->offset) + ": " +
           contents.damage->reason + "\n";
  }
  return out;
}

}  // namespace orvex
