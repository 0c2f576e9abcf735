// The UDP handshake against a scripted peer on loopback: what a client reads
// while it waits for the node's Ack.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stop_token>
#include <thread>
#include <vector>

#include "measure/throughput_udp.h"
#include "proto/frames.h"

namespace korvane::measure {
namespace {

// A node stand-in whose first Ack is lost on the way: it answers the first
// Hello with data datagrams only, as a node whose Ack was dropped would be
// seen, and acknowledges every later Hello.
class LostAckPeer {
 public:
  LostAckPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~LostAckPeer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  int Hellos() const { return hellos_; }

 private:
  void serve(const std::stop_token& stop) {
    std::array<uint8_t, 2048> buf{};
    uint64_t seq = 0;
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < static_cast<ssize_t>(proto::kHelloSize) || !proto::ParseHello(std::span(buf).first(n))) continue;
      auto reply = [&](std::span<const uint8_t> d) {
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      };
      if (++hellos_ > 1) {
        proto::Ack ack;
        ack.Status = proto::kStatusAccepted;
        ack.ObservedPort = static_cast<uint16_t>(port_);
        ack.NodeID = "peer";
        reply(ack.Marshal());
      }
      // Data after every Hello: the sender started with the first one.
      for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> d(1200);
        proto::UDPHeader{proto::kKindData, seq++, 1}.PutHeader(d);
        reply(d);
      }
    }
  }

  int fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  int port_ = 0;
  std::atomic<int> hellos_{0};
  std::jthread thread_;
};

// A data datagram carries the frame's magic and version and its kind where an
// Ack has its status: read as an Ack it would end the test as refused.
TEST(UDPHandshake, DataBeforeTheAckIsNoAnswerAndTheLostAckIsAskedForAgain) {
  LostAckPeer peer;
  Options opts;
  opts.Host = "127.0.0.1";
  opts.Port = peer.Port();
  opts.Payload = 1200;
  opts.Timeout = std::chrono::seconds(3);
  opts.TestID = 7;
  const Canceler cancel{std::stop_token{}};
  const auto stream = udpHandshake(cancel, proto::kOpDownload, 1000, opts);
  ASSERT_TRUE(stream) << stream.error().Message();
  EXPECT_EQ(stream->ack.ObservedPort, peer.Port());
  EXPECT_EQ(stream->ack.NodeID, "peer");
  EXPECT_GE(peer.Hellos(), 2);
}

}  // namespace
}  // namespace korvane::measure
