// The log calls of the console: the replay of the server log or of one object's log, the
// server's current time, and MessageLogged events, as LogRecords. The calls block: the console
// makes them off the GUI thread. On failure the thread's current error information explains it.
#pragma once

#include <QDateTime>
#include <vector>

#include "automation/hresult.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "console/log_filters.h"
#include "console/log_record.h"

namespace orvex::console {

// The server log's records that the message manager replays for `filters` (its kinds and date
// limits; the other filters are the caller's), oldest first.
HrOr<std::vector<LogRecord>> ReplayServerLog(client::RemoteObject& message_mgr,
                                             const LogFilters& filters);

// The records of one object's own log within the date limits of `filters`, oldest first.
HrOr<std::vector<LogRecord>> ReplayObjectLog(client::RemoteObject& object,
                                             const LogFilters& filters);

// The server's current time.
HrOr<QDateTime> ServerTime(const client::OrvexSvcMgr& mgr);

// The record a MessageLogged event carries: the message manager's (name, kind, flags, log
// time, run time, text) or an object's (flags, log time, run time, text). nullopt for an
// event of another shape.
std::optional<LogRecord> RecordOfEvent(const client::EventCall& event);

}  // namespace orvex::console
