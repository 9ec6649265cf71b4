/*
 * Splits operator-written host and port text, prints a resolved address as text, and resolves a
 * host and port through getaddrinfo into NetAddress values. ResolveHost copies each usable entry
 * out of the resolver's list before freeing it, then puts IPv4 entries ahead of IPv6 ones.
 */
#include "net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvex {

HostPort ParseHostPort(std::string_view text, std::string_view default_port) {
  HostPort out{std::string(text), std::string(default_port)};
  // For "[::1]:25" close_bracket is 4 and text[5] is ':', so the port is "25" from index 6 and the
  // host is "::1". Without a ']' the whole text stays host. After the bracket, anything but ':'
  // keeps the default port.
  if (!text.empty() && text.front() == '[') {
    const size_t close_bracket = text.find(']');
    if (close_bracket != std::string_view::npos) {
      if (close_bracket + 1 < text.size() && text[close_bracket + 1] == ':') {
        out.port = std::string(text.substr(close_bracket + 2));
      }
      out.host = std::string(text.substr(1, close_bracket - 1));
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const size_t colon = text.find(':');
    out.port = std::string(text.substr(colon + 1));
    out.host = std::string(text.substr(0, colon));
  }
  return out;
}

std::string NetAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
  inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

Result<std::vector<NetAddress>> ResolveHost(const std::string& host, const std::string& port,
                                            SocketKind kind) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    return Status::Error("cannot resolve " + host + " port " + port + ": " + gai_strerror(rc));
  }
  // Frees the list on every return from here on, the empty-result error included.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
  std::vector<NetAddress> out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Entries of another family, or longer than sockaddr_storage, are skipped, so the memcpy below
    // stays inside address.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    NetAddress address;
    address.family = a->ai_family;
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    out.push_back(address);
  }
  // The partition is stable, so the resolver's order holds within each family.
  std::stable_partition(out.begin(), out.end(),
                        [](const NetAddress& a) { return a.family == AF_INET; });
  if (out.empty()) return Status::Error("cannot resolve " + host + ": no IPv4 or IPv6 address");
  return out;
}

}  // namespace orvex
