/*
 * Reads and rewrites an owner's list of attached objects through its automation members.
 * ReadAttached calls the getter once and zips its parallel output arrays into AttachedEntry
 * values. WriteAttached matches the wanted list against the stored one by name, detaching first
 * and then attaching, with one Invoke per object. AttachShape decides both how many outputs are
 * read and how many arguments AttachArguments builds.
 */
#include "editors/attached_objects.h"

#include <algorithm>

#include "editors/kind_calls.h"
#include "editors/variant_lists.h"

namespace orvex::console {
namespace {

// Gives null instead of reading past the end when the getter returned fewer outputs, so TextsOf
// and LongsOf receive a null pointer for a missing array.
const Variant* OutputAt(const client::InvokeResult& result, size_t index) {
  return index < result.outputs.size() ? &result.outputs[index] : nullptr;
}

template <typename List>
auto Named(List& list, const std::string& name) {
  return std::find_if(list.begin(), list.end(),
                      [&](const AttachedEntry& entry) { return entry.name == name; });
}

// The arguments follow the shape: kObject gives (object), kObjectAndFlags (object, flags),
// kPredecessorJob (object, flags, exit codes).
std::vector<Variant> AttachArguments(const AttachedMembers& members, DispatchPtr object,
                                     const AttachedEntry& entry) {
  std::vector<Variant> arguments{Variant::FromDispatch(std::move(object))};
  if (members.shape != AttachShape::kObject) arguments.push_back(Variant::FromI4(entry.flags));
  if (members.shape == AttachShape::kPredecessorJob) {
    arguments.push_back(Variant::FromBstr(Bstr(entry.exit_codes)));
  }
  return arguments;
}

}  // namespace

CallFailure ReadAttached(client::RemoteObject& owner, const AttachedMembers& members,
                         std::vector<AttachedEntry>& entries) {
  client::InvokeResult listed = owner.Invoke(members.getter, MemberKind::kMethod, {});
  if (Failed(listed.hr)) return TakeFailure(listed.hr);
  const std::vector<std::string> names = TextsOf(OutputAt(listed, 0));
  const std::vector<int32_t> flags =
      members.shape != AttachShape::kObject ? LongsOf(OutputAt(listed, 1)) : std::vector<int32_t>();
  const std::vector<std::string> exit_codes = members.shape == AttachShape::kPredecessorJob
                                                  ? TextsOf(OutputAt(listed, 2))
                                                  : std::vector<std::string>();
  // Cleared only after the getter succeeded, so a failed read leaves the caller's entries as they
  // were.
  entries.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    // Shorter flag or exit-code arrays are padded: with three names and two flags, the third entry
    // gets flags 0 and an empty exit-code list.
    entries.push_back({names[i], i < flags.size() ? flags[i] : 0,
                       i < exit_codes.size() ? exit_codes[i] : std::string()});
  }
  return {};
}

CallFailure WriteAttached(const client::OrvexSvcMgr& mgr, client::RemoteObject& owner,
                          const AttachedMembers& members, const std::vector<AttachedEntry>& wanted,
                          std::vector<AttachedEntry>& stored) {
  for (auto held = stored.begin(); held != stored.end();) {
    if (Named(wanted, held->name) != wanted.end()) {
      ++held;
      continue;
    }
    HrOr<std::shared_ptr<client::RemoteObject>> object =
        GetObjectFromName(mgr, members.kind, held->name);
    if (!object.ok()) return TakeFailure(object.hr());
    // A null object no longer exists on the server, so there is nothing to detach, but it still
    // leaves stored.
    if (*object) {
      client::InvokeResult detached =
          owner.Invoke(members.detach, MemberKind::kMethod, {Variant::FromDispatch(*object)});
      if (Failed(detached.hr)) return TakeFailure(detached.hr);
    }
    // erase returns the next element, which is why the loop advances only in the kept branch.
    held = stored.erase(held);
  }
  for (const AttachedEntry& entry : wanted) {
    auto held = Named(stored, entry.name);
    // An unchanged entry costs no call; one with the same name but other flags or exit codes is
    // attached again and then replaced in place.
    if (held != stored.end() && *held == entry) continue;
    HrOr<std::shared_ptr<client::RemoteObject>> object =
        GetObjectFromName(mgr, members.kind, entry.name);
    if (!object.ok()) return TakeFailure(object.hr());
    if (!*object) {
      return {E_INVALIDARG, "There is no " + std::string(InfoOf(members.kind).word) + " named '" +
                                entry.name + "' on the server any more."};
    }
    client::InvokeResult attached =
        owner.Invoke(members.attach, MemberKind::kMethod, AttachArguments(members, *object, entry));
    if (Failed(attached.hr)) return TakeFailure(attached.hr);
    if (held != stored.end()) {
      *held = entry;
    } else {
      stored.push_back(entry);
    }
  }
  return {};
}

}  // namespace orvex::console
