// A standard iperf3 client on a node port reaches a real iperf3 server behind it.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "node_fixture.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(NodePassthrough, Iperf3ClientReachesTheLocalIperf3Server) {
  const auto ports = FreePorts(2);
  const int iperfPort = ports[0], nodePort = ports[1];
  Process server({"iperf3", "-s", "-B", "127.0.0.1", "-p", std::to_string(iperfPort)});
  ASSERT_TRUE(WaitForPort(iperfPort)) << server.Stderr();
  auto node = StartNode({nodePort}, {"--iperf3", "127.0.0.1:" + std::to_string(iperfPort)});

  Process client({"iperf3", "-c", "127.0.0.1", "-p", std::to_string(nodePort), "-t", "2", "-J"});
  ASSERT_EQ(client.Wait(30s), 0) << client.Stdout() << client.Stderr();
  const auto report = nlohmann::json::parse(client.Stdout(), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  const auto sent = report["end"]["sum_sent"]["bytes"].get<uint64_t>();
  const auto received = report["end"]["sum_received"]["bytes"].get<uint64_t>();
  EXPECT_GT(received, 1u << 20);

  // One line for the control connection, one for the data stream; the data
  // stream's up bytes are iperf3's 37-byte cookie (read by the sniffer) plus
  // the data, at least what the server counted and at most what the client wrote.
  const std::regex line(R"(iperf3 passthrough from 127\.0\.0\.1:\d+: (\d+) up / (\d+) down bytes)");
  std::string log;
  std::vector<uint64_t> ups;
  for (const auto end = std::chrono::steady_clock::now() + 5s;
       ups.size() < 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    log = node->Stderr();
    ups.clear();
    for (std::sregex_iterator it(log.begin(), log.end(), line), last; it != last; ++it) {
      ups.push_back(std::stoull((*it)[1]));
    }
  }
  ASSERT_GE(ups.size(), 2u) << log;
  const uint64_t data = *std::max_element(ups.begin(), ups.end());
  EXPECT_GE(data, received + 37) << log;
  EXPECT_LE(data, sent + 37) << log;
}

TEST(NodePassthrough, UnknownProtocolWithoutIperf3IsClosedAndDialFailuresLogged) {
  const auto ports = FreePorts(2);
  auto off = StartNode({ports[0]});
  auto fd = TcpConnect("127.0.0.1", ports[0]);
  const std::string req = "DELETE / HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(SendAll(fd.get(), {reinterpret_cast<const uint8_t*>(req.data()), req.size()}));
  EXPECT_EQ(RecvAll(fd.get()), 0);

  // Nothing listens on the iperf3 address: the dial failure is logged.
  const int nowhere = FreePort();
  auto on = StartNode({ports[1]}, {"--iperf3", "127.0.0.1:" + std::to_string(nowhere)});
  auto fd2 = TcpConnect("127.0.0.1", ports[1]);
  ASSERT_TRUE(SendAll(fd2.get(), {reinterpret_cast<const uint8_t*>(req.data()), req.size()}));
  EXPECT_EQ(RecvAll(fd2.get()), 0);
  EXPECT_TRUE(on->WaitForLog("iperf3 passthrough: dial 127.0.0.1:" + std::to_string(nowhere) + ": ", 3s))
      << on->Stderr();
}

// Connections that passed the sniff with a few bytes no protocol claims, to a
// node whose iperf3 never answers.
std::vector<Fd> openForeign(int port, int n) {
  const std::string junk = "junk1234";
  std::vector<Fd> fds;
  for (int i = 0; i < n; ++i) {
    Fd fd = TcpConnect("127.0.0.1", port);
    EXPECT_TRUE(fd) << "connection " << i;
    if (!fd) break;
    SendAll(fd.get(), {reinterpret_cast<const uint8_t*>(junk.data()), junk.size()});
    fds.push_back(std::move(fd));
  }
  return fds;
}

int countClosed(const std::vector<Fd>& fds) {
  int closed = 0;
  for (const auto& fd : fds) closed += PeerClosed(fd.get(), 0ms) ? 1 : 0;
  return closed;
}

