// TCP client connections (for dialogues such as mail delivery) and a loopback listener for
// tests.
//
// Every operation has its own time-out: a connect, a send of one buffer, a receive. A time-out
// is a failure with errno ETIMEDOUT. Descriptors are close-on-exec and non-blocking (waits are
// poll(2)); sending never raises SIGPIPE. Nagle's algorithm is off: a short send goes out at
// once. A connection is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_address.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace orvex {

class TcpConnection {
 public:
  TcpConnection() = default;  // not connected
  explicit TcpConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  // Resolves `host` (IPv4 addresses first, then IPv6) and connects to the first address that
  // answers; `timeout` bounds the whole attempt. The failure names the last address tried.
  static Result<TcpConnection> Connect(const std::string& host, const std::string& port,
                                       std::chrono::milliseconds timeout);
  // Connects to the first of `addresses` that answers, in their order, so that a caller that
  // resolved them itself can tell "no address" from "no connection"; `timeout` bounds the whole
  // attempt. The failure names the last address tried (EINVAL when `addresses` is empty).
  static Result<TcpConnection> ConnectToFirst(const std::vector<NetAddress>& addresses,
                                              std::chrono::milliseconds timeout);

  bool connected() const { return fd_.valid(); }
  // Whether the connection still stands, without waiting and without consuming anything: false
  // when not connected, when the peer has closed its side (end of stream is next) or when the
  // connection has failed (reset, not connected). Bytes waiting to be read count as standing.
  bool PeerStillThere() const;
  // Sends all of `data` within `timeout`.
  Status SendAll(std::string_view data, std::chrono::milliseconds timeout);
  // Receives at most `size` bytes, waiting up to `timeout` for some; 0 when the peer has closed
  // its side.
  Result<size_t> Receive(char* buffer, size_t size, std::chrono::milliseconds timeout);
  // Shuts down both directions (shutdown(2)); the descriptor stays open until Close.
  Status Shutdown();
  // Ends the connection; the error of close(2) when it fails. Not connected afterwards either
  // way.
  Status Close() { return fd_.Close(); }

 private:
  UniqueFd fd_;
};

// A listening socket on 127.0.0.1 with a port the kernel picks, for tests of clients.
class TcpListener {
 public:
  static Result<TcpListener> ListenOnLoopback();
  uint16_t port() const { return port_; }
  // Waits up to `timeout` for the next connection.
  Result<TcpConnection> Accept(std::chrono::milliseconds timeout);

 private:
  TcpListener(UniqueFd fd, uint16_t port) : fd_(std::move(fd)), port_(port) {}
  UniqueFd fd_;
  uint16_t port_ = 0;
};

}  // namespace orvex
