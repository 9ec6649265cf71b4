/*
 * Checks the socket helpers against the kernel. A non-blocking listener answers EAGAIN while
 * nobody waits, accepted sockets carry close-on-exec and the requested blocking mode, and peer
 * credentials name this process. Pairs and datagram receivers are checked by passing bytes through
 * them, and a taken or overlong path makes the datagram bind fail.
 */
#include "unix_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "test_support.h"

namespace orvex {
namespace {

using testing::TempDir;

bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool NonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(UnixSocketTest, ListenAcceptAndConnect) {
  TempDir dir;
  const std::string path = dir.File("s.sock");
  Result<UniqueFd> listener = ListenUnixSocket(path, 0600);
  ASSERT_TRUE(listener.ok()) << listener.status().message();

  // No client has connected yet and the listener is non-blocking, so accept returns at once with
  // EAGAIN.
  Result<UniqueFd> none = AcceptConnection(listener->get(), SocketMode::kNonBlocking);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.status().sys_errno(), EAGAIN);

  Result<UniqueFd> client = ConnectUnixSocket(path);
  ASSERT_TRUE(client.ok()) << client.status().message();
  // The first client stays queued for the non-blocking round; the blocking round connects a second
  // client first, so each accept finds exactly one connection waiting.
  for (SocketMode mode : {SocketMode::kNonBlocking, SocketMode::kBlocking}) {
    if (mode == SocketMode::kBlocking) client = ConnectUnixSocket(path);
    Result<UniqueFd> served = AcceptConnection(listener->get(), mode);
    ASSERT_TRUE(served.ok()) << served.status().message();
    EXPECT_TRUE(CloseOnExec(served->get()));
    EXPECT_EQ(NonBlocking(served->get()), mode == SocketMode::kNonBlocking);
    Result<PeerCredentials> peer = GetPeerCredentials(served->get());
    ASSERT_TRUE(peer.ok());
    // Client and server live in one process, so the recorded peer pid is this test's own.
    EXPECT_EQ(peer->pid, ::getpid());
  }
}

TEST(UnixSocketTest, PairsAndDatagramReceiversCarryBytes) {
  Result<std::pair<UniqueFd, UniqueFd>> pair = UnixSocketPair();
  ASSERT_TRUE(pair.ok());
  EXPECT_TRUE(CloseOnExec(pair->first.get()) && CloseOnExec(pair->second.get()));
  ASSERT_EQ(::write(pair->first.get(), "ping", 4), 4);
  char buffer[16];
  ASSERT_EQ(::read(pair->second.get(), buffer, sizeof buffer), 4);

  TempDir dir;
  const std::string path = dir.File("notify");
  Result<UniqueFd> receiver = BindUnixDatagramSocket(path);
  ASSERT_TRUE(receiver.ok()) << receiver.status().message();
  EXPECT_TRUE(CloseOnExec(receiver->get()));
  const UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // Copying at most sizeof sun_path - 1 bytes keeps the NUL that the zeroed address already holds.
  path.copy(to.sun_path, sizeof to.sun_path - 1);
  ASSERT_EQ(::sendto(sender.get(), "READY=1", 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            7);
  ASSERT_EQ(::recv(receiver->get(), buffer, sizeof buffer, 0), 7);
  EXPECT_EQ(std::string(buffer, 7), "READY=1");
  EXPECT_FALSE(BindUnixDatagramSocket(path).ok());                             // the path is taken
  EXPECT_FALSE(BindUnixDatagramSocket(dir.File(std::string(200, 'x'))).ok());  // too long
}

}  // namespace
}  // namespace orvex
