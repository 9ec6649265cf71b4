// The records of the object store file (store_format.h), one plain struct per kind, and their
// encoding. store_layout.h holds the order in which each record stores its fields; writing,
// reading and the dump all follow it, so it is stated once.
//
// HOW A KIND STORES ITSELF. Every scheduled object is a StoredObject (stored_object.h) and
// implements two members; ScheduledObject supplies the fields every kind shares (CommonRecord
// and ApplyCommonRecord). A kind's own fields are one struct here (JobRecord,
// EventScheduleRecord, ResourceRecord, AlertRecord) that the object keeps as its record, so that
// they are saved and loaded by one assignment; links to other objects and the exit codes are
// lists here and tables in the object.
//
//   SaveRecord(StoreWriter& out) const
//     Fill the kind's record below from the object (`common` from CommonRecord(), the rest under
//     the object's own lock) and call WriteRecord(out, record). The store has written the entry
//     key and the version already. Every field is written, whatever the object's type.
//
//   LoadRecord(StoreReader& in, double version)
//     Call ReadRecord(in, version, &record) and return false when it fails; otherwise apply
//     `common` with ApplyCommonRecord, take the rest, apply the kind's fix-ups below and return
//     true. The record's ID is not used: the store files the object under the entry's key. No
//     validation, no log message, no notification. Sections load in file order (resources,
//     events, jobs, alerts, job queues), so the catalogue already holds every object a fix-up
//     looks for.
//
// What each kind stores, and the fix-ups its LoadRecord applies:
//
//   Resource  StoredResource. Fix-ups: CurrentQty := MaxQty (all quantity is free after a
//             restart); a resource of Type 2 (performance counter) adds its counter
//             (ObjectName, CounterName, ObjInstName) to the performance query.
//   Event     StoredEvent. Events store no screen position. No fix-up.
//   Job       StoredJob. `job.password` is the plain password: the codec scrambles it on writing
//             and unscrambles it on reading. `exit_codes` names and comments are trimmed of
//             white space on writing and on reading. Fix-ups: drop attached events that are not
//             in the event table and attached resources that are not in the resource table.
//   Alert     StoredAlert. Fix-ups: drop predecessor jobs that are not in the job table, from
//             `predecessor_jobs` and from `predecessor_exit_codes`; drop event links whose event
//             is not in the event table.
//   JobQueue  StoredJobQueue. Fix-ups: drop attached jobs, alerts and events that are not in
//             their tables.
//
// The values of the ID maps mean what the owning kind says (a quantity, interface flags); a kind
// that keeps no value for a link writes 0.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/ole_date.h"
#include "store/object_kind.h"
#include "store/store_codec.h"

namespace orvex {

// The fields that every kind stores, each at its own place in its kind's record. Events store
// no screen position (screen_x and screen_y are then neither written nor read).
struct StoredCommon {
  StoreTrusteeList trustees;  // account -> access flags
  int32_t id = 0;             // written as the object's ID; ignored on reading
  std::string name;
  std::string comment;
  int32_t flags = 0;
  std::string owner;  // empty: no owner
  int32_t screen_x = 0;
  int32_t screen_y = 0;

  bool operator==(const StoredCommon&) const = default;
};

// A resource's own fields. A new resource has all of them 0 or empty: it has no type until its
// general properties give it one.
struct ResourceRecord {
  int16_t type = 0;
  int32_t current_qty = 0;
  int32_t max_qty = 0;
  std::string object_name;    // performance object
  std::string obj_inst_name;  // performance instance
  std::string counter_name;   // performance counter
  int32_t condition = 0;
  int32_t condition_value = 0;

  bool operator==(const ResourceRecord&) const = default;
};

struct StoredResource {
  StoredCommon common;
  ResourceRecord resource;

  bool operator==(const StoredResource&) const = default;
};

// An event's own fields: its schedule but for the flags, which are common (event_schedule.h
// holds what they mean). The defaults are a new event's intervals; its times and dates are set
// at creation.
struct EventScheduleRecord {
  int16_t type = 0;
  std::string presence_file_name;
  int32_t file_unmod_duration = 0;  // minutes; compared as unsigned
  int32_t minute_active_duration = 0;
  int32_t minute_pulse_interval = 0;
  OleDate start_time;  // hour and minute on 1899-12-30
  OleDate begin_date;  // date at 00:00
  OleDate end_date;    // date at 00:00; used only with the UseEndDate flag
  int16_t days_interval = 1;
  int16_t weeks_interval = 1;
  int16_t days_of_the_week = 0;  // bit d for weekday d, 0 = Sunday .. 6 = Saturday
  int32_t days = 0;              // bit n-1 for day n of the month
  int16_t months = 0;            // bit m-1 for month m

