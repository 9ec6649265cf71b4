#include "client/transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <utility>

#include "platform/unique_fd.h"
#include "platform/unix_socket.h"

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
       Result<std::pair<UniqueFd, UniqueFd>> pair = UnixSocketPair();
       if (!pair.ok()) return pair.status();
       peer = std::move(pair->second);
       return TransportFromSocket(pair->first.release(), "socketpair");
     }},
    // cat writes nothing until its input, which the test never sends, arrives.
    {"command", [](UniqueFd&) { return StartTransportCommand("cat"); }},
};

// Shutdown from another thread ends a Read that waits for data that never comes, whether it
// comes before or during the wait, and likewise a watch for the end; every later Read and
// WriteAll fails.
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
