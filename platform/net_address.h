// Network destinations: "host:port" text as operators write it, and the addresses a host name
// resolves to.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace orvex {

struct HostPort {
  std::string host;
  std::string port;  // a number or a service name
};

// Splits "host", "host:port", "[v6address]" or "[v6address]:port"; a bare IPv6 address (several
// colons, no brackets) is all host. `default_port` stands in when no port is written.
HostPort ParseHostPort(std::string_view text, std::string_view default_port);

// One resolved address, ready for connect(2) or sendto(2).
struct NetAddress {
  int family = AF_UNSPEC;  // AF_INET or AF_INET6
  sockaddr_storage address{};
  socklen_t length = 0;

  const sockaddr* sockaddr_ptr() const { return reinterpret_cast<const sockaddr*>(&address); }
  std::string ToString() const;  // "192.0.2.1:25", "[2001:db8::1]:25"
};

enum class SocketKind { kStream, kDatagram };

// The addresses of `host` and `port` (getaddrinfo), IPv4 ones first, then IPv6 ones, each in
// the resolver's order. Fails when nothing resolves.
Result<std::vector<NetAddress>> ResolveHost(const std::string& host, const std::string& port,
                                            SocketKind kind);

}  // namespace orvex
