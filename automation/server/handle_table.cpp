/*
 * Implements HandleTable with two maps, handle to entry and object to handle, so that Add can find
 * an object's existing handle before making a new one. Release and Clear remove entries from both
 * maps together. The list of unpublished handles is pruned lazily, by unpublished(). Both Release
 * and Clear hand the objects back to the caller instead of destroying them inside the table.
 */
#include "handle_table.h"

#include <algorithm>
#include <limits>
#include <string>

#include "automation/error_info.h"

namespace orvex {
namespace {

// Limit failures carry E_OUTOFMEMORY, the source "OrvexSvc" and no interface.
HRESULT Refuse(std::string text) { return Fail(E_OUTOFMEMORY, std::move(text), "OrvexSvc", ""); }

}  // namespace

HrOr<uint32_t> HandleTable::Add(const std::shared_ptr<AutomationObject>& object) {
  // A handle already present gains one reference and skips both limits, so an object the client
  // already holds can always be handed out again.
  if (const auto it = handle_of_.find(object.get()); it != handle_of_.end()) {
    ++entries_[it->second].references;
    return it->second;
  }
  // Stopping at the uint32 maximum keeps ++last_handle_ from wrapping round to 0, which stands for
  // "no object".
  if (entries_.size() >= max_handles_ || last_handle_ == std::numeric_limits<uint32_t>::max()) {
    return HrError{Refuse("This connection holds " + std::to_string(entries_.size()) +
                          " object handles, the most it may hold; release some first.")};
  }
  const bool awaiting = object->awaiting_publication();
  // unpublished() prunes the list first, so objects published since they were added no longer take
  // up places.
  if (awaiting && unpublished() >= max_unpublished_) {
    return HrError{Refuse("This connection holds " + std::to_string(max_unpublished_) +
                          " unpublished objects, the most it may hold; publish or release one "
                          "first.")};
  }
  // Pre-increment from 0, so the first handle is 1.
  const uint32_t handle = ++last_handle_;
  entries_.emplace(handle, Entry{object, 1});
  handle_of_.emplace(object.get(), handle);
  if (awaiting) unpublished_.push_back(handle);
  return handle;
}

size_t HandleTable::unpublished() {
  std::erase_if(unpublished_, [this](uint32_t handle) {
    const auto it = entries_.find(handle);
    return it == entries_.end() || !it->second.object->awaiting_publication();
  });
  return unpublished_.size();
}

std::shared_ptr<AutomationObject> HandleTable::Find(uint32_t handle) const {
  const auto it = entries_.find(handle);
  return it == entries_.end() ? nullptr : it->second.object;
}

HandleTable::Released HandleTable::Release(uint32_t handle) {
  Released released;
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return released;
  released.found = true;
  if (--it->second.references == 0) {
    handle_of_.erase(it->second.object.get());
    // The object is moved out, so its last reference can be let go in the caller rather than here.
    released.dropped = std::move(it->second.object);
    entries_.erase(it);
  }
  return released;
}

std::vector<std::shared_ptr<AutomationObject>> HandleTable::Clear() {
  std::vector<std::shared_ptr<AutomationObject>> objects;
  objects.reserve(entries_.size());
  for (auto& [handle, entry] : entries_) objects.push_back(std::move(entry.object));
  entries_.clear();
  handle_of_.clear();
  unpublished_.clear();
  return objects;
}

}  // namespace orvex
