// An event sink that keeps the records reported while it is installed (tests only): from its
// construction until Stop() or its destruction. Thread-safe: reports may come from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace orvex::testing {

class EventCapture {
 public:
  EventCapture() : sink_(std::make_shared<Sink>()) { AddEventSink(sink_); }
  ~EventCapture() { Stop(); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  // Captures nothing more; the records so far stay.
  void Stop() { RemoveEventSink(sink_); }
  // Forgets the records so far.
  void Clear() {
    std::lock_guard guard(sink_->lock);
    sink_->records.clear();
  }

  std::vector<EventRecord> records() const {
    std::lock_guard guard(sink_->lock);
    return sink_->records;
  }
  // The texts of the records: their insertion strings without the source position
  // (" : LINE n in file").
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const EventRecord& r : records()) out.push_back(TextOf(r));
    return out;
  }
  // True when some record's insertion string starts with `text`.
  bool Contains(const std::string& text) const {
    for (const EventRecord& r : records()) {
      if (r.insertion.rfind(text, 0) == 0) return true;
    }
    return false;
  }
  // The number of records of `type` whose text is `text`.
  int Count(EventType type, const std::string& text) const {
    int n = 0;
    for (const EventRecord& r : records()) n += r.type == type && TextOf(r) == text;
    return n;
  }

 private:
  struct Sink : EventSink {
    void Write(const EventRecord& r) override {
      std::lock_guard guard(lock);
      records.push_back(r);
    }
    mutable std::mutex lock;
    std::vector<EventRecord> records;
  };
  static std::string TextOf(const EventRecord& r) {
    return r.insertion.substr(0, r.insertion.find(" : LINE "));
  }

  std::shared_ptr<Sink> sink_;
};

}  // namespace orvex::testing
