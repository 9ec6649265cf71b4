// RecordingSink: a notification sink for tests that records every event it receives (with the
// thread it came on) and answers each with a fixed HRESULT. A sink keeps a log of its own, or
// several sinks write into one shared log under their tags, so that a test sees the order in
// which they were called. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/server/connection_point.h"

namespace orvex::testing {

class RecordingSink : public NotificationSink {
 public:
  struct Event {
    std::string tag;  // the tag of the sink that received it
    DISPID dispid;
    std::vector<Variant> args;
    std::thread::id thread;
  };

  // The events of one or more sinks, in the order they arrived.
  class Log {
   public:
    void Add(Event event) {
      std::lock_guard guard(lock_);
      events_.push_back(std::move(event));
    }
    std::vector<Event> events() const {
      std::lock_guard guard(lock_);
      return events_;
    }
    // The events so far, forgetting them.
    std::vector<Event> Take() {
      std::lock_guard guard(lock_);
      return std::exchange(events_, {});
    }

   private:
    mutable std::mutex lock_;
    std::vector<Event> events_;  // guarded by lock_
  };

  // A sink with a log of its own that accepts every event.
  RecordingSink() : RecordingSink("", std::make_shared<Log>()) {}
  // A sink that adds its events, tagged `tag`, to `log` and answers each with `answer`.
  RecordingSink(std::string tag, std::shared_ptr<Log> log, HRESULT answer = S_OK)
      : tag_(std::move(tag)), log_(std::move(log)), answer_(answer) {}

  HRESULT OnEvent(DISPID dispid, const std::vector<Variant>& args) override {
    log_->Add(Event{tag_, dispid, args, std::this_thread::get_id()});
    return answer_;
  }

  // Makes the sink listen on behalf of `caller`, as a client's sink does (null: the server's
  // own). The sinks of one connection share one caller; `caller` must outlive the sink.
  void set_caller(const CallContext* caller) { caller_ = caller; }
  const CallContext* caller() const override { return caller_; }

  // The events of this sink's log.
  std::vector<Event> events() const { return log_->events(); }
  std::vector<Event> Take() { return log_->Take(); }

 private:
  const std::string tag_;
  const std::shared_ptr<Log> log_;
  const HRESULT answer_;
  const CallContext* caller_ = nullptr;  // set before the sink is advised
};

}  // namespace orvex::testing
