// A server run by an embedding caller in this process: Close leaves no
// listener or UDP socket open once Run has returned, and capture mode's
// conntrack query holds up no other client.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/orig_dst.h"
#include "node/server.h"
#include "support/native_client.h"
#include "support/process.h"
#include "support/sockets.h"

namespace korvane::node {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Config quiet(int port) {
  Config c;
  c.NodeID = "unit";
  c.Bind = "127.0.0.1";
  c.Ports = PortSet{{static_cast<uint16_t>(port)}};
  c.Logger = [](const std::string&) {};
  return c;
}

TEST(ServerClose, NothingListensOnceRunHasReturned) {
  const int port = FreePort();
  auto s = Server::New(quiet(port));
  ASSERT_TRUE(s.has_value());
  Server& srv = **s;
  std::thread runner([&] { EXPECT_TRUE(srv.Run().has_value()); });
  // However the test ends, the server is closed and its thread joined.
  struct closer {
    Server& srv;
    std::thread& runner;
    ~closer() {
      if (!runner.joinable()) return;
      srv.Close();
      runner.join();
    }
  } closeOnExit{srv, runner};
  ASSERT_TRUE(WaitForPort(port));
  // The UDP socket may come up a moment after the listener (longer in a sanitizer build).
  auto u = UdpConnect("127.0.0.1", port, 300ms);
  bool answered = false;
  for (int i = 0; i < 20 && !answered; ++i)
    answered = static_cast<bool>(UdpHandshake(u.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 1}));
  ASSERT_TRUE(answered);
  // A connection still being sniffed does not hold Close up.
  auto pending = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(pending);

  srv.Close();
  runner.join();
  EXPECT_FALSE(TcpConnect("127.0.0.1", port, 1s)) << "the listener still accepts";
  EXPECT_FALSE(UdpHandshake(u.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 1}));

  // Run after Close returns at once and opens nothing.
  auto again = Server::New(quiet(port));
  ASSERT_TRUE(again.has_value());
  (*again)->Close();
  EXPECT_TRUE((*again)->Run().has_value());
  EXPECT_FALSE(TcpConnect("127.0.0.1", port, 1s));
}

// Answers "no entry" at once, except for the client port `slow`, whose answer
// (port 5000) takes a second.
asio::awaitable<std::expected<uint16_t, base::Error>> lookup(sockaddr_storage, sockaddr_storage client,
                                                             uint16_t slow) {
  if (PortOf(client) != slow) co_return std::unexpected(ErrNoConntrackEntry());
  asio::steady_timer wait(co_await asio::this_coro::executor, 1s);
  co_await wait.async_wait(asio::use_awaitable);
  co_return uint16_t{5000};
}

TEST(ServerCapture, ASlowConntrackQueryHoldsUpNoOtherClient) {
  const int port = FreePort();
  Config c = quiet(port);
  c.Mode = "capture";
  c.CapturePort = port;
  c.Reserved = PortSet{{22}};
  auto s = Server::New(c);
  ASSERT_TRUE(s.has_value());
  Server& srv = **s;
  auto slow = UdpConnect("127.0.0.1", port, 3s);
  auto fast = UdpConnect("127.0.0.1", port, 3s);
  const auto slowPort = static_cast<uint16_t>(LocalPort(slow.get()));
  srv.SetOrigPortLookup([slowPort](sockaddr_storage local, sockaddr_storage client) {
    return lookup(local, client, slowPort);
  });
  std::thread runner([&] { EXPECT_TRUE(srv.Run().has_value()); });
  ASSERT_TRUE(WaitForPort(port));

  const auto ping = proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 7}.Marshal();
  ASSERT_EQ(send(slow.get(), ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  const auto t0 = Clock::now();
  const auto fastAck = UdpHandshake(fast.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 8});
  const auto fastTime = Clock::now() - t0;
  ASSERT_TRUE(fastAck);
  EXPECT_EQ(fastAck->ObservedPort, 0);
  EXPECT_LT(fastTime, 500ms) << "answered only after the other client's query";

  const auto slowAck = RecvDatagram(slow.get());
  ASSERT_TRUE(slowAck);
  const auto parsed = proto::ParseAck(*slowAck);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ObservedPort, 5000);
  EXPECT_GE(Clock::now() - t0, 900ms);
  srv.Close();
  runner.join();
}

}  // namespace
}  // namespace korvane::node
