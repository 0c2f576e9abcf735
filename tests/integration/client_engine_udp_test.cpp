// Native UDP tests against a real node: paced rates in both directions with
// no loss on loopback, and a peer that never answers.
#include <sys/socket.h>

#include <cstdio>

#include "client_engine_fixture.h"

namespace korvane::measure {
namespace {

TEST_F(EngineNode, UDPBothWaysWithoutLoss) {
  struct Case {
    const char* dir;
    uint32_t kbps;
  };
  const Case cases[] = {{"down", 20000}, {"up", 20000}, {"up", 200000}};
  // One test group, as one run of the client is: a UDP test keeps the node
  // for its grace after it ends, and only its own group may come back sooner.
  const uint64_t group = NewTestID();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir << " " << c.kbps);
    Options o = test("udp", c.dir, 1, seconds(2), c.kbps);
    o.TestID = group;
    const records::Result r = Throughput({}, o);
    expectSound(r, port, 2);
    EXPECT_EQ(r.Streams, 1);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.LossPct, 0);
    EXPECT_EQ(r.ReorderPct, 0);
    const double want = c.kbps / 1000.0;
    EXPECT_NEAR(r.Mbps, want, want * 0.1);
    std::printf("loopback UDP %s at %u kbit/s: %.1f Mbps, jitter %.3f ms\n", c.dir, c.kbps, r.Mbps,
                r.JitterMs);
  }
}

TEST_F(EngineNode, UDPDownloadCountsWholeDatagrams) {
  Options o = test("udp", "down", 1, seconds(1), 9600);
  o.Payload = 1200;
  const records::Result r = Throughput({}, o);
  expectSound(r, port, 1);
  EXPECT_EQ(r.Bytes % 1200, 0);
  EXPECT_LT(r.JitterMs, 5);
}

TEST(EngineSilentPeer, UDPWithoutAnswerTimesOutAfterThreeHellos) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const auto t0 = Clock::now();
  const records::Result r = Throughput({}, Options{.Host = "127.0.0.1",
                                                   .Port = ntohs(a.sin_port),
                                                   .Proto = "udp",
                                                   .Dur = seconds(1),
                                                   .Timeout = milliseconds(200)});
  const auto took = Clock::now() - t0;
  // Exactly three Hello datagrams arrived.
  int hellos = 0;
  std::array<uint8_t, 64> buf{};
  while (recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) == proto::kHelloSize) ++hellos;
  close(fd);
  EXPECT_EQ(hellos, 3);
  EXPECT_EQ(r.Reach.Text(), "timeout");
  EXPECT_EQ(r.Err, "i/o timeout");
  EXPECT_GE(took, milliseconds(600));
  EXPECT_LT(took, milliseconds(1500));
}

}  // namespace
}  // namespace korvane::measure
