// A client connection to one automation server.
//
// DESIGN. A Connection speaks the wire protocol (automation/wire/messages.h) over a Transport
// and runs three threads of its own, the background reader, the writer and the event thread,
// besides the threads that call it:
//   - reading the stream is a role (client/read_role.h) that one thread at a time holds. A
//     calling thread writes its own request and then, while it waits for its reply, holds the
//     role whenever no other thread does: it takes frames off the stream, hands each Reply to
//     the call that waits for its request id and queues each Event, until its own Reply has
//     come; then the role passes to the next waiting caller. So the kernel wakes a caller
//     directly when its reply arrives. The holder neither writes nor runs user code while it
//     holds the role, so a slow event handler or a blocked write can never stop replies from
//     arriving;
//   - the background reader holds the role only while no caller waits for it and frames may
//     come that no caller reads: events of advised sinks, the greeting's answer, replies to
//     discarded requests and to calls with a time limit (which it hands over to their
//     callers). Otherwise it only watches for the end of the stream, so that the loss of an
//     idle connection is noticed too. It does not watch while callers read, who see the end
//     themselves: a watcher on the stream's wait queue makes every read and write of the stream
//     walk that queue. It watches again once they have been quiet for a moment;
//   - the writer sends, in order, the frames queued by threads that must not block on a write
//     (the greeting, requests of calls with a time limit, releases and unadvises of dying
//     objects);
//   - the event thread runs event callbacks one at a time, in arrival order.
// Calls may come from any number of threads at once; each waits for its own Reply.
//
// Object references: a VT_DISPATCH value that arrives holds a RemoteObject, one per server
// handle and connection (the same handle arriving again gives the same RemoteObject while it
// lives). Its destruction sends Release; objects passed as arguments must belong to the same
// connection.
//
// Failure: when the stream ends, breaks, or the server sends a frame that is malformed or
// against the protocol, the connection is lost for good: every waiting and every later call
// fails with RPC_S_SERVER_UNAVAILABLE and error information telling what happened (for a
// transport command also its exit status and last error output). RPC_E_DISCONNECTED is what
// the server answers for an object it disconnected; it passes through unchanged.
//
// Error information: every call of this library that fails sets the calling thread's current
// error (error_info.h) to the explanation it also returns, and a successful one clears it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error_info.h"
#include "automation/hresult.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "client/transport.h"
#include "platform/status.h"

namespace orvex::client {

class RemoteObject;

// The source named in error information that this library raises itself.
inline constexpr std::string_view kClientErrorSource = "liborvexclient";

// The outcome of one request.
struct CallResult {
  HRESULT hr = S_OK;
  std::optional<ErrorInfo> error;  // the server's (or this library's) explanation of a failure
  Variant result;                  // the retval value; VT_EMPTY when there is none
  std::vector<Variant> outputs;    // out and in/out parameters in declared order
  uint32_t value = 0;              // Advise: the cookie

  // The object in `result`, or null when it holds none.
  std::shared_ptr<RemoteObject> object() const;
};

// One event as a sink receives it.
struct EventCall {
  DISPID dispid = 0;
  // The event's entry in the source interface; null when the type library does not know it.
  const MemberInfo* member = nullptr;
  std::vector<Variant> args;  // in declared order; objects as RemoteObject
};

// Runs on the connection's event thread. It may call the server (also through this
// connection) but delays later events of the connection while it runs.
using EventCallback = std::function<void(const EventCall&)>;

struct ConnectionOptions {
  std::string client_name = "liborvexclient";  // shown by the server in its diagnostics
  // How long Open waits for the server's answer to the greeting.
  std::chrono::milliseconds hello_timeout{30000};
  // How long a call waits for its reply; nullopt: however long the server takes. When it
  // passes, the connection is lost as if the stream had broken (the transport ends with it).
  std::optional<std::chrono::milliseconds> call_timeout;
  // Events waiting for the event thread beyond this number are dropped (and counted), so that
  // a stuck event handler cannot make the connection grow without bound.
  size_t max_queued_events = 65536;
  // The type library that names the server's interfaces (OrvexTypeLibrary() when null); it
  // must outlive the connection.
  const TypeLibrary* type_library = nullptr;
};

class Connection {
 public:
  // Greets the server over `transport` and returns the connection once it answered. Fails with
  // the reason when the stream ends, the server refuses the protocol version or does not
  // answer within options.hello_timeout.
  static Result<std::shared_ptr<Connection>> Open(std::unique_ptr<Transport> transport,
                                                  ConnectionOptions options = {});

  // Close. RemoteObjects hold their connection, so this runs when the last of them and the
  // last outside reference are gone.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The computer name that the server gave in its greeting.
  const std::string& server_name() const { return server_name_; }
  // What the transport leads to ("socket /run/orvex/OrvexSvc.sock").
  std::string description() const;
  // False once the connection is lost.
  bool connected() const;
  // Events dropped because the event queue was full.
  size_t dropped_events() const;
  // The type library of the server's interfaces.
  const TypeLibrary& type_library() const;

  // Ends the connection now: waiting and later calls fail with RPC_S_SERVER_UNAVAILABLE,
  // undelivered events are dropped, and the connection's threads have ended when it returns
  // (called from an event callback, that callback's thread ends once it returns). A program
  // that must know all of them ended (before it exits, say) calls this rather than relying on
  // the last reference. Idempotent.
  void Close();

  // Creates an instance of a class, named by either ProgID or by CLSID, on the server.
  // result.object() is the new object on success.
  CallResult CreateInstance(std::string_view class_name);

 private:
  friend class RemoteObject;
  class Core;

  explicit Connection(std::shared_ptr<Core> core);

  // The requests of RemoteObject.
  CallResult Invoke(const RemoteObject& object, DISPID dispid, uint16_t flags,
                    std::vector<Variant> args);
  CallResult Advise(const RemoteObject& object, EventCallback callback,
                    const InterfaceInfo* source);
  CallResult Unadvise(const RemoteObject& object, uint32_t cookie);
  // Called by ~RemoteObject: drops its sinks on the server and its handle.
  void Forget(const RemoteObject& object);

  const std::shared_ptr<Core> core_;
  std::string server_name_;  // set by Open before the connection is handed out
};

}  // namespace orvex::client
