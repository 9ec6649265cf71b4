// An event sink that keeps the records reported while it is installed (tests only).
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
  ~EventCapture() { RemoveEventSink(sink_); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  std::vector<EventRecord> records() const {
    std::lock_guard guard(sink_->lock);
    return sink_->records;
  }
  // The insertion strings (text and source position) of the records.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const EventRecord& r : records()) out.push_back(r.insertion);
    return out;
  }
  // True when some record's insertion string starts with `text`.
  bool Contains(const std::string& text) const {
    for (const EventRecord& r : records()) {
      if (r.insertion.rfind(text, 0) == 0) return true;
    }
    return false;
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
  std::shared_ptr<Sink> sink_;
};

}  // namespace orvex::testing
