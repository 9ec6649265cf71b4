/*
 * Writes and removes the registry entries of the library's classes that the service serves,
 * through a Writer that chains SetValue, CreateKey and DeleteKey calls and keeps the first
 * failure. RegisterClasses writes the type library's version key, then for each served class its
 * two ProgID keys and a CLSID key that is deleted and written again. UnregisterClasses deletes the
 * same three keys per class and then the type library key. Once a step fails, every later step of
 * either function is skipped, so entries written before the failure stay in place.
 */
#include "class_registration.h"

#include "service/registration.h"

namespace orvex {
namespace {

constexpr const char* kRoot = "HKEY_CLASSES_ROOT\\";

std::string ClassKey(const ClassInfo& c) { return std::string(kRoot) + "CLSID\\" + std::string(c.clsid); }
std::string ProgIdKey(std::string_view prog_id) { return std::string(kRoot) + std::string(prog_id); }
std::string TypeLibKey(const TypeLibrary& library) {
  return std::string(kRoot) + "TypeLib\\" + std::string(library.libid());
}

// Applies the writes in order and stops at the first failure.
class Writer {
 public:
  explicit Writer(Registry& registry) : registry_(registry) {}
  // Each method does nothing once status_ holds a failure, so the rest of a chain after a failed
  // step leaves the registry untouched and status() reports that first failure.
  Writer& Set(const std::string& key, std::string_view name, std::string_view text) {
    if (status_.ok()) status_ = registry_.SetValue(key, name, RegValue::Sz(std::string(text)));
    return *this;
  }
  Writer& Create(const std::string& key) {
    if (status_.ok()) status_ = registry_.CreateKey(key);
    return *this;
  }
  Writer& Delete(const std::string& key) {
    if (status_.ok()) status_ = registry_.DeleteKey(key);
    return *this;
  }
  Status status() const { return status_; }

 private:
  Registry& registry_;
  Status status_;
};

}  // namespace

Status RegisterClasses(Registry& registry, const TypeLibrary& library,
                       const std::string& executable) {
  Writer w(registry);
  w.Set(TypeLibKey(library) + "\\1.0", "", "Orvex Type Library");
  for (const ClassInfo& c : library.classes()) {
    if (!c.served_by_service) continue;
    const std::string clsid_key = ClassKey(c);
    // The Delete before the CLSID key's writes removes whatever was under it before, such as a
    // stale subkey, so the key ends up holding only the entries that follow.
    w.Set(ProgIdKey(c.versioned_prog_id), "", c.prog_id_description)
        .Set(ProgIdKey(c.versioned_prog_id) + "\\CLSID", "", c.clsid)
        .Set(ProgIdKey(c.prog_id), "", c.prog_id_description)
        .Set(ProgIdKey(c.prog_id) + "\\CLSID", "", c.clsid)
        .Set(ProgIdKey(c.prog_id) + "\\CurVer", "", c.versioned_prog_id)
        .Delete(clsid_key)
        .Set(clsid_key, "", c.description)
        .Set(clsid_key, "AppID", kAppId)
        .Set(clsid_key + "\\ProgID", "", c.versioned_prog_id)
        .Set(clsid_key + "\\VersionIndependentProgID", "", c.prog_id)
        .Create(clsid_key + "\\Programmable")
        .Set(clsid_key + "\\LocalServer32", "", executable)
        .Set(clsid_key + "\\Version", "", "1.0")
        .Set(clsid_key + "\\TypeLib", "", library.libid());
  }
  return w.status();
}

Status UnregisterClasses(Registry& registry, const TypeLibrary& library) {
  Writer w(registry);
  for (const ClassInfo& c : library.classes()) {
    if (!c.served_by_service) continue;
    w.Delete(ProgIdKey(c.versioned_prog_id)).Delete(ProgIdKey(c.prog_id)).Delete(ClassKey(c));
  }
  // The type library key goes last, after every class; deleting it also takes the \1.0 subkey that
  // RegisterClasses wrote under it.
  w.Delete(TypeLibKey(library));
  return w.status();
}

}  // namespace orvex
