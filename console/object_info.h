// The rows of the property list that shows the object selected in a server window: one row per
// property, in a fixed order for each kind.
//
// Reading and formatting are apart: ReadObjectInfo reads what a kind shows into a plain
// snapshot (AlertInfo, EventInfo, ...), and FormatInfoRows turns a snapshot into rows without
// any server. Nothing here uses Qt: the reading blocks on the server and runs on a worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "automation/hresult.h"
#include "client/svc_mgr.h"
#include "editors/object_kind.h"

namespace orvex::console {

struct InfoRow {
  std::string icon = "Info";  // the name of the row's icon (icons.h)
  std::string property;
  std::string value;
  std::string last_state;  // a job queue's attached jobs only: the third column "Last State"
  bool running = false;    // the job is running (state 2): the console shows the state in green

  bool operator==(const InfoRow&) const = default;
};

// A predecessor job of an alert or a job: its name and the exit-code list it was attached with.
struct PredecessorJob {
  std::string name;
  std::string exit_codes;
};

struct AlertInfo {
  std::string comment;
  std::string subject;
  std::string text;
  std::string from;
  int32_t flags = 0;
  std::string recipients;  // as stored: addresses separated by commas
  std::vector<PredecessorJob> predecessors;
};

struct EventInfo {
  int16_t type = 0;
  std::string comment;
  int32_t active_duration = 0;  // minutes
  int32_t pulse_interval = 0;   // minutes
  double start_time = 0;        // OLE dates
  double begin_date = 0;
  double end_date = 0;
  int32_t flags = 0;
  std::string presence_file;
  int32_t unmodified_duration = 0;  // minutes
  int16_t days_interval = 0;
  int16_t weeks_interval = 0;
  int16_t days_of_week = 0;  // 0x1 Sunday ... 0x40 Saturday
};

// One entry of a job's exit-code table.
struct ExitCodeEntry {
  int32_t code = 0;
  int32_t type = 0;  // 1 success, 2 failure
  std::string name;
};

// A resource a job needs: its name, the quantity and the resource's type (2: a counter).
struct RequiredResource {
  std::string name;
  int32_t quantity = 0;
  int32_t type = 0;
};

struct JobInfo {
  std::string comment;
  std::string application;
  std::string parameters;
  std::string account;
  std::string keystrokes;
  std::string working_directory;
  int32_t flags = 0;
  int16_t window_state = 0;
  int32_t priority = 0;
  int32_t max_runtime = 0;  // minutes
  std::vector<ExitCodeEntry> exit_codes;
  std::vector<PredecessorJob> predecessors;
  std::vector<std::string> events;
  std::vector<RequiredResource> resources;
};

struct ResourceInfo {
  std::string comment;
  int16_t type = 0;  // 1 pool, 2 counter
  int32_t current_quantity = 0;
  int32_t maximum_quantity = 0;
  std::string object;
  std::string instance;
  std::string counter;
  int32_t condition = 0;  // 0 <, 1 <=, 2 =, 3 >, 4 >=, 5 <>
  int32_t condition_value = 0;
  int32_t flags = 0;
};

// A job of a queue and its state; kNoState when the job could not be read.
struct QueuedJob {
  static constexpr int32_t kNoState = -1;
  std::string name;
  int32_t state = kNoState;
};

struct JobQueueInfo {
  std::string comment;
  int32_t flags = 0;
  std::vector<std::string> predecessor_queues;
  std::vector<std::string> alerts;
  std::vector<QueuedJob> jobs;
};

using ObjectInfo = std::variant<AlertInfo, EventInfo, JobInfo, ResourceInfo, JobQueueInfo>;

std::vector<InfoRow> FormatInfoRows(const ObjectInfo& info);

// Reads the object of `kind` named `name` through `mgr` (blocking server calls; never on the
// GUI thread) and returns its rows in order. On failure: the HRESULT, with the thread's current
// error information set to the server's explanation (or to the console's own, when the server
// has no such object the caller may read: E_INVALIDARG).
HrOr<std::vector<InfoRow>> ReadObjectInfo(const client::OrvexSvcMgr& mgr, ObjectKind kind,
                                          const std::string& name);

}  // namespace orvex::console
