// AutomationServer: serves automation objects to local clients over a Unix stream socket.
//
// DESIGN. Threads:
//   - the owners (ServerLimits::worker_threads I/O threads): each serves its own share of the
//     connections, in an epoll set of its own that only the thread holding the set's lock waits
//     on, taking one event per wait. A new connection goes to the owner with the fewest. The
//     owner reads and decodes frames, answers Hello, Release, Advise and Unadvise itself, writes
//     whatever a direct write could not (socket writable) and closes connections. It never waits
//     for a client. The first call it reads (Hello or Invoke) it keeps and, once it has handled
//     its event, runs itself and answers on the connection: a call then costs one thread
//     wake-up on the server, that of the owner its request wakes, and takes no lock shared by
//     all connections. Calls it reads besides go to the worker pool.
//   - the helper: accepts connections, writes the report summaries, and watches the owners. An
//     owner lends its set while it runs a call (it releases the set's lock); one that runs the
//     same call at two of the helper's looks (at least one a millisecond while calls run) gets
//     its set armed in the helper's epoll set, and the helper serves it one event at a time,
//     handing every call to the pool, until the call returns. So a call that lasts holds up
//     the other requests of its owner's connections, its own connection's included, for a
//     millisecond or two at most.
//     The server-wide state (admission, input budget, reports) has its own lock, taken only on
//     accept, close, large frames and reports, and always after a set's lock.
//   - a bounded worker pool (ServerLimits::worker_threads) that runs object creation and the
//     calls that no owner keeps. Every call runs under the caller's CallContext. Calls of
//     one connection may run concurrently, up to ServerLimits::max_calls_in_flight; at that
//     limit the server stops reading from that connection until one finishes. Replies are
//     written at once by the thread that ran the call, without blocking (server_connection.h
//     has the full-queue policy).
//     A call that waits on another computer does so in a remote operation
//     (remote_operations.h), for which the pool starts a spare thread, up to
//     kMaxRemoteOperations, so that such calls never narrow it for everybody else; one that an
//     owner runs holds that owner meanwhile, and the helper serves its set.
//   - the notification lanes (notification_queue.h) fire events; the sink of a remote client
//     queues an Event frame on its connection and returns.
//
// Protocol (automation/wire/messages.h): the first frame must be a Hello of the supported
// version; its reply carries the computer name. Then CreateInstance, Invoke, Release, Advise
// and Unadvise in any order. Handles are those of the connection (handle_table.h). An unknown
// handle as a call's target or inside its arguments is answered with E_HANDLE and an error
// text naming it; so are Advise and Unadvise. Release of an unknown handle is ignored.
//
// Reports go to the event log from a worker, so that no I/O thread waits for it.
//
// Misbehaving clients: a frame that cannot be decoded, a frame above max_request_bytes, a
// first frame other than Hello, a second Hello, or a message only the server may send closes
// that connection with a Warning in the event log (module OrvexSvc) giving the reason; a Hello
// of another protocol version is answered with a failure and then closed the same way. Other
// connections are not affected. Closing a connection (for any reason, also a client that
// exits or dies mid-call) releases all its handles and sinks; calls still running finish and
// their replies are dropped, calls not yet started are not run.
//
// Limits against one local user exhausting the server for everyone (ServerLimits):
//   - connections: per user and in all, with places kept for administrators
//     (connection_admission.h); a refused connection is closed at once.
//   - input budget: a frame of up to 64 KiB is read freely; a larger one first reserves its whole
//     announced length from a budget shared by all connections (input_budget_bytes). When the
//     budget has no room, that connection is not read until a reservation is given back (its
//     frame handed out, or its connection closed); waiting connections get room first come,
//     first served. One user's connections hold at most input_budget_per_user together, so that
//     a user who announces large frames and never sends them cannot take the whole budget; a
//     connection waiting for its user's share holds up nobody else. A reservation is all or
//     nothing, so a frame that has its room can always be completed, and many connections each
//     holding part of a frame cannot deadlock. A user holding nothing may take one frame beyond
//     its share, and with nothing reserved at all one frame always gets its room, so that
//     budgets smaller than the largest request cannot hold that request up for ever. A frame
//     announcing more than max_request_bytes closes the connection as soon as its length prefix
//     arrives.
//   - unpublished objects per connection (handle_table.h).
//   - reports of misbehaving clients are rate-limited per uid and kind, with a summary of what
//     was left out (report_limiter.h).
//
// Start applies the process mode (service_mode.h) and raises the soft limit of open files to
// the hard limit, so that thousands of clients can be connected.
#pragma once

#include <memory>
#include <string>

#include "automation/server/call_context.h"
#include "automation/server/class_factory.h"
#include "automation/server/server_connection.h"
#include "automation/server/service_mode.h"
#include "automation/server/start_gate.h"
#include "platform/status.h"

namespace orvex {

struct AutomationServerOptions {
  // Empty: DefaultSocketPath() (socket_path.h). Its folder is created (mode 0755) when missing;
  // the socket file gets mode 0666, since every call is checked by the caller's identity. A
  // stale socket file is replaced; a live server on the path makes Start fail.
  std::string socket_path;
  ProcessMode mode = ProcessMode::kProxy;
  // The administrators' group (the service reads it from the registry value AdminGroup).
  std::string admin_group = kDefaultAdminGroup;
  std::shared_ptr<const ClassFactoryTable> factories;  // required
  std::shared_ptr<const ClassResolver> resolver;       // required
  // Null: creations run at once. Otherwise each creation waits for the gate (start_gate.h), and
  // is refused with CO_E_SERVER_STOPPING and the gate's text when it fails.
  std::shared_ptr<StartGate> start_gate;
  ServerLimits limits;
};

class AutomationServer {
 public:
  AutomationServer();
  ~AutomationServer();  // Stop()
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  // Listens and starts the threads. Fails when already started, without factories or
  // resolver, or when the socket cannot be set up.
  Status Start(AutomationServerOptions options);
  // Closes every connection (releasing their handles and sinks), ends the threads (calls
  // already running finish first) and removes the socket file. Idempotent.
  void Stop();

  // The path listened on, once started.
  const std::string& socket_path() const;
  // Connections open now.
  size_t connection_count() const;
  // Bytes of the input budget that connections hold now for large frames being received.
  size_t reserved_input_bytes() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex
