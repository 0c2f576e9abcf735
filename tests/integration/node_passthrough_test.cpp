// A standard iperf3 client on a node port reaches a real iperf3 server behind it.
#include <chrono>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "node_fixture.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace korvane::testsupport
