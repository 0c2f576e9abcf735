// The UDP handshake against a scripted peer on loopback: what a client reads
// while it waits for the node's Ack.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "measure/classify.h"
#include "measure/throughput_udp.h"
#include "proto/frames.h"

namespace korvane::measure {
namespace {

// A node stand-in on loopback that answers each Hello (numbered from 1) as
// its script says, and remembers the Hellos it got.
class ScriptedPeer {
 public:
  using Reply = std::function<void(std::span<const uint8_t>)>;
  using Script = std::function<void(int n, const proto::Hello& h, const Reply& reply)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~ScriptedPeer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::vector<proto::Hello> Hellos() const {
    std::lock_guard lock(mu_);
    return hellos_;
  }

 private:
  void serve(const std::stop_token& stop) {
    std::array<uint8_t, 2048> buf{};
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      const auto hello = proto::ParseHello(std::span(buf).first(n));
      if (!hello) continue;
      int count = 0;
      {
        std::lock_guard lock(mu_);
        hellos_.push_back(*hello);
        count = static_cast<int>(hellos_.size());
      }
      script_(count, *hello, [&](std::span<const uint8_t> d) {
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      });
    }
  }

  Script script_;
  int fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<proto::Hello> hellos_;
  std::jthread thread_;
};

proto::Ack ackOf(uint8_t status, int port, uint64_t cookie = 0) {
  return proto::Ack{
      .Status = status, .ObservedPort = static_cast<uint16_t>(port), .NodeID = "peer", .Cookie = cookie};
}

Options optsFor(int port, base::Duration timeout) {
  Options opts;
  opts.Host = "127.0.0.1";
  opts.Port = port;
  opts.Payload = 1200;
  opts.Timeout = timeout;
  opts.TestID = 7;
  return opts;
}

// A data datagram carries the frame's magic and version and its kind where an
// Ack has its status: read as an Ack it would end the test as refused.
TEST(UDPHandshake, DataBeforeTheAckIsNoAnswerAndTheLostAckIsAskedForAgain) {
  // The first Ack is lost on the way: the first Hello is answered with data
  // datagrams only, as a node whose Ack was dropped would be seen.
  std::atomic<uint64_t> seq{0};
  int port = 0;
  ScriptedPeer peer([&](int n, const proto::Hello&, const ScriptedPeer::Reply& reply) {
    if (n > 1) reply(ackOf(proto::kStatusAccepted, port).Marshal());
    for (int i = 0; i < 5; ++i) {
      std::vector<uint8_t> d(1200);
      proto::UDPHeader{proto::kKindData, seq++, 1}.PutHeader(d);
      reply(d);
    }
  });
  port = peer.Port();
  const Canceler cancel{std::stop_token{}};
  const auto stream = udpHandshake(cancel, proto::kOpDownload, 1000, optsFor(port, std::chrono::seconds(3)));
  ASSERT_TRUE(stream) << stream.error().Message();
  EXPECT_EQ(stream->ack.ObservedPort, port);
  EXPECT_EQ(stream->ack.NodeID, "peer");
  EXPECT_GE(peer.Hellos().size(), 2u);
}

TEST(UDPHandshake, TheNodesCookieIsEchoedAtOnceAndOnlyThenAccepted) {
  constexpr uint64_t kCookie = 0xC0FFEE;
  int port = 0;
  ScriptedPeer peer([&](int, const proto::Hello& h, const ScriptedPeer::Reply& reply) {
    if (h.Cookie == kCookie) {
      reply(ackOf(proto::kStatusAccepted, port).Marshal());
    } else {
      reply(ackOf(proto::kStatusCookie, port, kCookie).Marshal());
    }
  });
  port = peer.Port();
  const Canceler cancel{std::stop_token{}};
  // A long time-out: the echo must not wait for the next attempt.
  const auto t0 = Clock::now();
  const auto stream = udpHandshake(cancel, proto::kOpDownload, 1000, optsFor(port, std::chrono::seconds(5)));
  ASSERT_TRUE(stream) << stream.error().Message();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(stream->ack.Status, proto::kStatusAccepted);
  const auto hellos = peer.Hellos();
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_EQ(hellos[0].Cookie, 0u);
  EXPECT_EQ(hellos[1].Cookie, kCookie);
  proto::Hello echoed = hellos[0];
  echoed.Cookie = kCookie;
  EXPECT_EQ(hellos[1], echoed) << "the echo is the same Hello with the cookie";
}

// A node that never takes the echo (the client's address or port changes on
// the way, so each Hello earns a new cookie) ends in a refusal that says so,
// after a bounded number of Hellos; so does an old-style cookie status
// without a cookie.
TEST(UDPHandshake, ACookieNeverTakenIsARefusalNotATimeout) {
  struct Case {
    const char* name;
    bool withCookie;
    size_t maxHellos;
  } cases[] = {{"a new cookie for every Hello", true, 6}, {"status 4 without a cookie", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int port = 0;
    ScriptedPeer peer([&](int n, const proto::Hello&, const ScriptedPeer::Reply& reply) {
      reply(ackOf(proto::kStatusCookie, port, c.withCookie ? static_cast<uint64_t>(n) : 0).Marshal());
    });
    port = peer.Port();
    const Canceler cancel{std::stop_token{}};
    const auto stream =
        udpHandshake(cancel, proto::kOpDownload, 1000, optsFor(port, std::chrono::milliseconds(200)));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().Message(),
              "measure: 节点要求回传地址验证码，回传后仍未放行（源地址或端口可能在途中变了）");
    EXPECT_EQ(classify(stream.error()), records::kReachError);
    EXPECT_LE(peer.Hellos().size(), c.maxHellos);
  }
}

}  // namespace
}  // namespace korvane::measure
