/*
 * Tests host:port parsing and name resolution, and drives real TCP connections over 127.0.0.1.
 * Each connection test opens a loopback listener on a kernel-chosen port, connects a client to it
 * and accepts the server side. The tests then check bulk transfer, time-outs, peeking, end of
 * stream, shutdown and connect failures, reading the errno that Status carries.
 */
#include "tcp_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// When the text has no port, the default "25" is used; an IPv6 host needs brackets to carry a
// port, and a bare IPv6 text is taken whole as the host.
TEST(NetAddressTest, HostAndPortAreSplitAsOperatorsWriteThem) {
  const struct {
    const char* text;
    const char* host;
    const char* port;
  } cases[] = {
      {"mail.example.com", "mail.example.com", "25"},
      {"mail.example.com:2525", "mail.example.com", "2525"},
      {"127.0.0.1:smtp", "127.0.0.1", "smtp"},
      {"[::1]:587", "::1", "587"},
      {"[::1]", "::1", "25"},
      {"2001:db8::1", "2001:db8::1", "25"},
  };
  for (const auto& c : cases) {
    const HostPort parsed = ParseHostPort(c.text, "25");
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
  }
}

TEST(NetAddressTest, ResolutionPutsIpv4First) {
  Result<std::vector<NetAddress>> v4 = ResolveHost("127.0.0.1", "25", SocketKind::kStream);
  ASSERT_TRUE(v4.ok()) << v4.status().message();
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ((*v4)[0].ToString(), "127.0.0.1:25");

  // The service name "smtp" is looked up and comes back as port 25.
  Result<std::vector<NetAddress>> v6 = ResolveHost("::1", "smtp", SocketKind::kStream);
  ASSERT_TRUE(v6.ok()) << v6.status().message();
  EXPECT_EQ((*v6)[0].ToString(), "[::1]:25");

  // "localhost" may name both families; IPv4 comes first whenever it is there.
  Result<std::vector<NetAddress>> both = ResolveHost("localhost", "25", SocketKind::kStream);
  ASSERT_TRUE(both.ok()) << both.status().message();
  bool seen_v6 = false;
  for (const NetAddress& a : *both) {
    // Once an IPv6 address has been seen, any later IPv4 address fails, which checks the order
    // without knowing how many of each family there are.
    if (a.family == AF_INET6) seen_v6 = true;
    EXPECT_FALSE(seen_v6 && a.family == AF_INET) << "IPv4 after IPv6";
  }

  // An unknown service name fails resolution even when the host is a literal address.
  EXPECT_FALSE(ResolveHost("127.0.0.1", "no-such-service", SocketKind::kStream).ok());
}

TEST(TcpSocketTest, AConversationOverLoopback) {
  Result<TcpListener> listener = TcpListener::ListenOnLoopback();
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  // A port of 0 would mean the kernel's choice was never read back.
  ASSERT_NE(listener->port(), 0);
  Result<TcpConnection> client =
      TcpConnection::Connect("127.0.0.1", std::to_string(listener->port()), 5s);
  ASSERT_TRUE(client.ok()) << client.status().message();
  Result<TcpConnection> server = listener->Accept(5s);
  ASSERT_TRUE(server.ok()) << server.status().message();

  // Larger than the socket buffers: SendAll waits while the peer reads.
  const std::string big(4 << 20, 'x');
  // 4 << 20 is 4194304 bytes, more than the socket buffers can hold, so SendAll must wait for the
  // reader; sending on its own thread lets this thread read at the same time.
  std::thread sender([&] { EXPECT_TRUE(client->SendAll(big, 10s).ok()); });
  std::string got;
  char buffer[65536];
  while (got.size() < big.size()) {
    Result<size_t> n = server->Receive(buffer, sizeof buffer, 10s);
    // A 0 here would be an early end of stream, and without this check the loop would never
    // finish.
    ASSERT_TRUE(n.ok() && *n > 0);
    got.append(buffer, *n);
  }
  sender.join();
  EXPECT_EQ(got, big);

  ASSERT_TRUE(server->SendAll("220 ready\r\n", 1s).ok());
  Result<size_t> n = client->Receive(buffer, sizeof buffer, 5s);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "220 ready\r\n");

  // A silent peer: the receive times out.
  Result<size_t> silent = client->Receive(buffer, sizeof buffer, 20ms);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.status().sys_errno(), ETIMEDOUT);

  // Unread bytes do not make a connection look gone; a peek leaves them to be received.
  EXPECT_TRUE(client->PeerStillThere());
  ASSERT_TRUE(server->SendAll("xy", 1s).ok());
  // Reads only 1 of the 2 bytes, leaving "y" in the buffer for the peek below.
  n = client->Receive(buffer, 1, 5s);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "x");
  EXPECT_TRUE(client->PeerStillThere());  // "y" came in the same segment and waits
  n = client->Receive(buffer, sizeof buffer, 5s);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "y");

  // The peer closes: the connection no longer looks there, the end of stream comes next, then
  // sending fails without SIGPIPE.
  EXPECT_TRUE(server->Close().ok());
  EXPECT_FALSE(server->connected());
  // The peer's close reaches the client asynchronously, so this polls until PeerStillThere turns
  // false.
  EXPECT_TRUE(orvex::testing::WaitFor([&] { return !client->PeerStillThere(); }));
  n = client->Receive(buffer, sizeof buffer, 5s);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  Status sent;
  // The first sends after the peer's close can still be accepted locally; a later one fails once
  // the peer's reset arrives, and the process survives because no SIGPIPE is raised.
  for (int i = 0; i < 100 && sent.ok(); ++i) sent = client->SendAll("QUIT\r\n", 1s);
  EXPECT_FALSE(sent.ok());
  EXPECT_TRUE(client->Close().ok());
  // After Close the descriptor is gone, so both calls take their not-connected branches.
  EXPECT_FALSE(client->PeerStillThere());
  EXPECT_FALSE(client->Shutdown().ok());
}

