// Registry entries of the automation classes that the service serves: the class ID and CurVer
// under each ProgID, and under HKEY_CLASSES_ROOT\CLSID\{clsid} the description, ProgID,
// VersionIndependentProgID, Programmable, LocalServer32 (the executable), Version, AppID and
// TypeLib; plus the type library's own key. Clients create objects through these entries.
#pragma once

#include <string>

#include "automation/typelib.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace orvex {

// Writes the entries of every class of `library` that the service serves; each class's CLSID
// key is removed and created anew.
Status RegisterClasses(Registry& registry, const TypeLibrary& library,
                       const std::string& executable);

// Removes every entry that RegisterClasses writes (absent entries are fine).
Status UnregisterClasses(Registry& registry, const TypeLibrary& library);

}  // namespace orvex
