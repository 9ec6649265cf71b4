/*
 * Converts a hive between its text form and an in-memory HiveTree, and checks key names and values
 * against the format limits. Parse goes line by line: a fixed header, then [section] lines whose
 * path SectionPath splits into key names created with Create, and value lines that LineParser
 * decodes and SetValue stores. Serialize walks the tree depth-first and writes sections and values
 * back in the same syntax. Subkeys and values are held in maps keyed by the FoldCase'd name, and
 * each entry keeps the spelling it was created with. The tree also keeps key_count_ and
 * value_count_, which Create, SetValue, DeleteValue and DeleteKey adjust so that hive-wide limits
 * are checked without walking it.
 */
#include "registry_format.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/text.h"

namespace orvex {
namespace {

constexpr std::string_view kBlanks = " \t";

// Bytes 0x00 to 0x1F and DEL count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Built once on first use and shared by every parse and check that reports this reason.
const std::string& DataTooLong() {
  static const std::string reason =
      "the value data is longer than " + std::to_string(kMaxValueDataBytes) + " bytes";
  return reason;
}

const std::string& NameTooLong() {
  static const std::string reason =
      "the value name is longer than " + std::to_string(kMaxValueNameBytes) + " bytes";
  return reason;
}

// Measures the payload that kMaxValueDataBytes limits. For a list this is the sum of the item
// lengths, with no separators counted: {"ab", "cde"} is 5.
size_t DataBytes(const RegValue& value) {
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return value.text.size();
    case RegType::kDword:
      return sizeof(uint32_t);
    case RegType::kMultiSz: {
      size_t total = 0;
      for (const auto& item : value.multi) total += item.size();
      return total;
    }
  }
  return 0;
}

// The value with only the field of its type filled, so that what is stored equals what a
// reader of the file gets back.
RegValue Normalized(RegValue value) {
  // Clears the fields that do not belong to the type. Otherwise a Dword carrying stray text would
  // compare unequal to what the file reads back, and SetValue would report a change that never
  // happened.
  switch (value.type) {
    case RegType::kSz:
      return RegValue::Sz(std::move(value.text));
    case RegType::kExpandSz:
      return RegValue::ExpandSz(std::move(value.text));
    case RegType::kDword:
      return RegValue::Dword(value.dword);
    case RegType::kMultiSz:
      return RegValue::MultiSz(std::move(value.multi));
  }
  return value;
}

// Returns the values held in `key` and everything below it, and adds one to `keys` for each subkey
// at any depth. DeleteKey starts `keys` at 1 to count the removed key itself.
size_t CountValuesBelow(const HiveTree::Key& key, size_t& keys) {
  size_t values = key.values.size();
  for (const auto& [folded, sub] : key.subkeys) {
    ++keys;
    values += CountValuesBelow(*sub, keys);
  }
  return values;
}

void SerializeValue(const HiveTree::Value& value, std::string& out) {
  // The default value, whose name is empty, is written as @.
  out += value.name.empty() ? std::string("@") : QuoteCString(value.name);
  out += '=';
  const RegValue& data = value.data;
  switch (data.type) {
    case RegType::kSz:
      out += QuoteCString(data.text);
      break;
    case RegType::kExpandSz:
      out += "expand:";
      out += QuoteCString(data.text);
      break;
    case RegType::kDword:
      out += "dword:";
      // Always writes eight uppercase digits, high nibble first: 255 becomes 00000000FF without
      // padding beyond 8, that is "000000FF".
      for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(data.dword >> shift) & 0xF];
      break;
    case RegType::kMultiSz:
      out += "multi:";
      for (size_t i = 0; i < data.multi.size(); ++i) {
        if (i > 0) out += ',';
        out += QuoteCString(data.multi[i]);
      }
      break;
  }
  out += '\n';
}

