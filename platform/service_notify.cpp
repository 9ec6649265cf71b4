/*
 * Sends `state` as one datagram to the Unix socket named by NOTIFY_SOCKET. It returns false when
 * that variable is unset, is neither absolute nor '@'-prefixed, or is too long, and also when the
 * socket cannot be opened or the send fails.
 */
#include "service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvex {

bool NotifyServiceManager(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract socket namespace
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The length covers only the path bytes, with no terminating NUL, so an abstract name is not
  // padded with zeros. For example, "@x" gives offsetof plus 2.
  const socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  // MSG_NOSIGNAL keeps a receiver that has gone away from raising SIGPIPE.
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), addr_len);
  close(fd);
  // A partial send counts as failure.
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace orvex
