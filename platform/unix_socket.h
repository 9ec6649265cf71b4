// Local sockets: listening on a path, connecting to it, the peer's credentials, socket pairs
// and datagram receivers.
//
// Every descriptor made here is close-on-exec. Listening sockets are non-blocking (for an
// accept loop driven by epoll); connected client sockets are blocking.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "status.h"
#include "unique_fd.h"

namespace orvex {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Binds a stream socket to `path`, gives the socket file `mode` and listens. A socket file left
// at `path` by a server that is gone (connecting to it is refused) is removed first; when a live
// server answers on it, or `path` is something other than a socket, nothing is touched and the
// call fails (EADDRINUSE, EEXIST).
Result<UniqueFd> ListenUnixSocket(const std::string& path, mode_t mode);

enum class SocketMode { kBlocking, kNonBlocking };

// Accepts the next connection waiting on the listening socket `listen_fd`; the new socket is
// close-on-exec and in `mode`. On a non-blocking listener with nobody waiting: EAGAIN.
Result<UniqueFd> AcceptConnection(int listen_fd, SocketMode mode);

// Connects to the socket at `path`.
Result<UniqueFd> ConnectUnixSocket(const std::string& path);

// Sends all of `bytes` on a blocking stream socket, going on after interruptions and without
// SIGPIPE. False when the peer has gone or the socket failed.
bool SendAll(int fd, std::string_view bytes);

// Two connected stream sockets (blocking), e.g. for an in-process peer.
Result<std::pair<UniqueFd, UniqueFd>> UnixSocketPair();

// A datagram socket bound to `path` (blocking), to receive messages sent there; fails when
// `path` exists.
Result<UniqueFd> BindUnixDatagramSocket(const std::string& path);

// The process at the other end of a connected socket, as the kernel recorded it at connect time.
Result<PeerCredentials> GetPeerCredentials(int fd);

}  // namespace orvex