// Keys nest at most kMaxKeyDepth deep, which bounds the recursion.
void SerializeKey(const HiveTree::Key& key, const std::string& path, std::string& out) {
  for (const auto& [folded, sub] : key.subkeys) {
    // The separator is written as two backslash characters, the doubled form SectionPath requires.
    const std::string sub_path = path.empty() ? sub->name : path + "\\\\" + sub->name;
    // A key that has subkeys but no values gets no section line, because the sections of its
    // descendants recreate it when parsed. A leaf is always written, even when empty, so that it
    // survives.
    if (!sub->values.empty() || sub->subkeys.empty()) {
      out += "\n[";
      out += sub_path;
      out += "]\n";
      for (const auto& [name, value] : sub->values) SerializeValue(value, out);
    }
    SerializeKey(*sub, sub_path, out);
  }
}

// Reads one line of a hive file; `pos_` never passes its end. A method returning std::nullopt
// has set error() to the reason.
class LineParser {
 public:
  explicit LineParser(std::string_view line) : line_(line) {}

  const std::string& error() const { return error_; }
  bool AtEnd() const { return pos_ >= line_.size(); }
  char Peek() const { return line_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && kBlanks.find(Peek()) != std::string_view::npos) ++pos_;
  }
  bool Consume(std::string_view word) {
    if (line_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // Only blanks and a comment may follow the data of a value.
  bool AtEndOrComment() {
    SkipBlanks();
    return AtEnd() || Peek() == ';';
  }

  // A quoted string at pos_, decoded; `too_long` is the reason when it decodes to more than
  // max_bytes.
  std::optional<std::string> QuotedText(size_t max_bytes, const char* what,
                                        const std::string& too_long) {
    // The rule is that on success pos_ sits just past the closing quote. The length check runs
    // before each decoded byte is added, so exactly max_bytes bytes are allowed: with a limit of
    // 3, "abc" passes and "abcd" fails at d.
    if (AtEnd() || Peek() != '"') return Fail(std::string("expected a quoted ") + what);
    ++pos_;
    std::string out;
    while (true) {
      if (AtEnd()) return Fail(std::string("the quoted ") + what + " has no closing quote");
      const char c = line_[pos_++];
      if (c == '"') return out;
      if (out.size() >= max_bytes) return Fail(too_long);
      if (c == '\\') {
        if (AtEnd()) return Fail("the line ends inside an escape sequence");
        const char e = line_[pos_++];
        switch (e) {
          case '"':
          case '\\':
            out += e;
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'x': {
            // Both digits are checked before pos_ moves, so a short escape such as \x4 at the end
            // of the line fails without reading past the end.
            const int hi = AtEnd() ? -1 : HexDigitValue(line_[pos_]);
            const int lo = pos_ + 1 >= line_.size() ? -1 : HexDigitValue(line_[pos_ + 1]);
            if (hi < 0 || lo < 0) return Fail("\\x must be followed by two hex digits");
            pos_ += 2;
            out += static_cast<char>(hi * 16 + lo);
            break;
          }
          default:
            return Fail(std::string("unknown escape sequence \\") +
                        (IsControl(static_cast<unsigned char>(e)) ? std::string("(control)")
                                                                  : std::string(1, e)) +
                        " (use \\\" \\\\ \\n \\r \\t or \\xHH)");
        }
      } else if (IsControl(static_cast<unsigned char>(c)) && c != '\t') {
        // A raw tab is allowed in quoted text, and any other control byte must be escaped.
        return Fail("a control character in quoted text must be written as \\xHH");
      } else {
        out += c;
      }
    }
  }

  // Eight hex digits at most, so the value cannot overflow 32 bits. Lowercase digits are accepted
  // even though Serialize writes uppercase.
  std::optional<uint32_t> DwordDigits() {
    uint32_t v = 0;
    size_t digits = 0;
    while (!AtEnd() && HexDigitValue(Peek()) >= 0) {
      if (++digits > 8) return Fail("a dword has at most 8 hex digits");
      v = v * 16 + static_cast<uint32_t>(HexDigitValue(Peek()));
      ++pos_;
    }
    if (digits == 0) return Fail("dword: must be followed by 1 to 8 hex digits");
    return v;
  }

  std::optional<std::vector<std::string>> MultiItems() {
    std::vector<std::string> items;
    size_t total = 0;
    SkipBlanks();
    // "multi:" followed by nothing or by a comment is an empty list.
    if (AtEndOrComment()) return items;
    while (true) {
      if (items.size() >= kMaxMultiItems) {
        return Fail("a list has more than " + std::to_string(kMaxMultiItems) + " items");
      }
      // Each item may only use what the earlier items left of the data limit. With a limit of 10
      // and a first item of 7 bytes, the next item may hold 3.
      auto item = QuotedText(kMaxValueDataBytes - total, "list item", DataTooLong());
      if (!item) return std::nullopt;
      total += item->size();
      items.push_back(std::move(*item));
      SkipBlanks();
      // Without a comma the list ends; the caller then checks that only blanks or a comment
      // remain. A trailing comma makes the next QuotedText fail.
      if (AtEnd() || Peek() != ',') return items;
      ++pos_;
      SkipBlanks();
    }
  }

  // Returns std::nullopt_t so that one call serves as the failure result of every optional type.
  std::nullopt_t Fail(std::string reason) {
    error_ = std::move(reason);
    return std::nullopt;
  }

 private:
  std::string_view line_;
  size_t pos_ = 0;
  std::string error_;
};

// The key names of a section line's path; the reason on failure.
Result<std::vector<std::string>> SectionPath(std::string_view text) {
  // Names are split at doubled backslashes; a name is checked with CheckKeyName and the depth
  // limit as it is completed. An empty text yields one empty name, which CheckKeyName rejects, so
  // no section can name the hive root.
  std::vector<std::string> names;
  std::string name;
  const auto finish_name = [&]() -> Status {
    if (names.size() >= kMaxKeyDepth) {
      return Status::Error("the key path is deeper than " + std::to_string(kMaxKeyDepth) + " keys");
    }
    if (Status s = CheckKeyName(name); !s.ok()) return s;
    names.push_back(std::move(name));
    name.clear();
    return Status::Ok();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // A single backslash, or one at the end of the text, is an error rather than a separator.
      if (i + 1 >= text.size() || text[i + 1] != '\\') {
        return Status::Error(
            "a backslash in a key path must be doubled (\"\\\\\" separates key names)");
      }
      ++i;
      if (Status s = finish_name(); !s.ok()) return s;
    } else if (name.size() > kMaxKeyNameBytes) {
      // name already holds kMaxKeyNameBytes + 1 bytes, so the finish_name below fails with the
      // length reason.
      break;  // CheckKeyName reports it; no need to copy more
    } else {
      name += text[i];
    }
  }
  if (Status s = finish_name(); !s.ok()) return s;
  return names;
}

}  // namespace

