// The field order of every record of the object store file: the one statement of it.
//
// RecordLayout(visitor, record) visits a record's fields in file order, after the version field.
// The writer, the reader and the dump are visitors (store_records.cpp, store_dump.cpp); each
// gets the field's name (as the store format tables name it) and a reference to the field,
// const when the record is. A visitor method returns false to stop the walk (a failed read).
//
// Visitor methods: Int16, Int32, Text, DateTime, TrusteeList, IdMap, IdTextMap, ExitCodes and
// Password, each (name, field); and Since(version, fields), which visits `fields` only for
// records of at least that version.
#pragma once

#include <concepts>
#include <type_traits>

#include "store/store_format.h"
#include "store/store_records.h"

namespace orvex::store_layout {

template <typename R, typename Record>
concept RecordOf = std::same_as<std::remove_const_t<R>, Record>;

template <typename V, RecordOf<StoredResource> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  return v.TrusteeList("trustee list", c.trustees) && v.Int32("ID", c.id) &&
         v.Int16("Type", r.type) && v.Text("Name", c.name) && v.Text("Comment", c.comment) &&
         v.Int32("CurrentQty", r.current_qty) && v.Int32("MaxQty", r.max_qty) &&
         v.Text("ObjectName", r.object_name) && v.Text("ObjInstName", r.obj_inst_name) &&
         v.Text("CounterName", r.counter_name) && v.Int32("Condition", r.condition) &&
         v.Int32("ConditionValue", r.condition_value) && v.Int32("Flags", c.flags) &&
         v.Text("Owner", c.owner) && v.Int32("ScreenPosX", c.screen_x) &&
         v.Int32("ScreenPosY", c.screen_y);
}

template <typename V, RecordOf<StoredEvent> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  return v.TrusteeList("trustee list", c.trustees) && v.Int32("ID", c.id) &&
         v.Text("Name", c.name) && v.Text("Comment", c.comment) && v.Int16("Type", r.type) &&
         v.Text("PresenceFileName", r.presence_file_name) &&
         v.Int32("FileUnmodDuration", r.file_unmod_duration) &&
         v.Int32("MinuteActiveDuration", r.minute_active_duration) &&
         v.Int32("MinutePulseInterval", r.minute_pulse_interval) &&
         v.DateTime("StartTime", r.start_time) && v.DateTime("BeginDate", r.begin_date) &&
         v.DateTime("EndDate", r.end_date) && v.Int32("Flags", c.flags) &&
         v.Int16("DaysInterval", r.days_interval) && v.Int16("WeeksInterval", r.weeks_interval) &&
         v.Int16("DaysOfTheWeek", r.days_of_the_week) && v.Int32("Days", r.days) &&
         v.Int16("Months", r.months) && v.Text("Owner", c.owner);
}

template <typename V, RecordOf<StoredJob> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  return v.IdMap("attached events", r.attached_events) &&
         v.IdMap("attached resources", r.attached_resources) &&
         v.IdMap("predecessor jobs", r.predecessor_jobs) &&
         v.ExitCodes("exit codes", r.exit_codes) && v.TrusteeList("trustee list", c.trustees) &&
         v.Int32("ID", c.id) && v.Text("Name", c.name) &&
         v.Text("WorkingDirectory", r.working_directory) &&
         v.Text("ApplicationName", r.application_name) &&
         v.Text("ApplicationParameters", r.application_parameters) &&
         v.Text("creator", r.creator) && v.Text("Account", r.account) &&
         v.Password("Password", r.password) && v.Text("Comment", c.comment) &&
         v.Text("KeyStrokes", r.keystrokes) && v.Text("EnvironmentBlock", r.environment_block) &&
         v.Int16("InitialWindowState", r.initial_window_state) && v.Int32("Priority", r.priority) &&
         v.Int32("MaxRuntime", r.max_runtime) && v.Int16("RetryCount", r.retry_count) &&
         v.Int32("RetryInterval", r.retry_interval) && v.Int32("Flags", c.flags) &&
         v.Text("Script", r.script) && v.Int16("ScriptEngine", r.script_engine) &&
         v.Int16("ScriptCondition", r.script_condition) && v.Text("Owner", c.owner) &&
         v.Int32("ScreenPosX", c.screen_x) && v.Int32("ScreenPosY", c.screen_y) &&
         v.Since(store_format::kVersionExitCodeLists, [&] {
           return v.IdTextMap("predecessor job exit-code lists", r.predecessor_exit_codes);
         });
}

template <typename V, RecordOf<StoredAlert> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  return v.IdMap("event links", r.event_links) && v.IdMap("predecessor jobs", r.predecessor_jobs) &&
         v.TrusteeList("trustee list", c.trustees) && v.Int32("ID", c.id) &&
         v.Text("Name", c.name) && v.Text("Comment", c.comment) && v.Int16("Type", r.type) &&
         v.Int32("Flags", c.flags) && v.Int32("JobPropFlags", r.job_prop_flags) &&
         v.Text("MsgSubject", r.msg_subject) && v.Text("MsgText", r.msg_text) &&
         v.Text("MsgRecipients", r.msg_recipients) && v.Text("MsgFrom", r.msg_from) &&
         v.Text("Owner", c.owner) && v.Int32("ScreenPosX", c.screen_x) &&
         v.Int32("ScreenPosY", c.screen_y) && v.Since(store_format::kVersionExitCodeLists, [&] {
           return v.IdTextMap("predecessor job exit-code lists", r.predecessor_exit_codes);
         });
}

template <typename V, RecordOf<StoredJobQueue> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  return v.IdMap("attached jobs", r.attached_jobs) &&
         v.IdMap("attached alerts", r.attached_alerts) &&
         v.IdMap("attached events", r.attached_events) &&
         v.IdMap("predecessor job queues", r.predecessor_queues) &&
         v.TrusteeList("trustee list", c.trustees) && v.Int32("ID", c.id) &&
         v.Text("Name", c.name) && v.Text("Comment", c.comment) && v.Int32("Flags", c.flags) &&
         v.Text("Owner", c.owner) && v.Int32("ScreenPosX", c.screen_x) &&
         v.Int32("ScreenPosY", c.screen_y);
}

}  // namespace orvex::store_layout
