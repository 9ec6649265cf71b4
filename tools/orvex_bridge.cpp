// orvex-bridge: joins its standard input and output to the local Orvex server socket.
//
// A client on another machine runs it through ssh (the default transport command is
// "ssh -T -o BatchMode=yes HOST orvex-bridge"), so that the protocol travels over the ssh
// channel and the server sees the ssh user as the caller. The bytes are copied unchanged in
// both directions; the bridge exits as soon as either side ends. The socket is the one of
// DefaultSocketPath (automation/server/socket_path.h; ORVEX_SOCKET overrides it).
//
// Exit status: 0 when a side ended, 1 when the server cannot be reached (the reason goes to
// standard error, which ssh hands back to the client).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "automation/server/socket_path.h"
#include "client/transport.h"

namespace {

constexpr size_t kChunk = 64 * 1024;

// Writes all of `data` to a descriptor; false when it is closed or fails.
bool WriteFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr,
                 "usage: orvex-bridge\n"
                 "Joins standard input and output to the local Orvex server socket (%s).\n",
                 orvex::DefaultSocketPath().c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a closed standard output ends the bridge through EPIPE
  const std::string path = orvex::DefaultSocketPath();
  auto socket = orvex::client::ConnectUnixSocket(path);
  if (!socket.ok()) {
    std::fprintf(stderr, "orvex-bridge: cannot reach the Orvex server: %s\n",
                 socket.status().message().c_str());
    return 1;
  }
  orvex::client::Transport& server = **socket;

  // Client to server on a thread of its own; whichever direction ends first ends the process
  // (_exit: the other thread is still blocked in its read).
  std::thread upstream([&server] {
    std::string buffer(kChunk, '\0');
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(0);
      if (!server.WriteAll(std::string_view(buffer.data(), static_cast<size_t>(n))).ok()) {
        ::_exit(0);
      }
    }
  });
  upstream.detach();

  std::string buffer(kChunk, '\0');
  for (;;) {
    const auto n = server.Read(buffer.data(), buffer.size());
    if (!n.ok() || *n == 0) ::_exit(0);
    if (!WriteFd(STDOUT_FILENO, buffer.data(), *n)) ::_exit(0);
  }
}