// Only ASCII A to Z are folded; all other bytes, including UTF-8 sequences, compare exactly.
std::string FoldCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Applies to each name in a key path, whether it comes from an API call or from a section line.
Status CheckKeyName(std::string_view name) {
  if (name.empty()) return Status::Error("a key name is empty");
  if (name.size() > kMaxKeyNameBytes) {
    return Status::Error("a key name is longer than " + std::to_string(kMaxKeyNameBytes) +
                         " bytes");
  }
  for (const char c : name) {
    if (c == '\\') return Status::Error("a key name contains a backslash");
    if (IsControl(static_cast<unsigned char>(c))) {
      return Status::Error("a key name contains a control character");
    }
  }
  return Status::Ok();
}

Status CheckValue(std::string_view name, const RegValue& value) {
  if (name.size() > kMaxValueNameBytes) return Status::Error(NameTooLong());
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
    case RegType::kDword:
      break;
    case RegType::kMultiSz:
      if (value.multi.size() > kMaxMultiItems) {
        return Status::Error("the list has more than " + std::to_string(kMaxMultiItems) + " items");
      }
      break;
    // Catches a type that was cast from an integer outside the four enumerators.
    default:
      return Status::Error("unknown value type " +
                           std::to_string(static_cast<uint32_t>(value.type)));
  }
  if (DataBytes(value) > kMaxValueDataBytes) return Status::Error(DataTooLong());
  return Status::Ok();
}