TEST(NodePassthrough, QuietConnectionsHoldNoBuffersAndTheirNumberIsCapped) {
  constexpr int kLimit = 256, kOpened = 300;
  const Fd silent = TcpListen();
  ASSERT_TRUE(silent);
  const int port = FreePort();
  auto node = StartNode({port}, {"--iperf3", "127.0.0.1:" + std::to_string(LocalPort(silent.get()))});
  const long before = RssKiB(node->Pid());

  auto fds = openForeign(port, kOpened);
  const std::string refusal =
      "iperf3 passthrough: limit of " + std::to_string(kLimit) + " connections reached";
  ASSERT_TRUE(node->WaitForLog(refusal)) << node->Stderr();
  // The refused ones are closed after the sniff; the admitted ones wait on iperf3.
  for (const auto end = Clock::now() + 5s; countClosed(fds) < kOpened - kLimit && Clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countClosed(fds), kOpened - kLimit);
  const long during = RssKiB(node->Pid());
  std::printf("RSS %ld KiB idle, %ld KiB with %d quiet pass-through connections\n", before, during, kLimit);
  EXPECT_LT(during - before, 16 * 1024) << "KiB for " << kLimit << " connections that sent 8 bytes each";
  // One line for the burst of refusals, not one per connection.
  EXPECT_EQ(CountLog(*node, refusal), 1) << node->Stderr();
}

TEST(NodePassthrough, AConnectionSilentBothWaysIsClosedAfterTheIdleBound) {
  const Fd silent = TcpListen();
  ASSERT_TRUE(silent);
  const int port = FreePort();
  auto node = StartNode(
      {port}, {"--iperf3", "127.0.0.1:" + std::to_string(LocalPort(silent.get())), "--iperf3-idle", "1s"});
  auto quiet = openForeign(port, 1);
  auto talking = openForeign(port, 1);
  ASSERT_EQ(quiet.size() + talking.size(), 2u);
  // Bytes in one direction keep a connection alive (iperf3 -R data streams).
  const uint8_t byte = 'x';
  const auto start = Clock::now();
  while (Clock::now() - start < 2500ms) {
    ASSERT_TRUE(SendAll(talking[0].get(), {&byte, 1}));
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(PeerClosed(quiet[0].get(), 0ms)) << "silent both ways past the bound";
  EXPECT_FALSE(PeerClosed(talking[0].get(), 0ms));
  EXPECT_TRUE(PeerClosed(talking[0].get(), 3s)) << "closed once it falls silent too";
}

TEST(NodePassthrough, AnIperf3ThatHangsUpMidStreamLeavesTheNodeServing) {
  const Fd ln = TcpListen();
  ASSERT_TRUE(ln);
  const int port = FreePort();
  auto node = StartNode({port}, {"--iperf3", "127.0.0.1:" + std::to_string(LocalPort(ln.get()))});
  auto client = openForeign(port, 1);
  ASSERT_EQ(client.size(), 1u);
  {
    // Accepted and closed with the junk unread: the node's next writes to it fail.
    const Fd far(accept(ln.get(), nullptr, nullptr));
    ASSERT_TRUE(far);
  }
  const std::vector<uint8_t> chunk(64 * 1024, 'j');
  for (int i = 0; i < 64 && SendAll(client[0].get(), chunk); ++i) {
  }
  EXPECT_TRUE(PeerClosed(client[0].get(), 3s));
  auto probe = TcpConnect("127.0.0.1", port);
  EXPECT_TRUE(TcpHandshake(probe.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 1}));
  EXPECT_FALSE(node->ExitCode().has_value()) << "the node died: " << node->ExitCode().value_or(0);
}

TEST(NodePassthrough, AParallelIperf3TestFitsUnderTheCap) {
  const auto ports = FreePorts(2);
  Process server({"iperf3", "-s", "-B", "127.0.0.1", "-p", std::to_string(ports[0])});
  ASSERT_TRUE(WaitForPort(ports[0])) << server.Stderr();
  auto node = StartNode({ports[1]}, {"--iperf3", "127.0.0.1:" + std::to_string(ports[0])});
  Process client({"iperf3", "-c", "127.0.0.1", "-p", std::to_string(ports[1]), "-P", "128", "-t", "1", "-J"});
  ASSERT_EQ(client.Wait(60s), 0) << client.Stdout() << client.Stderr();
  const auto report = nlohmann::json::parse(client.Stdout(), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["end"]["streams"].size(), 128u);
  EXPECT_GT(report["end"]["sum_received"]["bytes"].get<uint64_t>(), 1u << 20);
  EXPECT_EQ(node->Stderr().find("limit of"), std::string::npos) << node->Stderr();
}

}  // namespace
}  // namespace korvane::testsupport
