// Helpers of the object store tests and benchmarks: records with every field set, stores of many
// of them, and a byte builder for hand-made store files that does not use the codec (so that it
// checks the codec).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "store/store_file.h"
#include "store/store_records.h"

namespace orvex::testing {

// A record of `kind` whose every field holds a value of its own, derived from `seed`, including
// texts outside ASCII and both kinds of map entries.
inline StoredRecord SampleRecord(ObjectKind kind, int seed) {
  const auto text = [seed](std::string_view what) {
    return std::string(what) + " " + std::to_string(seed) + " \xC3\xA9";
  };
  StoredCommon common;
  common.trustees = {{"Everyone", 1}, {"HOST\\user" + std::to_string(seed), 7}};
  common.id = seed;
  common.name = text("name");
  common.comment = text("comment");
  common.flags = 0x21 + seed;
  common.owner = "HOST\\owner" + std::to_string(seed);
  common.screen_x = 100 + seed;
  common.screen_y = -200 - seed;
  const int16_t s16 = static_cast<int16_t>(seed);
  switch (kind) {
    case ObjectKind::kResource: {
      StoredResource r;
      r.common = common;
      r.resource.type = 2;
      r.resource.current_qty = 3 + seed;
      r.resource.max_qty = 5 + seed;
      r.resource.object_name = text("Processor");
      r.resource.obj_inst_name = text("_Total");
      r.resource.counter_name = text("% Processor Time");
      r.resource.condition = 4;
      r.resource.condition_value = 80 + seed;
      return r;
    }
    case ObjectKind::kEvent: {
      StoredEvent r;
      r.common = common;
      r.common.screen_x = r.common.screen_y = 0;  // events store none
      r.schedule.type = 3;
      r.schedule.presence_file_name = text("/srv/in/ready");
      r.schedule.file_unmod_duration = 11 + seed;
      r.schedule.minute_active_duration = 60 + seed;
      r.schedule.minute_pulse_interval = 5 + seed;
      r.schedule.start_time = OleDate(0.25);
      r.schedule.begin_date = OleDate(46000.0 + seed);
      r.schedule.end_date = OleDate::Null();
      r.schedule.days_interval = static_cast<int16_t>(2 + s16);
      r.schedule.weeks_interval = static_cast<int16_t>(3 + s16);
      r.schedule.days_of_the_week = 0x3E;
      r.schedule.days = 0x40000001;
      r.schedule.months = 0x0FFF;
      return r;
    }
    case ObjectKind::kJob: {
      StoredJob r;
      r.common = common;
      r.attached_events = {{1, 0}, {4, 0}};
      r.attached_resources = {{2, 3 + seed}};
      r.predecessor_jobs = {{7, 6}, {9, 2}};
      r.exit_codes = {{0, 0, 2, "OK", "all went well"}, {-1, -1, 4, "Fail", ""}};
      r.job.working_directory = text("/srv");
      r.job.application_name = text("/usr/bin/backup");
      r.job.application_parameters = text("--all");
      r.job.creator = "HOST\\creator";
      r.job.account = "HOST\\runner";
      r.job.password = text("p@ss");
      r.job.key_strokes = text("{enter}");
      r.job.environment_block = std::string("A=1\0B=2\0", 8);
      r.job.initial_window_state = 3;
      r.job.priority = 64;
      r.job.max_runtime = 120 + seed;
      r.job.retry_count = static_cast<int16_t>(2 + s16);
      r.job.retry_interval = 15;
      r.job.script = text("WScript.Echo(1)");
      r.job.script_engine = 2;
      r.job.script_condition = 1;
      r.predecessor_exit_codes = {{7, "(0)(3)"}, {9, ""}};
      return r;
    }
    case ObjectKind::kAlert: {
      StoredAlert r;
      r.common = common;
      r.event_links = {{1, 0}};
      r.predecessor_jobs = {{3, 4}};
      r.alert.type = 1;
      r.alert.job_prop_flags = 0x7FF;
      r.alert.msg_subject = text("subject");
      r.alert.msg_text = text("body\nline");
      r.alert.msg_recipients = "ops@example.org";
      r.alert.msg_from = "orvex@example.org";
      r.predecessor_exit_codes = {{3, "(1)"}};
      return r;
    }
    case ObjectKind::kJobQueue:
      break;
  }
  StoredJobQueue r;
  r.common = common;
  r.attached_jobs = {{3, 0}, {1, 0}};
  r.attached_alerts = {{2, 0}};
  r.attached_events = {{1, 0}, {5, 0}};
  r.predecessor_queues = {{2, 6}, {4, 2}};
  return r;
}

// How many objects of each kind a store made by StoreOfMix holds.
struct StoreMix {
  int jobs;
  int events;
  int queues;
  // Every field filled (SampleRecord), or the fields of a new object with only its name and
  // links set.
  bool every_field = true;
  int total() const { return jobs + events + queues; }
};

// A store file of `mix` for benchmarks: each job waits for two events and follows the job before
// it, each queue holds two events.
inline std::string StoreOfMix(const StoreMix& mix) {
  const auto record_of = [&](ObjectKind kind, int id) {
    return mix.every_field ? SampleRecord(kind, id) : NewStoredRecord(kind);
  };
  StoreContents contents;
  for (int id = 1; id <= mix.events; ++id) {
    StoredRecord record = record_of(ObjectKind::kEvent, id);
    CommonOf(record).name = "Event " + std::to_string(id);
    contents.sections[1].entries.push_back({id, 1.04, std::move(record)});
  }
  for (int id = 1; id <= mix.jobs; ++id) {
    StoredRecord record = record_of(ObjectKind::kJob, id);
    CommonOf(record).name = "Job " + std::to_string(id);
    auto& job = std::get<StoredJob>(record);
    job.attached_events = {{id % mix.events + 1, 0}, {(id + 3) % mix.events + 1, 0}};
    job.attached_resources.clear();
    job.predecessor_jobs.clear();
    job.predecessor_exit_codes.clear();
    if (id > 1) {
      job.predecessor_jobs = {{id - 1, 6}};
      job.predecessor_exit_codes = {{id - 1, "(0)(3)"}};
    }
    contents.sections[2].entries.push_back({id, 1.04, std::move(record)});
  }
  for (int id = 1; id <= mix.queues; ++id) {
    StoredRecord record = record_of(ObjectKind::kJobQueue, id);
    CommonOf(record).name = "Queue " + std::to_string(id);
    auto& queue = std::get<StoredJobQueue>(record);
    queue.attached_jobs.clear();
    queue.attached_alerts.clear();
    queue.predecessor_queues.clear();
    queue.attached_events = {{id % mix.events + 1, 0}, {(id + 7) % mix.events + 1, 0}};
    contents.sections[4].entries.push_back({id, 1.04, std::move(record)});
  }
  return EncodeStore(contents);
}

// Bytes of a hand-made store file, little-endian, with texts in the single-byte form (short
// lengths only) unless written with Utf16.
class FileBytes {
 public:
  FileBytes& I16(int16_t v) { return Raw(&v, 2); }
  FileBytes& I32(int32_t v) { return Raw(&v, 4); }
  FileBytes& F64(double v) { return Raw(&v, 8); }
  FileBytes& Count(uint16_t n) { return Raw(&n, 2); }
  FileBytes& Ansi(std::string_view text) {
    bytes_.push_back(static_cast<char>(text.size()));
    bytes_ += text;
    return *this;
  }
  FileBytes& Utf16(std::u16string_view text) {
    bytes_ += std::string("\xFF\xFE\xFF", 3);
    bytes_.push_back(static_cast<char>(text.size()));
    for (char16_t unit : text) I16(static_cast<int16_t>(unit));
    return *this;
  }
  FileBytes& Date(int32_t status, double value) { return I32(status).F64(value); }
  FileBytes& Bytes(std::string_view raw) {
    bytes_ += raw;
    return *this;
  }
  const std::string& str() const { return bytes_; }

 private:
  FileBytes& Raw(const void* p, size_t n) {  // the test machines are little-endian
    bytes_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string bytes_;
};

}  // namespace orvex::testing
