#include "handle_table.h"

#include <limits>

namespace orvex {

HrOr<uint32_t> HandleTable::Add(const std::shared_ptr<AutomationObject>& object) {
  if (const auto it = handle_of_.find(object.get()); it != handle_of_.end()) {
    ++entries_[it->second].references;
    return it->second;
  }
  if (entries_.size() >= max_handles_ || last_handle_ == std::numeric_limits<uint32_t>::max()) {
    return HrError{E_OUTOFMEMORY};
  }
  const uint32_t handle = ++last_handle_;
  entries_.emplace(handle, Entry{object, 1});
  handle_of_.emplace(object.get(), handle);
  return handle;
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
  return objects;
}

}  // namespace orvex
