// AttachedIds: a list of attached objects of one kind, by ID (never by pointer), each with the
// values its attach method gave (a quantity, interface flags, an exit-code list), or for a plain
// link the value the store file held for it.
//
// Order is the order of first attachment; attaching an ID again replaces its values in place.
// The owner guards the list with its own lock. Objects deleted from the catalogue stay listed
// until the owner next reads the list (Live), which drops them and marks the owner's record
// changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/catalogue.h"
#include "store/stored_object.h"

namespace orvex {

// The value of a plain link (an attached event, job or alert) in the store file. Nothing reads it;
// it is kept so that saving gives back what was loaded. A link made by an attach holds 0.
struct StoredLinkValue {
  int32_t value = 0;
  bool operator==(const StoredLinkValue&) const = default;
};

template <typename Values = StoredLinkValue>
class AttachedIds {
 public:
  struct Entry {
    int32_t id;
    Values values;
    bool operator==(const Entry&) const = default;
  };

  // Adds `id`, or replaces its values when it is listed already.
  void Set(int32_t id, Values values = {}) {
    if (Entry* e = FindEntry(id)) {
      e->values = std::move(values);
    } else {
      entries_.push_back(Entry{id, std::move(values)});
    }
  }
  // False when `id` was not listed.
  bool Remove(int32_t id) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }
  void Clear() { entries_.clear(); }
  bool Contains(int32_t id) const { return Find(id) != nullptr; }
  const Values* Find(int32_t id) const {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    return it == entries_.end() ? nullptr : &it->values;
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Drops every ID that `kind`'s table of the catalogue no longer holds and returns the objects
  // of the rest, in list order, with their values. A drop changes the record of `owner`, the
  // object that keeps the list, which is marked changed.
  std::vector<std::pair<Catalogue::ObjectPtr, Values>> Live(const Catalogue& catalogue,
                                                            ObjectKind kind,
                                                            const StoredObject& owner) {
    std::vector<std::pair<Catalogue::ObjectPtr, Values>> live;
    std::vector<Entry> kept;
    for (Entry& e : entries_) {
      if (auto object = catalogue.Find(kind, e.id)) {
        live.emplace_back(std::move(object), e.values);
        kept.push_back(std::move(e));
      }
    }
    if (kept.size() != entries_.size()) owner.MarkRecordChanged();
    entries_ = std::move(kept);
    return live;
  }

  bool operator==(const AttachedIds&) const = default;

 private:
  Entry* FindEntry(int32_t id) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    return it == entries_.end() ? nullptr : &*it;
  }

  std::vector<Entry> entries_;
};

// The names of the objects that AttachedIds::Live returned, in its order.
template <typename Values>
std::vector<std::string> NamesOf(
    const std::vector<std::pair<Catalogue::ObjectPtr, Values>>& objects) {
  std::vector<std::string> names;
  names.reserve(objects.size());
  for (const auto& [object, values] : objects) names.push_back(object->name());
  return names;
}

}  // namespace orvex
