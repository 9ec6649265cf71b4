/*
 * Resolves class names to registered CLSIDs and creates objects through a table of factories keyed
 * by CLSID. The resolver accepts braced CLSID text or ProgID text and reads a ProgID's CLSID from
 * the registry. In both cases the CLSID's class key must exist. CreateInstanceByName then finds
 * the CLSID in the table and runs its factory. Syntax checks run before any registry read, so only
 * names of the two checked shapes ever become part of a registry path.
 */
#include "class_factory.h"

#include <cctype>

#include "platform/text.h"

namespace orvex {
namespace {

constexpr size_t kMaxProgIdLength = 39;
constexpr const char* kClassesRoot = "HKEY_CLASSES_ROOT\\";

bool IsHex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// Whether HKEY_CLASSES_ROOT\CLSID\<clsid> exists.
HrOr<bool> ClsidRegistered(const Registry& registry, const std::string& clsid) {
  const Result<bool> exists = registry.KeyExists(std::string(kClassesRoot) + "CLSID\\" + clsid);
  // A read error is reported as E_FAIL, kept apart from an unregistered class.
  if (!exists.ok()) return HrError{E_FAIL};
  return *exists;
}

}  // namespace

void ClassFactoryTable::Register(const ClassInfo& class_info, ObjectFactory factory) {
  // Stored upper case so that a later registration differing only in case finds and replaces this
  // same entry.
  std::string clsid = AsciiUpper(class_info.clsid);
  for (Entry& entry : entries_) {
    if (entry.clsid == clsid) {
      entry.factory = std::move(factory);
      return;
    }
  }
  entries_.push_back(Entry{std::move(clsid), std::move(factory)});
}

const ObjectFactory* ClassFactoryTable::Find(std::string_view clsid) const {
  // Entries hold their CLSID in upper case, as the type library writes it: the exact match
  // (the object store's load asks for every object it makes) comes first.
  for (const Entry& entry : entries_) {
    if (entry.clsid == clsid) return &entry.factory;
  }
  // This fallback serves CLSID text in lower or mixed case, which Resolve returns unchanged.
  for (const Entry& entry : entries_) {
    if (EqualsIgnoreCase(entry.clsid, clsid)) return &entry.factory;
  }
  return nullptr;
}

bool IsClsidText(std::string_view text) {
  constexpr std::string_view kPattern = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != kPattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Positions marked X need a hex digit; every other position must match the braces and hyphens
    // exactly.
    if (kPattern[i] == 'X' ? !IsHex(text[i]) : text[i] != kPattern[i]) return false;
  }
  return true;
}

bool IsProgIdText(std::string_view text) {
  if (text.empty() || text.size() > kMaxProgIdLength) return false;
  if (text[0] == '.' || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (char ch : text) {
    if (ch != '.' && !std::isalnum(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

HrOr<std::string> RegistryClassResolver::Resolve(std::string_view name) const {
  std::string clsid;
  if (IsClsidText(name)) {
    clsid = std::string(name);
  } else if (IsProgIdText(name)) {
    const auto value =
        registry_.GetValue(std::string(kClassesRoot) + std::string(name) + "\\CLSID", "");
    if (!value.ok()) return HrError{E_FAIL};
    // A missing default value, a non-string value, or a string that is not CLSID text each count
    // as unregistered.
    if (!value->has_value() || (*value)->type != RegType::kSz || !IsClsidText((*value)->text)) {
      return HrError{REGDB_E_CLASSNOTREG};
    }
    clsid = (*value)->text;
  } else {
    return HrError{CO_E_CLASSSTRING};
  }
  const HrOr<bool> registered = ClsidRegistered(registry_, clsid);
  if (!registered.ok()) return HrError{registered.hr()};
  if (!*registered) return HrError{REGDB_E_CLASSNOTREG};
  return clsid;
}

HrOr<std::shared_ptr<AutomationObject>> CreateInstanceByName(const ClassFactoryTable& factories,
                                                             const ClassResolver& resolver,
                                                             std::string_view name) {
  const HrOr<std::string> clsid = resolver.Resolve(name);
  if (!clsid.ok()) return HrError{clsid.hr()};
  const ObjectFactory* factory = factories.Find(*clsid);
  if (factory == nullptr) return HrError{REGDB_E_CLASSNOTREG};
  HrOr<std::shared_ptr<AutomationObject>> object = (*factory)();
  // A factory that succeeds with no object becomes E_UNEXPECTED, so callers never get a null
  // success.
  if (object.ok() && *object == nullptr) return HrError{E_UNEXPECTED};
  return object;
}

}  // namespace orvex
