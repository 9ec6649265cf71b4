#include "automation/typelib.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace orvex {

size_t MemberInfo::InputCount() const {
  return static_cast<size_t>(std::count_if(params.begin(), params.end(), [](const ParamInfo& p) {
    return p.dir == ParamDir::kIn || p.dir == ParamDir::kInOut;
  }));
}

size_t MemberInfo::OutputCount() const {
  return static_cast<size_t>(std::count_if(params.begin(), params.end(), [](const ParamInfo& p) {
    return p.dir == ParamDir::kOut || p.dir == ParamDir::kInOut;
  }));
}

const ParamInfo* MemberInfo::Retval() const {
  for (const ParamInfo& p : params) {
    if (p.dir == ParamDir::kRetval) return &p;
  }
  return nullptr;
}

const MemberInfo* InterfaceInfo::FindMember(DISPID dispid, MemberKind kind) const {
  for (const MemberInfo& m : members) {
    if (m.dispid == dispid && m.kind == kind) return &m;
  }
  return nullptr;
}

std::vector<const MemberInfo*> InterfaceInfo::FindMembersByName(std::string_view name) const {
  std::vector<const MemberInfo*> found;
  for (const MemberInfo& m : members) {
    if (EqualsIgnoreCase(m.name, name)) found.push_back(&m);
  }
  return found;
}

TypeLibrary::TypeLibrary(std::string_view libid, std::vector<InterfaceInfo> interfaces,
                         std::vector<ClassInfo> classes)
    : libid_(libid), interfaces_(std::move(interfaces)), classes_(std::move(classes)) {}

// GUIDs are compared ignoring case too: "{abc...}" and "{ABC...}" name the same interface.
const InterfaceInfo* TypeLibrary::FindInterface(std::string_view name_or_iid) const {
  for (const InterfaceInfo& i : interfaces_) {
    if (EqualsIgnoreCase(i.name, name_or_iid) || EqualsIgnoreCase(i.iid, name_or_iid)) return &i;
  }
  return nullptr;
}

const ClassInfo* TypeLibrary::FindClass(std::string_view prog_id_or_clsid) const {
  for (const ClassInfo& c : classes_) {
    if (EqualsIgnoreCase(c.prog_id, prog_id_or_clsid) ||
        EqualsIgnoreCase(c.versioned_prog_id, prog_id_or_clsid) ||
        EqualsIgnoreCase(c.clsid, prog_id_or_clsid)) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace orvex
