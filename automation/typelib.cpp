#include "automation/typelib.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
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

namespace {

bool KeyBefore(const InterfaceInfo::MemberKey& key, DISPID dispid, MemberKind kind) {
  return key.dispid != dispid ? key.dispid < dispid : key.kind < kind;
}

}  // namespace

void InterfaceInfo::IndexMembers() {
  member_index.clear();
  member_index.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    member_index.push_back({members[i].dispid, members[i].kind, static_cast<uint32_t>(i)});
  }
  // Stable: of two members with the same DISPID and kind, the first listed is found, as by the
  // search through the list.
  std::stable_sort(
      member_index.begin(), member_index.end(),
      [](const MemberKey& a, const MemberKey& b) { return KeyBefore(a, b.dispid, b.kind); });
}

const MemberInfo* InterfaceInfo::FindMember(DISPID dispid, MemberKind kind) const {
  if (member_index.size() != members.size()) {
    for (const MemberInfo& m : members) {
      if (m.dispid == dispid && m.kind == kind) return &m;
    }
    return nullptr;
  }
  const auto it =
      std::lower_bound(member_index.begin(), member_index.end(), std::pair(dispid, kind),
                       [](const MemberKey& key, const std::pair<DISPID, MemberKind>& wanted) {
                         return KeyBefore(key, wanted.first, wanted.second);
                       });
  if (it == member_index.end() || it->dispid != dispid || it->kind != kind) return nullptr;
  return &members[it->index];
}

std::vector<const MemberInfo*> InterfaceInfo::FindMembersByName(std::string_view name) const {
  std::vector<const MemberInfo*> found;
  for (const MemberInfo& m : members) {
    if (EqualsIgnoreCase(m.name, name)) found.push_back(&m);
  }
  return found;
}

namespace {

// Writes `text` in ASCII lower case to `key` and returns it; nullopt when it holds other
// characters (whose folding the index does not know). Lookups fold into a buffer on the stack.
template <typename Buffer>
std::optional<std::string_view> AsciiKey(std::string_view text, Buffer& key) {
  if (text.size() > key.size()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    key[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(key.data(), text.size());
}

// Longer than any name or GUID the index holds: a longer text takes the slow path below, which
// finds nothing for it either.
constexpr size_t kMaxKey = 256;

}  // namespace

TypeLibrary::TypeLibrary(std::string_view libid, std::vector<InterfaceInfo> interfaces,
                         std::vector<ClassInfo> classes)
    : libid_(libid), interfaces_(std::move(interfaces)), classes_(std::move(classes)) {
  const auto index = [](Index& map, std::string_view text, size_t at) {
    std::array<char, kMaxKey> buffer;
    if (std::optional<std::string_view> key = AsciiKey(text, buffer)) map.emplace(*key, at);
  };
  for (size_t i = 0; i < interfaces_.size(); ++i) {
    interfaces_[i].IndexMembers();
    index(interface_index_, interfaces_[i].name, i);
    index(interface_index_, interfaces_[i].iid, i);
  }
  for (size_t i = 0; i < classes_.size(); ++i) {
    index(class_index_, classes_[i].prog_id, i);
    index(class_index_, classes_[i].versioned_prog_id, i);
    index(class_index_, classes_[i].clsid, i);
  }
}

// GUIDs are compared ignoring case too: "{abc...}" and "{ABC...}" name the same interface.
const InterfaceInfo* TypeLibrary::FindInterface(std::string_view name_or_iid) const {
  std::array<char, kMaxKey> buffer;
  if (const std::optional<std::string_view> key = AsciiKey(name_or_iid, buffer)) {
    const auto it = interface_index_.find(*key);
    return it == interface_index_.end() ? nullptr : &interfaces_[it->second];
  }
  for (const InterfaceInfo& i : interfaces_) {
    if (EqualsIgnoreCase(i.name, name_or_iid) || EqualsIgnoreCase(i.iid, name_or_iid)) return &i;
  }
  return nullptr;
}

const ClassInfo* TypeLibrary::FindClass(std::string_view prog_id_or_clsid) const {
  std::array<char, kMaxKey> buffer;
  if (const std::optional<std::string_view> key = AsciiKey(prog_id_or_clsid, buffer)) {
    const auto it = class_index_.find(*key);
    return it == class_index_.end() ? nullptr : &classes_[it->second];
  }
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
