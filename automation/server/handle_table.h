// HandleTable: the objects that one client connection holds, named by handles.
//
// Handles are per connection: numbers grow from 1 and are never reused on the connection, and
// 0 stands for "no object". One object has one handle on a connection at a time; each time the
// server hands the object to the client (a reply, an output, an event argument) the handle
// gains one reference, and each Release from the client drops one. The handle and the table's
// reference to the object go when the count reaches zero, so a Release that crosses a reply
// carrying the same handle again never takes away the object the client has just received.
// A client that keeps one proxy per handle therefore sends Release once for every time it
// received the handle.
//
// Objects awaiting publication (AutomationObject::awaiting_publication) are bounded apart: a
// client could otherwise make tens of thousands of new objects that nobody else can see or
// delete. An object counts from the moment it gets its handle until it is published or its
// handle goes.
//
// Not thread-safe: the connection guards its table.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "automation/hresult.h"
#include "automation/server/automation_object.h"

namespace orvex {

class HandleTable {
 public:
  HandleTable(size_t max_handles, size_t max_unpublished)
      : max_handles_(max_handles), max_unpublished_(max_unpublished) {}

  // The handle of `object` (its present one, or a new one) with one more reference. When a new
  // handle is needed and the table holds max_handles already, or the object awaits publication
  // and the table holds max_unpublished such objects already: E_OUTOFMEMORY, with an error text
  // saying which (the calling thread's error information).
  HrOr<uint32_t> Add(const std::shared_ptr<AutomationObject>& object);
  // The object of `handle`; null when the handle is not (or no longer) in the table.
  std::shared_ptr<AutomationObject> Find(uint32_t handle) const;
  struct Released {
    bool found = false;                         // the handle was in the table
    std::shared_ptr<AutomationObject> dropped;  // the object, when this was its last reference
  };
  // Drops one reference. The caller lets go of `dropped` outside its lock.
  Released Release(uint32_t handle);
  // Empties the table and returns what it held, so the caller can let go of the objects
  // outside its lock.
  std::vector<std::shared_ptr<AutomationObject>> Clear();
  size_t size() const { return entries_.size(); }
  // Objects of the table that await publication now.
  size_t unpublished();

 private:
  struct Entry {
    std::shared_ptr<AutomationObject> object;
    uint64_t references = 0;
  };

  const size_t max_handles_;
  const size_t max_unpublished_;
  uint32_t last_handle_ = 0;
  std::unordered_map<uint32_t, Entry> entries_;
  std::unordered_map<const AutomationObject*, uint32_t> handle_of_;
  // Handles that held an object awaiting publication when they were made; unpublished() drops
  // those that have gone or whose object has been published since.
  std::vector<uint32_t> unpublished_;
};

}  // namespace orvex