const HiveTree::Key* HiveTree::Find(const std::vector<std::string>& path) const {
  const Key* key = &root_;
  for (const auto& name : path) {
    const auto it = key->subkeys.find(FoldCase(name));
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

// Shares the lookup of the const overload; the const_cast is sound because `this` is not const
// here.
HiveTree::Key* HiveTree::Find(const std::vector<std::string>& path) {
  return const_cast<Key*>(std::as_const(*this).Find(path));
}

// Walks the path and inserts each missing key. `created` is true when at least one key was added,
// so the caller knows whether the hive changed.
Result<HiveTree::Key*> HiveTree::Create(const std::vector<std::string>& path, bool& created) {
  created = false;
  Key* key = &root_;
  for (const auto& name : path) {
    // try_emplace adds an empty pointer first; when the key limit is hit, that entry is erased so
    // the tree never keeps a null subkey.
    auto [it, inserted] = key->subkeys.try_emplace(FoldCase(name));
    if (inserted) {
      if (key_count_ >= kMaxHiveKeys) {
        key->subkeys.erase(it);
        return Status::Error("the hive would hold more than " + std::to_string(kMaxHiveKeys) +
                             " keys");
      }
      it->second = std::make_unique<Key>();
      it->second->name = name;
      ++key_count_;
      created = true;
    }
    key = it->second.get();
  }
  return key;
}

// Returns whether the stored data changed; false lets UpdateHive skip rewriting the file. An
// update keeps the name's original spelling and replaces only the data.
Result<bool> HiveTree::SetValue(Key& key, std::string_view name, RegValue value) {
  if (Status s = CheckValue(name, value); !s.ok()) return s;
  RegValue data = Normalized(std::move(value));
  auto [it, inserted] = key.values.try_emplace(FoldCase(name));
  if (!inserted) {
    if (it->second.data == data) return false;
    it->second.data = std::move(data);
    return true;
  }
  // Only a new name adds to value_count_, so replacing a value never fails on the hive limit.
  if (value_count_ >= kMaxHiveValues) {
    key.values.erase(it);
    return Status::Error("the hive would hold more than " + std::to_string(kMaxHiveValues) +
                         " values");
  }
  it->second = Value{std::string(name), std::move(data)};
  ++value_count_;
  return true;
}

// Returns false when the key or the value is missing, so callers can tell that nothing changed.
bool HiveTree::DeleteValue(const std::vector<std::string>& path, std::string_view name) {
  Key* key = Find(path);
  if (key == nullptr) return false;
  if (key->values.erase(FoldCase(name)) == 0) return false;
  --value_count_;
  return true;
}

// The root (an empty path) cannot be deleted. Both counters are lowered by everything below the
// removed key before it is erased.
bool HiveTree::DeleteKey(const std::vector<std::string>& path) {
  if (path.empty()) return false;
  const std::vector<std::string> parent_path(path.begin(), path.end() - 1);
  Key* parent = Find(parent_path);
  if (parent == nullptr) return false;
  auto& siblings = parent->subkeys;
  const auto it = siblings.find(FoldCase(path.back()));
  if (it == siblings.end()) return false;
  // Example: a key with two subkeys, one of which has its own subkey, gives keys = 1 + 2 + 1 = 4.
  size_t keys = 1;
  value_count_ -= CountValuesBelow(*it->second, keys);
  key_count_ -= keys;
  siblings.erase(it);
  return true;
}

std::string HiveTree::Serialize() const {
  std::string out(kHiveHeader);
  out += '\n';
  SerializeKey(root_, "", out);
  return out;
}

// Builds a tree through Create and SetValue, so the same key, value and hive limits apply to
// hand-edited files as to API calls. The first failure stops the parse, and its reason names the
// file and line.
Result<HiveTree> HiveTree::Parse(std::string_view text, const std::string& file) {
  HiveTree tree;
  Key* section = nullptr;
  size_t line_number = 0;
  const auto damaged = [&](const std::string& reason) {
    return Status::Error("registry hive \"" + file + "\" is damaged at line " +
                         std::to_string(line_number) + ": " + reason);
  };
  // An empty text is rejected as damaged, and reading it as an empty hive is left to the caller,
  // which does so for a missing file.
  if (text.empty()) {
    line_number = 1;
    return damaged("the file is empty; its first line must be \"" + std::string(kHiveHeader) +
                   "\"");
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t newline = text.find('\n', pos);
    const size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    // Lines may end in CRLF, and leading blanks are ignored on every line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(kBlanks);
    line.remove_prefix(first == std::string_view::npos ? line.size() : first);

    if (line_number == 1) {
      const size_t last = line.find_last_not_of(kBlanks);
      // Trailing blanks are ignored on the header line, but other text before or after it is not.
      if (line.substr(0, last == std::string_view::npos ? 0 : last + 1) != kHiveHeader) {
        return damaged("the first line must be \"" + std::string(kHiveHeader) + "\"");
      }
      continue;
    }
    // Blank lines and lines starting with ';' are skipped.
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      const size_t last = line.find_last_not_of(kBlanks);
      // The line starts with '[', so `last` is a valid index. "[" alone has last == 0, and text
      // after ']' leaves some other character last.
      if (line[last] != ']' || last == 0) return damaged("a section line must end with ']'");
      // Example: "[SYSTEM\\\\Setup]" gives {"SYSTEM", "Setup"}. Create also makes the parents,
      // which is how keys without their own section come back.
      auto path = SectionPath(line.substr(1, last - 1));
      if (!path.ok()) return damaged(path.status().message());
      bool created;
      auto key = tree.Create(*path, created);
      if (!key.ok()) return damaged(key.status().message());
      section = *key;
      continue;
    }

    LineParser p(line);
    std::string name;
    if (p.Consume("@")) {
      // the default value
    } else if (p.Peek() == '"') {
      // Line is not empty here, so Peek reads a real character.
      auto quoted = p.QuotedText(kMaxValueNameBytes, "value name", NameTooLong());
      if (!quoted) return damaged(p.error());
      name = std::move(*quoted);
    } else {
      return damaged("expected a [key] section, a value (\"name\"=... or @=...) or a ; comment");
    }
    // section is null only before the first section line, since every section names at least one
    // key.
    if (section == nullptr) return damaged("a value comes before the first [key] section");
    p.SkipBlanks();
    if (!p.Consume("=")) return damaged("expected '=' after the value name");
    p.SkipBlanks();

    RegValue value;
    // A value that starts with a quote is plain text; every other type begins with its prefix.
    if (!p.AtEnd() && p.Peek() == '"') {
      auto s = p.QuotedText(kMaxValueDataBytes, "text", DataTooLong());
      if (!s) return damaged(p.error());
      value = RegValue::Sz(std::move(*s));
    } else if (p.Consume("dword:")) {
      auto d = p.DwordDigits();
      if (!d) return damaged(p.error());
      value = RegValue::Dword(*d);
    } else if (p.Consume("expand:")) {
      p.SkipBlanks();
      auto s = p.QuotedText(kMaxValueDataBytes, "text", DataTooLong());
      if (!s) return damaged(p.error());
      value = RegValue::ExpandSz(std::move(*s));
    } else if (p.Consume("multi:")) {
      auto items = p.MultiItems();
      if (!items) return damaged(p.error());
      value = RegValue::MultiSz(std::move(*items));
    } else {
      return damaged("unknown value data (expected \"text\", dword:, expand:\"text\" or multi:)");
    }
    if (!p.AtEndOrComment()) return damaged("unexpected text after the value data");
    // A repeated name, compared case-insensitively, is an error rather than letting the later line
    // win.
    if (section->values.count(FoldCase(name)) != 0) {
      return damaged(name.empty()
                         ? std::string("the default value appears twice in this key")
                         : "the value " + QuoteCString(name) + " appears twice in this key");
    }
    auto set = tree.SetValue(*section, name, std::move(value));
    if (!set.ok()) return damaged(set.status().message());
  }
  return tree;
}

}  // namespace orvex
