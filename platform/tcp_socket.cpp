/*
 * Implements TCP client connections and a loopback listener on non-blocking descriptors. Each
 * operation first tries its system call; on EAGAIN it calls WaitReady, which polls until a
 * deadline computed once at the start, so retries after EINTR or partial progress all share one
 * time budget. Client and listening sockets are made only by NewSocket, so they all get
 * close-on-exec, non-blocking mode and TCP_NODELAY. Connect resolves the host and hands what is
 * left of its timeout to ConnectToFirst, which tries each address through ConnectTo and stops at
 * the first success or the first time-out.
 */
#include "tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace orvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes; ETIMEDOUT then.
Status WaitReady(int fd, short events, steady_clock::time_point deadline, const char* what) {
  for (;;) {
    // Rounding up turns 0.3 ms left into a 1 ms poll, where rounding down would give a 0 ms poll
    // that returns at once and spins until the deadline.
    const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    // The deadline is checked before every poll, so a wait that begins already late fails with
    // ETIMEDOUT without polling at all.
    if (left.count() <= 0) return Status::FromErrno(what, ETIMEDOUT);
    pollfd p{fd, events, 0};
    // poll takes an int timeout, so longer waits are clamped; when such a slice expires, the loop
    // simply comes round again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    // Any reported event counts as ready, including POLLERR or POLLHUP; the caller's next system
    // call then reports the actual error.
    if (n > 0) return Status::Ok();
    // A zero result (this slice expired) and EINTR both loop back to recompute the time left.
    if (n < 0 && errno != EINTR) return Status::FromErrno(what, errno);
  }
}

// A stream socket without Nagle's algorithm (accepted connections inherit that from their
// listener): every SendAll is a whole message or the rest of one, and a short last piece sent
// right after a long one must not wait for the peer's delayed acknowledgement.
Result<UniqueFd> NewSocket(int family) {
  // The socket is non-blocking from the start, so connect returns EINPROGRESS instead of blocking
  // past the deadline.
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Status::FromErrno("socket", errno);
  const int on = 1;
  if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return Status::FromErrno("setsockopt TCP_NODELAY", errno);
  }
  return fd;
}

// One connect attempt to `address`, until `deadline`.
Result<UniqueFd> ConnectTo(const NetAddress& address, steady_clock::time_point deadline) {
  // Every failure of this attempt carries the address text, and callers read it from the status
  // message.
  const std::string what = "connect to " + address.ToString();
  Result<UniqueFd> fd = NewSocket(address.family);
  if (!fd.ok()) return fd.status();
  if (::connect(fd->get(), address.sockaddr_ptr(), address.length) == 0) return fd;
  // An interrupted connect carries on in the background, so EINTR is handled like EINPROGRESS:
  // wait for writability rather than calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) return Status::FromErrno(what, errno);
  // Writability only means the attempt has finished; whether it succeeded comes from SO_ERROR (for
  // example ECONNREFUSED).
  if (Status s = WaitReady(fd->get(), POLLOUT, deadline, what.c_str()); !s.ok()) return s;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return Status::FromErrno(what, errno);
  }
  if (error != 0) return Status::FromErrno(what, error);
  return fd;
}

}  // namespace

Result<TcpConnection> TcpConnection::Connect(const std::string& host, const std::string& port,
                                             milliseconds timeout) {
  // Taken before resolution, so the time spent resolving is deducted from the caller's timeout.
  const auto started = steady_clock::now();
  Result<std::vector<NetAddress>> addresses = ResolveHost(host, port, SocketKind::kStream);
  if (!addresses.ok()) return addresses.status();
  // For example, a 5000 ms timeout with 120 ms spent resolving leaves 4880 ms; an overrun is
  // clamped to 0, and then only a connect that succeeds immediately can still work.
  const auto left =
      std::chrono::duration_cast<milliseconds>(timeout - (steady_clock::now() - started));
  return ConnectToFirst(*addresses, std::max(left, milliseconds(0)));
}

Result<TcpConnection> TcpConnection::ConnectToFirst(const std::vector<NetAddress>& addresses,
                                                    milliseconds timeout) {
  // One deadline covers all addresses, so a slow first address eats into the time left for the
  // later ones.
  const auto deadline = steady_clock::now() + timeout;
  // Returned unchanged only when `addresses` is empty.
  Status last = Status::FromErrno("connect: no address", EINVAL);
  for (const NetAddress& address : addresses) {
    Result<UniqueFd> fd = ConnectTo(address, deadline);
    if (fd.ok()) return TcpConnection(std::move(*fd));
    last = fd.status();
    // Other failures, such as a refusal, move on to the next address.
    if (last.sys_errno() == ETIMEDOUT) break;  // no time is left for the others
  }
  return last;
}

bool TcpConnection::PeerStillThere() const {
  if (!fd_.valid()) return false;
  char byte;
  for (;;) {
    // Peeks one byte without blocking: more than zero means data is waiting, 0 means an orderly
    // close, EAGAIN means connected but idle, and any other error (such as a reset) means gone.
    const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

Status TcpConnection::Shutdown() {
  if (!fd_.valid()) return Status::FromErrno("shutdown", ENOTCONN);
  if (::shutdown(fd_.get(), SHUT_RDWR) != 0) return Status::FromErrno("shutdown", errno);
  return Status::Ok();
}

Status TcpConnection::SendAll(std::string_view data, milliseconds timeout) {
  if (!fd_.valid()) return Status::FromErrno("send", ENOTCONN);
  const auto deadline = steady_clock::now() + timeout;
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer produce EPIPE instead of SIGPIPE.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      // A partial send drops the sent prefix and retries at once; only EAGAIN waits, and every
      // wait counts against the one deadline.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("send", errno);
    if (Status s = WaitReady(fd_.get(), POLLOUT, deadline, "send"); !s.ok()) return s;
  }
  return Status::Ok();
}

Result<size_t> TcpConnection::Receive(char* buffer, size_t size, milliseconds timeout) {
  if (!fd_.valid()) return Status::FromErrno("recv", ENOTCONN);
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    // A result of 0 is end of stream and is passed on as a successful 0.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("recv", errno);
    if (Status s = WaitReady(fd_.get(), POLLIN, deadline, "recv"); !s.ok()) return s;
  }
}

Result<TcpListener> TcpListener::ListenOnLoopback() {
  Result<UniqueFd> fd = NewSocket(AF_INET);
  if (!fd.ok()) return fd.status();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a port; getsockname reads the choice back into `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // The || chain stops at the first failing call, so errno belongs to that call; the backlog is
  // 16.
  if (::bind(fd->get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd->get(), 16) != 0 ||
      ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Status::FromErrno("listen on 127.0.0.1", errno);
  }
  // ntohs converts the port from network byte order.
  return TcpListener(std::move(*fd), ntohs(address.sin_port));
}

Result<TcpConnection> TcpListener::Accept(milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // accept4 sets close-on-exec and non-blocking on the new descriptor in the same call.
    UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.valid()) return TcpConnection(std::move(fd));
    // A connection aborted before it was accepted is skipped, and the loop waits for the next one.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("accept", errno);
    if (Status s = WaitReady(fd_.get(), POLLIN, deadline, "accept"); !s.ok()) return s;
  }
}

}  // namespace orvex
