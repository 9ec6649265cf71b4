// The text form of one registry hive and the tree of keys it describes.
//
// A hive file is UTF-8 text; lines end with "\n" (a "\r" before it is ignored):
//
//   ORVEX REGISTRY 1
//   ; comments and blank lines are ignored
//   [SYSTEM\\CurrentControlSet\\Services\\OrvexSvc]
//   @="the key's default value"
//   "DisplayName"="Orvex \"main\" service"
//   "Start"=dword:00000002
//   "ImagePath"=expand:"%ORVEX_HOME%\\bin\\OrvexSvc"
//   "DependOnService"=multi:"network-online","time-sync"
//
// - The first line is exactly kHiveHeader. Leading blanks (spaces, tabs) of every line and
//   trailing blanks of every line outside quotes are ignored; so are blank lines and lines whose
//   first non-blank character is ';'.
// - "[path]" opens a key: its key names below the hive root, separated by "\\" (a backslash
//   doubled as in a C string). The path is everything between the line's first '[' and its last
//   ']'. The key and its parents exist from then on, so a key without values needs only its
//   section line. A section may appear more than once; its values add up.
// - A value line belongs to the section above it: a name ('@' for the key's default value, or a
//   quoted name), '=', the data, then optionally blanks and a ';' comment. Data: "text" (REG_SZ),
//   dword:<1 to 8 hex digits> (REG_DWORD), expand:"text" (REG_EXPAND_SZ), multi:"a","b"
//   (REG_MULTI_SZ; "multi:" alone is the empty list). Blanks may surround '=' and ','.
// - Quoted text: the escapes \" \\ \n \r \t and \xHH (exactly two hex digits); any other byte
//   stands for itself except control characters other than tab. Bytes from 0x80 up are kept as
//   they are, so UTF-8 text reads as written.
// - Names compare ASCII case-insensitively and keep the case they were first written with; a
//   value name may appear once per key.
//
// Serialize writes a canonical form that Parse reads back to the same tree: keys and values
// sorted case-insensitively, one section for every key that has values or no subkeys (the other
// keys are implied by their subkeys), dwords with 8 digits, control characters escaped.
//
// Everything read is bounded: the file, each name, each value, the depth and the number of keys
// and values; the same limits apply to changes, so the tree never becomes a file that could not
// be read back.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"
#include "status.h"

namespace orvex {

inline constexpr std::string_view kHiveHeader = "ORVEX REGISTRY 1";

inline constexpr size_t kMaxHiveFileBytes = size_t{64} << 20;
inline constexpr size_t kMaxKeyDepth = 512;      // key names below the hive root
inline constexpr size_t kMaxKeyNameBytes = 255;  // one key name
inline constexpr size_t kMaxValueNameBytes = 16383;
inline constexpr size_t kMaxValueDataBytes = size_t{1} << 20;  // text, or all items of a list
inline constexpr size_t kMaxMultiItems = 65536;
inline constexpr size_t kMaxHiveKeys = size_t{1} << 18;
inline constexpr size_t kMaxHiveValues = size_t{1} << 20;

// ASCII case folding: the form names are compared in.
std::string FoldCase(std::string_view name);

// OK when `name` can name a key: 1 to kMaxKeyNameBytes bytes, no backslash and no control
// character. Otherwise the reason.
Status CheckKeyName(std::string_view name);

// OK when the value's type is known and its name and data are within the limits.
Status CheckValue(std::string_view name, const RegValue& value);

class HiveTree {
 public:
  struct Value {
    std::string name;  // as first written; "" is the default value
    RegValue data;     // only the field of its type is filled
  };
  struct Key {
    std::string name;                                     // as first written; "" for the root
    std::map<std::string, Value> values;                  // by folded name
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name
  };

  // An empty hive.
  HiveTree() = default;

  // Parses the text of a hive file. A failure says "registry hive "<file>" is damaged at line
  // <n>: <reason>".
  static Result<HiveTree> Parse(std::string_view text, const std::string& file);
  std::string Serialize() const;

  // `path` holds the key names below the hive root (checked with CheckKeyName, at most
  // kMaxKeyDepth); the empty path is the root. nullptr when the key does not exist.
  const Key* Find(const std::vector<std::string>& path) const;
  Key* Find(const std::vector<std::string>& path);
  // Finds the key, creating it and its parents when missing; `created` tells whether anything
  // was. Fails when the hive would hold more than kMaxHiveKeys keys.
  Result<Key*> Create(const std::vector<std::string>& path, bool& created);
  // Adds or replaces a value (checked with CheckValue); a replaced value keeps its name's case.
  // Returns whether anything changed. Fails when the hive would hold more than kMaxHiveValues.
  Result<bool> SetValue(Key& key, std::string_view name, RegValue value);
  // Return whether anything was removed. DeleteKey removes the subkeys and values too; the root
  // cannot be removed (the empty path removes nothing).
  bool DeleteValue(const std::vector<std::string>& path, std::string_view name);
  bool DeleteKey(const std::vector<std::string>& path);

 private:
  Key root_;
  size_t key_count_ = 0;    // keys below the root
  size_t value_count_ = 0;  // values of all keys
};

}  // namespace orvex
