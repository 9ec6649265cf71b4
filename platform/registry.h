// The registry: a hierarchical store of keys and typed values with the familiar key paths
// ("HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\OrvexSvc").
//
// Each hive (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT) is one human-readable, hand-editable text
// file in the registry folder: "<root>/HKEY_LOCAL_MACHINE.reg". Key and value names compare
// case-insensitively and keep the case they were created with; the value named "" is the key's
// default value.
//
// Concurrency: every change is a read-modify-write of the whole hive under an exclusive
// advisory lock (flock on "<hive>.lock"), written to a temporary file, flushed and renamed over
// the hive, so concurrent writers in any number of processes never lose an update and a reader
// always sees one complete version. A hive file that cannot be parsed is reported as an error
// naming the file, line and reason; reads fail with it and writes refuse to replace it, so a
// damaged hive is never silently overwritten. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace orvex {

enum class RegType : uint32_t { kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7 };

struct RegValue {
  RegType type = RegType::kSz;
  std::string text;                // kSz, kExpandSz
  uint32_t dword = 0;              // kDword
  std::vector<std::string> multi;  // kMultiSz

  static RegValue Sz(std::string s) { return RegValue{RegType::kSz, std::move(s), 0, {}}; }
  static RegValue ExpandSz(std::string s) {
    return RegValue{RegType::kExpandSz, std::move(s), 0, {}};
  }
  static RegValue Dword(uint32_t v) { return RegValue{RegType::kDword, {}, v, {}}; }
  static RegValue MultiSz(std::vector<std::string> v) {
    return RegValue{RegType::kMultiSz, {}, 0, std::move(v)};
  }
  bool operator==(const RegValue&) const = default;
};

class Registry {
 public:
  // root: the folder holding the hive files (created on the first write).
  explicit Registry(std::string root);

  // ORVEX_REGISTRY_DIR when set, else /var/lib/orvex/registry for root, else
  // $XDG_STATE_HOME/orvex/registry (~/.local/state/orvex/registry).
  static std::string DefaultRoot();

  const std::string& root() const { return root_; }

  // Key paths start with the hive name; "HKLM" and "HKCR" are accepted as short forms.
  // An unknown hive or an empty path component is an error, as are key names longer than 255
  // bytes or holding control characters, and paths more than 512 keys deep. The hive root (the
  // hive name alone) always exists and holds no values.
  //
  // Every call reads the hive file afresh; a hive that cannot be read or parsed fails every
  // call on it with the same error.

  // nullopt when the key or the value does not exist.
  Result<std::optional<RegValue>> GetValue(std::string_view key, std::string_view name) const;
  Result<bool> KeyExists(std::string_view key) const;
  // Names as created, sorted case-insensitively; the default value, when set, is "". Empty
  // when the key does not exist.
  Result<std::vector<std::string>> ValueNames(std::string_view key) const;
  Result<std::vector<std::string>> SubkeyNames(std::string_view key) const;

  // Creates the key and its parents when missing.
  Status CreateKey(std::string_view key);
  // Creates the key and its parents when missing. Fails at a hive root and for data beyond the
  // limits of the hive format (1 MiB of text, 65536 list items).
  Status SetValue(std::string_view key, std::string_view name, const RegValue& value);
  // Success when the key or value is already absent.
  Status DeleteValue(std::string_view key, std::string_view name);
  // Removes the key with all its subkeys and values; success when already absent. A hive root
  // cannot be removed.
  Status DeleteKey(std::string_view key);

 private:
  const std::string root_;
};

}  // namespace orvex
