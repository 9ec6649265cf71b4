// The byte streams that carry the automation protocol to a server: the local Unix socket, or
// the standard input and output of a transport command (by default ssh running orvex-bridge on
// the other machine).
//
// A Transport is used by several threads at once: one at a time reads (reading may pass from
// one thread to another when they synchronise in between), one at a time writes, and one may
// watch for the end of the stream meanwhile. Shutdown may come from any thread at any time; it
// ends a Read, WriteAll or WatchForEnd that is blocked and makes every later one fail. No call
// raises SIGPIPE.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/status.h"

namespace orvex::client {

class Transport {
 public:
  virtual ~Transport() = default;

  // Reads at most `size` bytes into `buffer`, waiting until some arrive; 0 at the end of the
  // stream. Fails after Shutdown.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  // Writes all of `bytes`, waiting while the peer is slow. Fails after Shutdown.
  virtual Status WriteAll(std::string_view bytes) = 0;
  // Ends the stream in both directions (idempotent).
  virtual void Shutdown() = 0;

  // Waits until the peer ends the stream or it breaks, without reading: data that arrives
  // meanwhile neither ends the wait nor wakes the waiting thread, so a thread can notice the end
  // while other threads read. True when the end came or the wait itself failed (Read then tells
  // which, after the data still unread); false after InterruptWatch or Shutdown.
  virtual bool WatchForEnd() = 0;
  // Makes the running WatchForEnd return false, or the next one when none runs.
  virtual void InterruptWatch() = 0;

  // What this stream leads to, for messages: "socket /run/orvex/OrvexSvc.sock",
  // "command 'ssh -T ... orvex-bridge'".
  virtual std::string Description() const = 0;
  // What else is known about a stream that ended: for a transport command its exit status and
  // the last lines it wrote to its standard error; empty when nothing is known. Call after Read
  // reported the end of the stream or an error.
  virtual std::string Diagnostics() = 0;
};

// Connects to the server's Unix stream socket at `path`.
Result<std::unique_ptr<Transport>> ConnectUnixSocket(const std::string& path);

// Takes over a connected stream socket (for example one end of a socketpair).
// Fails only when the descriptor cannot be set up (it is closed then).
Result<std::unique_ptr<Transport>> TransportFromSocket(int fd, std::string description);

// Whom a transport command runs as when it is not this process's account: a server that
// reaches another computer for a client runs the command as that client, so that ssh logs in
// with the client's own keys and rights.
struct CommandIdentity {
  // The account to switch to; nullopt: stay this process's (it is the client's already).
  std::optional<AccountSwitch> account;
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
};

// Runs `command` with /bin/sh -c, in a process group of its own, and speaks over its standard
// input and output; its standard error is collected for Diagnostics. The command ends when the
// transport is destroyed: its standard input is closed, and when it has not exited a moment
// later its whole group (the shell and what it started, such as ssh) gets SIGTERM, then SIGKILL.
// With an `identity` the command runs as that account, with that environment, from "/".
Result<std::unique_ptr<Transport>> StartTransportCommand(
    const std::string& command, const std::optional<CommandIdentity>& identity = std::nullopt);

}  // namespace orvex::client
