#include "client/transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>

#include "platform/unique_fd.h"

namespace orvex::client {
namespace {

// Opens a transport whose peer stays silent and keeps the stream open for the test's length.
struct SilentPeer {
  const char* name;
  std::function<Result<std::unique_ptr<Transport>>(UniqueFd& peer)> open;
};

const SilentPeer kSilentPeers[] = {
    {"socket",
     [](UniqueFd& peer) -> Result<std::unique_ptr<Transport>> {
       int fds[2];
       if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
         return Status::FromErrno("socketpair", errno);
       }
       peer = UniqueFd(fds[1]);
       return TransportFromSocket(fds[0], "socketpair");
     }},
    // cat writes nothing until its input, which the test never sends, arrives.
    {"command", [](UniqueFd&) { return StartTransportCommand("cat"); }},
};

// Shutdown from another thread ends a Read that waits for data that never comes, whether it
// came before or during the wait, and so does it a watch for the end; every later Read fails.
TEST(TransportTest, ShutdownEndsAWaitingReadAndWatch) {
  for (const SilentPeer& peer_kind : kSilentPeers) {
    SCOPED_TRACE(peer_kind.name);
    UniqueFd peer;
    Result<std::unique_ptr<Transport>> transport = peer_kind.open(peer);
    ASSERT_TRUE(transport.ok()) << transport.status().message();
    Transport& stream = **transport;

    auto read = std::async(std::launch::async, [&] {
      char buffer[64];
      return stream.Read(buffer, sizeof buffer);
    });
    auto watch = std::async(std::launch::async, [&] { return stream.WatchForEnd(); });
    stream.Shutdown();
    const Result<size_t> first = read.get();
    EXPECT_FALSE(first.ok()) << "read " << (first.ok() ? *first : 0) << " bytes";
    EXPECT_FALSE(watch.get());  // not the end of the stream: the transport was shut down

    char buffer[64];
    EXPECT_FALSE(stream.Read(buffer, sizeof buffer).ok());
    EXPECT_FALSE(stream.WriteAll("x").ok());
  }
}

}  // namespace
}  // namespace orvex::client
