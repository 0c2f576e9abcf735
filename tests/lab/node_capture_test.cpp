// Capture mode for real: the node's printed nftables rules installed in its
// own namespace, clients in a second namespace across a veth pair (prerouting
// never sees what a namespace sends to itself).
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/native_client.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNodeAddr = "198.18.0.1";
constexpr const char* kNodeAddr6 = "fd00:18::1";
constexpr int kCapturePort = 9999;

class CaptureLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v nft >/dev/null && command -v ip >/dev/null") != 0) GTEST_SKIP() << "nft or ip missing";
    nodeNs = std::make_unique<Netns>("kvnode");
    clientNs = std::make_unique<Netns>("kvcli");
    ASSERT_TRUE(nodeNs->Ok() && clientNs->Ok());
    ASSERT_TRUE(Link(*nodeNs, std::string(kNodeAddr) + "/24", *clientNs, "198.18.0.2/24"));
    ASSERT_TRUE(AddAddress(*nodeNs, LinkDev('a'), std::string(kNodeAddr6) + "/64"));
    ASSERT_TRUE(AddAddress(*clientNs, LinkDev('b'), "fd00:18::2/64"));
    const std::string rules = BinPath("korvaned") + " --print-rules --reserved 22 --capture-port " +
                              std::to_string(kCapturePort) + " | sh";
    ASSERT_EQ(nodeNs->Run(rules), 0);
    node = std::make_unique<Process>(
        nodeNs->Exec({BinPath("korvaned"), "--id", "lab-node", "--mode", "capture", "--capture-port",
                      std::to_string(kCapturePort), "--reserved", "22", "--iperf3", ""}));
    ASSERT_TRUE(node->WaitForLog("capture mode: tcp+udp on :9999, serving 1-65535 minus reserved 22"))
        << node->Stderr();
  }
  // The node stops before its namespaces go.
  void TearDown() override { node.reset(); }

  proto::Hello ping() const { return proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, NewTestID()}; }

  std::unique_ptr<Netns> nodeNs, clientNs;
  std::unique_ptr<Process> node;
};

TEST_F(CaptureLab, ArbitraryPortsAreAnsweredWithThePortAimedAt) {
  clientNs->Within([&] {
    for (const char* node : {kNodeAddr, kNodeAddr6})
      for (int port : {5000, 8443, 40000}) {
        SCOPED_TRACE(std::string(node) + " port " + std::to_string(port));
        auto tcp = TcpConnect(node, port);
        ASSERT_TRUE(tcp);
        auto ack = TcpHandshake(tcp.get(), ping());
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->ObservedPort, port);
        EXPECT_EQ(ack->NodeID, "lab-node");
        // A connected UDP socket takes answers only from the port it aimed at,
        // so an Ack proves that the reply's source port was rewritten too.
        auto udp = UdpConnect(node, port);
        auto uack = UdpHandshake(udp.get(), ping());
        ASSERT_TRUE(uack);
        EXPECT_EQ(uack->ObservedPort, port);
      }
  });
}

TEST_F(CaptureLab, DownloadRunsThroughTheRedirect) {
  // One test group over both families: the lease admits its second test at once.
  const uint64_t id = NewTestID();
  clientNs->Within([&] {
    for (const char* node : {kNodeAddr, kNodeAddr6}) {
      SCOPED_TRACE(node);
      auto tcp = TcpConnect(node, 40000);
      auto ack = TcpHandshake(tcp.get(), proto::Hello{proto::kOpDownload, 0, 500, 0, 65536, 0, id});
      ASSERT_TRUE(ack);
      ASSERT_EQ(ack->Status, 0);
      EXPECT_EQ(ack->ObservedPort, 40000);
      EXPECT_GT(RecvAll(tcp.get()), 1 << 20);
    }
  });
}

TEST_F(CaptureLab, UDPUploadThroughTheRedirectIsCounted) {
  const uint64_t id = NewTestID();
  clientNs->Within([&] {
    for (const char* node : {kNodeAddr, kNodeAddr6}) {
      SCOPED_TRACE(node);
      auto udp = UdpConnect(node, 40000);
      auto ack = UdpHandshake(udp.get(), proto::Hello{proto::kOpUpload, 0, 2000, 0, 0, 0, id});
      ASSERT_TRUE(ack);
      ASSERT_EQ(ack->Status, 0);
      EXPECT_EQ(ack->ObservedPort, 40000);
      std::vector<uint8_t> d(1000);
      for (uint64_t seq = 0; seq < 100; ++seq) {
        proto::UDPHeader{proto::kKindData, seq, 0}.PutHeader(d);
        send(udp.get(), d.data(), d.size(), 0);
      }
      proto::UDPHeader{proto::kKindEnd, 100, 0}.PutHeader(d);
      send(udp.get(), d.data(), proto::kUDPHeaderSize, 0);
      auto dg = RecvDatagram(udp.get());
      ASSERT_TRUE(dg);
      ASSERT_EQ(dg->size(), 56u);
      auto sum = proto::ParseSummary(std::span(*dg).subspan(proto::kUDPHeaderSize));
      ASSERT_TRUE(sum);
      EXPECT_EQ(sum->Packets, 100u) << "data datagrams belong to the flow of the port aimed at";
      EXPECT_EQ(sum->Bytes, 100000u);
    }
  });
}

TEST_F(CaptureLab, ReservedPortIsNotCapturedAndTheCapturePortReportsZeroOverUDP) {
  clientNs->Within([&] {
    EXPECT_FALSE(TcpConnect(kNodeAddr, 22, 2s)) << "port 22 must reach the host, where nothing listens";
    // Connecting a UDP socket sends nothing, so only the missing Ack can show that port 22 goes
    // unanswered.
    auto udp22 = UdpConnect(kNodeAddr, 22, 500ms);
    EXPECT_FALSE(UdpHandshake(udp22.get(), ping()));

    // Aimed at directly, the capture port is reported as 0 over UDP but as itself over TCP.
    auto direct = UdpConnect(kNodeAddr, kCapturePort);
    auto ack = UdpHandshake(direct.get(), ping());
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->ObservedPort, 0);

    auto tcp = TcpConnect(kNodeAddr, kCapturePort);
    auto tack = TcpHandshake(tcp.get(), ping());
    ASSERT_TRUE(tack);
    EXPECT_EQ(tack->ObservedPort, kCapturePort);
  });
}

}  // namespace
}  // namespace korvane::testsupport
