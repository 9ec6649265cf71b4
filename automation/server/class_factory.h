// Creating objects by class name: the factories a server offers, and how a name reaches one.
//
// ClassFactoryTable maps CLSIDs to factories; the service fills it before the server starts,
// after which it is only read (safe from any thread). A name reaches a factory "through the
// registration": a ClassResolver turns the name (ProgID in either form, or "{CLSID}") into the
// CLSID that is registered for it, then the table's factory of that CLSID creates the object.
// RegistryClassResolver reads the registration from the registry store; tests inject their own.
//
// Failures: a name that can be neither a ProgID nor a CLSID: CO_E_CLASSSTRING; a name that is
// not registered, or a registered CLSID that this server has no factory for:
// REGDB_E_CLASSNOTREG; a registry that cannot be read: E_FAIL.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "automation/server/automation_object.h"
#include "automation/typelib.h"
#include "platform/registry.h"

namespace orvex {

// Makes a new object of one class (or fails with an HRESULT).
using ObjectFactory = std::function<HrOr<std::shared_ptr<AutomationObject>>()>;

class ClassFactoryTable {
 public:
  // Registers the factory of `class_info` under its CLSID (compared ignoring case); a second
  // registration of a CLSID replaces the first.
  void Register(const ClassInfo& class_info, ObjectFactory factory);
  // The factory of `clsid`; null when none.
  const ObjectFactory* Find(std::string_view clsid) const;

 private:
  struct Entry {
    std::string clsid;  // upper case
    ObjectFactory factory;
  };
  std::vector<Entry> entries_;
};

class ClassResolver {
 public:
  virtual ~ClassResolver() = default;
  // The registered CLSID ("{...}") of `name`. Thread-safe.
  virtual HrOr<std::string> Resolve(std::string_view name) const = 0;
};

// Reads the registration: HKEY_CLASSES_ROOT\<ProgID>\CLSID (default value) for a ProgID; the
// key HKEY_CLASSES_ROOT\CLSID\{clsid} must exist in either case.
class RegistryClassResolver : public ClassResolver {
 public:
  explicit RegistryClassResolver(const Registry& registry) : registry_(registry) {}
  HrOr<std::string> Resolve(std::string_view name) const override;

 private:
  const Registry& registry_;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits.
bool IsClsidText(std::string_view text);
// 1 to 39 characters: ASCII letters, digits and periods, not starting with a digit or period.
bool IsProgIdText(std::string_view text);

// Resolves `name` and creates an object with the factory of its CLSID.
HrOr<std::shared_ptr<AutomationObject>> CreateInstanceByName(const ClassFactoryTable& factories,
                                                             const ClassResolver& resolver,
                                                             std::string_view name);

}  // namespace orvex
