/*
 * Wraps AF_UNIX socket calls in helpers that return owned descriptors or an errno-bearing status.
 * Each path-based call first turns the path into a sockaddr_un through AddressOf. The listener
 * removes a stale socket file before binding, found by probing it with a connect. If chmod or
 * listen fails after the bind, it unlinks the file again. Every socket is opened close-on-exec,
 * and on an early return the UniqueFd in the Result closes it.
 */
#include "unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvex {
namespace {

Result<sockaddr_un> AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating NUL, which the zeroed address already holds: with
  // a 108-byte sun_path, 107 bytes is the longest path accepted. An empty path is rejected too,
  // also as ENAMETOOLONG.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Status::FromErrno("socket path " + path, ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

Result<UniqueFd> NewSocket(int flags, int type = SOCK_STREAM) {
  // `flags` adds SOCK_NONBLOCK for the listener; the probe and clients pass 0 and stay blocking.
  UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC | flags, 0));
  if (!fd.valid()) return Status::FromErrno("socket", errno);
  return fd;
}

// Connects `fd` to `address`, retrying when a signal interrupts the call.
int ConnectTo(int fd, const sockaddr_un& address) {
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Removes a socket file nobody listens on. OK when `path` is free afterwards.
Status RemoveStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::FromErrno("cannot examine " + path, errno);
  }
  if (!S_ISSOCK(st.st_mode)) {
    return Status::Error(path + " exists and is not a socket", EEXIST);
  }
  auto probe = NewSocket(0);
  if (!probe.ok()) return probe.status();
  if (ConnectTo(probe->get(), address) == 0) {
    return Status::Error("another server is listening on " + path, EADDRINUSE);
  }
  // Only ECONNREFUSED, a socket file with no listener, counts as stale; any other connect error
  // leaves the file alone.
  if (errno != ECONNREFUSED) return Status::FromErrno("cannot probe " + path, errno);
  // ENOENT means the file vanished after the probe, which still leaves the path free.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Status::FromErrno("cannot remove the stale socket " + path, errno);
  }
  return Status::Ok();
}

}  // namespace

Result<UniqueFd> ListenUnixSocket(const std::string& path, mode_t mode) {
  auto address = AddressOf(path);
  if (!address.ok()) return address.status();
  // This must precede bind, which fails while any file exists at the path.
  if (Status stale = RemoveStaleSocket(path, *address); !stale.ok()) return stale;
  auto fd = NewSocket(SOCK_NONBLOCK);
  if (!fd.ok()) return fd.status();
  if (bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return Status::FromErrno("cannot bind " + path, errno);
  }
  // bind has just created the socket file, so chmod can only follow it. On failure errno is saved
  // before unlink can overwrite it, and the file is removed so a later call does not find it left
  // behind.
  if (chmod(path.c_str(), mode) != 0) {
    const int err = errno;
    unlink(path.c_str());
    return Status::FromErrno("cannot set the mode of " + path, err);
  }
  if (listen(fd->get(), SOMAXCONN) != 0) {
    const int err = errno;
    unlink(path.c_str());
    return Status::FromErrno("cannot listen on " + path, err);
  }
  return std::move(*fd);
}

Result<UniqueFd> AcceptConnection(int listen_fd, SocketMode mode) {
  const int flags = SOCK_CLOEXEC | (mode == SocketMode::kNonBlocking ? SOCK_NONBLOCK : 0);
  UniqueFd fd(accept4(listen_fd, nullptr, nullptr, flags));
  if (!fd.valid()) return Status::FromErrno("accept", errno);
  return fd;
}

Result<UniqueFd> ConnectUnixSocket(const std::string& path) {
  auto address = AddressOf(path);
  if (!address.ok()) return address.status();
  auto fd = NewSocket(0);
  if (!fd.ok()) return fd.status();
  if (ConnectTo(fd->get(), *address) != 0)
    return Status::FromErrno("cannot connect to " + path, errno);
  return std::move(*fd);
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error rather than SIGPIPE. A return of 0
    // also counts as failure, so the loop cannot spin without progress.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<std::pair<UniqueFd, UniqueFd>> UnixSocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Status::FromErrno("socketpair", errno);
  }
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<UniqueFd> BindUnixDatagramSocket(const std::string& path) {
  auto address = AddressOf(path);
  if (!address.ok()) return address.status();
  auto fd = NewSocket(0, SOCK_DGRAM);
  if (!fd.ok()) return fd.status();
  // No stale-file removal happens here, so any existing file at the path makes bind fail.
  if (bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return Status::FromErrno("cannot bind to " + path, errno);
  }
  return std::move(*fd);
}

Result<PeerCredentials> GetPeerCredentials(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    return Status::FromErrno("SO_PEERCRED", errno);
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

}  // namespace orvex
