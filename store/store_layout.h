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
  auto& o = r.resource;
  return v.TrusteeList("trustee list", c.trustees) && v.Int32("ID", c.id) &&
         v.Int16("Type", o.type) && v.Text("Name", c.name) && v.Text("Comment", c.comment) &&
         v.Int32("CurrentQty", o.current_qty) && v.Int32("MaxQty", o.max_qty) &&
         v.Text("ObjectName", o.object_name) && v.Text("ObjInstName", o.obj_inst_name) &&
         v.Text("CounterName", o.counter_name) && v.Int32("Condition", o.condition) &&
         v.Int32("ConditionValue", o.condition_value) && v.Int32("Flags", c.flags) &&
         v.Text("Owner", c.owner) && v.Int32("ScreenPosX", c.screen_x) &&
         v.Int32("ScreenPosY", c.screen_y);
}

template <typename V, RecordOf<StoredEvent> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  auto& o = r.schedule;
  return v.TrusteeList("trustee list", c.trustees) && v.Int32("ID", c.id) &&
         v.Text("Name", c.name) && v.Text("Comment", c.comment) && v.Int16("Type", o.type) &&
         v.Text("PresenceFileName", o.presence_file_name) &&
         v.Int32("FileUnmodDuration", o.file_unmod_duration) &&
         v.Int32("MinuteActiveDuration", o.minute_active_duration) &&
         v.Int32("MinutePulseInterval", o.minute_pulse_interval) &&
         v.DateTime("StartTime", o.start_time) && v.DateTime("BeginDate", o.begin_date) &&
         v.DateTime("EndDate", o.end_date) && v.Int32("Flags", c.flags) &&
         v.Int16("DaysInterval", o.days_interval) && v.Int16("WeeksInterval", o.weeks_interval) &&
         v.Int16("DaysOfTheWeek", o.days_of_the_week) && v.Int32("Days", o.days) &&
         v.Int16("Months", o.months) && v.Text("Owner", c.owner);
}

template <typename V, RecordOf<StoredJob> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  auto& o = r.job;
  return v.IdMap("attached events", r.attached_events) &&
         v.IdMap("attached resources", r.attached_resources) &&
         v.IdMap("predecessor jobs", r.predecessor_jobs) &&
         v.ExitCodes("exit codes", r.exit_codes) && v.TrusteeList("trustee list", c.trustees) &&
         v.Int32("ID", c.id) && v.Text("Name", c.name) &&
         v.Text("WorkingDirectory", o.working_directory) &&
         v.Text("ApplicationName", o.application_name) &&
         v.Text("ApplicationParameters", o.application_parameters) &&
         v.Text("creator", o.creator) && v.Text("Account", o.account) &&
         v.Password("Password", o.password) && v.Text("Comment", c.comment) &&
         v.Text("KeyStrokes", o.key_strokes) && v.Text("EnvironmentBlock", o.environment_block) &&
         v.Int16("InitialWindowState", o.initial_window_state) && v.Int32("Priority", o.priority) &&
         v.Int32("MaxRuntime", o.max_runtime) && v.Int16("RetryCount", o.retry_count) &&
         v.Int32("RetryInterval", o.retry_interval) && v.Int32("Flags", c.flags) &&
         v.Text("Script", o.script) && v.Int16("ScriptEngine", o.script_engine) &&
         v.Int16("ScriptCondition", o.script_condition) && v.Text("Owner", c.owner) &&
         v.Int32("ScreenPosX", c.screen_x) && v.Int32("ScreenPosY", c.screen_y) &&
         v.Since(store_format::kVersionExitCodeLists, [&] {
           return v.IdTextMap("predecessor job exit-code lists", r.predecessor_exit_codes);
         });
}

template <typename V, RecordOf<StoredAlert> R>
bool RecordLayout(V& v, R& r) {
  auto& c = r.common;
  auto& o = r.alert;
  return v.IdMap("event links", r.event_links) && v.IdMap("predecessor jobs", r.predecessor_jobs) &&
         v.TrusteeList("trustee list", c.trustees) && v.Int32("ID", c.id) &&
         v.Text("Name", c.name) && v.Text("Comment", c.comment) && v.Int16("Type", o.type) &&
         v.Int32("Flags", c.flags) && v.Int32("JobPropFlags", o.job_prop_flags) &&
         v.Text("MsgSubject", o.msg_subject) && v.Text("MsgText", o.msg_text) &&
         v.Text("MsgRecipients", o.msg_recipients) && v.Text("MsgFrom", o.msg_from) &&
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