TEST(TcpSocketTest, ShutdownEndsTheStreamForThePeer) {
  Result<TcpListener> listener = TcpListener::ListenOnLoopback();
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  Result<std::vector<NetAddress>> addresses =
      ResolveHost("127.0.0.1", std::to_string(listener->port()), SocketKind::kStream);
  ASSERT_TRUE(addresses.ok());
  // Uses already-resolved addresses, exercising ConnectToFirst without going through Connect.
  Result<TcpConnection> client = TcpConnection::ConnectToFirst(*addresses, 5s);
  ASSERT_TRUE(client.ok()) << client.status().message();
  Result<TcpConnection> server = listener->Accept(5s);
  ASSERT_TRUE(server.ok()) << server.status().message();
  ASSERT_TRUE(client->SendAll("QUIT\r\n", 1s).ok());
  // Shutting down after sending makes the server read "QUIT\r\n" and then end of stream.
  EXPECT_TRUE(client->Shutdown().ok());
  std::string got;
  char buffer[64];
  for (;;) {
    Result<size_t> n = server->Receive(buffer, sizeof buffer, 5s);
    ASSERT_TRUE(n.ok());
    // 0 is the end of stream caused by the client's Shutdown.
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, "QUIT\r\n");
  EXPECT_TRUE(client->Close().ok());
}

TEST(TcpSocketTest, ConnectFailuresAreReported) {
  // A port that was just free: nothing listens, the connection is refused.
  uint16_t closed_port;
  {
    // The listener is closed at the end of this scope, leaving a port on which nothing listens.
    Result<TcpListener> listener = TcpListener::ListenOnLoopback();
    ASSERT_TRUE(listener.ok());
    closed_port = listener->port();
  }
  Result<TcpConnection> refused =
      TcpConnection::Connect("127.0.0.1", std::to_string(closed_port), 5s);
  ASSERT_FALSE(refused.ok());
  // The message names the address tried, including the port.
  EXPECT_EQ(refused.status().sys_errno(), ECONNREFUSED);
  EXPECT_NE(refused.status().message().find("127.0.0.1:" + std::to_string(closed_port)),
            std::string::npos)
      << refused.status().message();

  // Fails during resolution, before any socket is made.
  EXPECT_FALSE(TcpConnection::Connect("127.0.0.1", "no-such-service", 1s).ok());
  // With an empty address list no attempt is made and the failure is EINVAL.
  Result<TcpConnection> no_address = TcpConnection::ConnectToFirst({}, 1s);
  ASSERT_FALSE(no_address.ok());
  EXPECT_EQ(no_address.status().sys_errno(), EINVAL);

  // Nobody accepts within the time-out.
  Result<TcpListener> listener = TcpListener::ListenOnLoopback();
  ASSERT_TRUE(listener.ok());
  // No client connects, so Accept returns ETIMEDOUT after about 10 ms.
  Result<TcpConnection> none = listener->Accept(10ms);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.status().sys_errno(), ETIMEDOUT);
}

}  // namespace
}  // namespace orvex