  bool operator==(const EventScheduleRecord&) const = default;
};

struct StoredEvent {
  StoredCommon common;
  EventScheduleRecord schedule;

  bool operator==(const StoredEvent&) const = default;
};

// One entry of a job's exit-code table, filed under `key` (the exit code).
struct StoredExitCode {
  int32_t key = 0;
  int32_t code = 0;
  int32_t type = 0;
  std::string name;     // trimmed
  std::string comment;  // trimmed

  bool operator==(const StoredExitCode&) const = default;
};

// A job's own fields but for its links and exit codes. The defaults are a new job's: a normal
// window (1) and the normal priority class (32).
struct JobRecord {
  std::string working_directory;
  std::string application_name;
  std::string application_parameters;
  std::string creator;  // the account that published the job; read-only for clients
  std::string account;
  std::string password;           // plain; scrambled in the file and wherever else it leaves
  std::string key_strokes;        // always lower case
  std::string environment_block;  // NAME=value entries separated by line feeds
  int16_t initial_window_state = 1;
  int32_t priority = 32;
  int32_t max_runtime = 0;  // minutes; enforced only with the AutoTerminate flag
  int16_t retry_count = 0;
  int32_t retry_interval = 0;  // minutes
  std::string script;
  int16_t script_engine = 0;
  int16_t script_condition = 0;

  bool operator==(const JobRecord&) const = default;
};

struct StoredJob {
  StoredCommon common;
  StoreIdMap attached_events;     // event ID -> value
  StoreIdMap attached_resources;  // resource ID -> quantity required
  StoreIdMap predecessor_jobs;    // job ID -> interface flags
  std::vector<StoredExitCode> exit_codes;
  JobRecord job;
  StoreIdTextMap predecessor_exit_codes;  // job ID -> exit code list; since version 1.03

  bool operator==(const StoredJob&) const = default;
};

// An alert's own fields.
struct AlertRecord {
  int16_t type = 0;
  int32_t job_prop_flags = 0;
  std::string msg_subject;
  std::string msg_text;
  std::string msg_recipients;
  std::string msg_from;

  bool operator==(const AlertRecord&) const = default;
};

struct StoredAlert {
  StoredCommon common;
  StoreIdMap event_links;       // event ID -> value
  StoreIdMap predecessor_jobs;  // job ID -> interface flags
  AlertRecord alert;
  StoreIdTextMap predecessor_exit_codes;  // job ID -> exit code list; since version 1.03

  bool operator==(const StoredAlert&) const = default;
};

struct StoredJobQueue {
  StoredCommon common;
  StoreIdMap attached_jobs;       // job ID -> value
  StoreIdMap attached_alerts;     // alert ID -> value
  StoreIdMap attached_events;     // event ID -> value
  StoreIdMap predecessor_queues;  // job queue ID -> interface flags

  bool operator==(const StoredJobQueue&) const = default;
};

// Writes the record's fields (after the version field).
void WriteRecord(StoreWriter& out, const StoredResource& record);
void WriteRecord(StoreWriter& out, const StoredEvent& record);
void WriteRecord(StoreWriter& out, const StoredJob& record);
void WriteRecord(StoreWriter& out, const StoredAlert& record);
void WriteRecord(StoreWriter& out, const StoredJobQueue& record);

// Reads the fields of a record of `version` (as StoreReader::Version gave it); fields that the
// version does not have keep their defaults. False when the reader failed.
bool ReadRecord(StoreReader& in, double version, StoredResource* record);
bool ReadRecord(StoreReader& in, double version, StoredEvent* record);
bool ReadRecord(StoreReader& in, double version, StoredJob* record);
bool ReadRecord(StoreReader& in, double version, StoredAlert* record);
bool ReadRecord(StoreReader& in, double version, StoredJobQueue* record);

// A record of any kind.
using StoredRecord =
    std::variant<StoredResource, StoredEvent, StoredJob, StoredAlert, StoredJobQueue>;

// An empty record of `kind`.
StoredRecord NewStoredRecord(ObjectKind kind);
ObjectKind KindOf(const StoredRecord& record);
StoredCommon& CommonOf(StoredRecord& record);
const StoredCommon& CommonOf(const StoredRecord& record);
void WriteRecord(StoreWriter& out, const StoredRecord& record);
// Reads a record of the kind that `record` already holds.
bool ReadRecord(StoreReader& in, double version, StoredRecord* record);

}  // namespace orvex
