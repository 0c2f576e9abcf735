/*
 * Covers the two halves of the TCP statistics: merge, which folds readings of several streams into
 * one record, and readTCPStat, which asks the kernel about a socket. Merging is checked with plain
 * values. Reading needs a real connection, so a fixture opens a loopback pair for the tests that
 * use it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "measure/tcp_info.h"

namespace korvane::measure {
namespace {

TEST(EngineTCPInfo, Merge) {
  struct Case {
    const char* name;
    std::vector<records::TCPStat> readings;
    records::TCPStat want;
  };
  // Retrans and BytesOut add up, CwndBytes keeps the largest value, and Streams counts the
  // readings merged. For Cwnd and MinRTTMs the smallest positive value wins, as 0 stands for no
  // reading: 0, 9, 4, 0 gives 4.
  const Case cases[] = {
      {"cwnd 10 and 0 give 10; retransmissions add up",
       {{.RTTMs = 2, .Retrans = 3, .Cwnd = 10, .MSS = 1448},
        {.RTTMs = 5, .Retrans = 4, .Cwnd = 0, .MSS = 1200}},
       {.RTTMs = 5, .Retrans = 7, .Cwnd = 10, .MSS = 1448, .Streams = 2}},
      {"cwnd 10 and 6 give the smaller", {{.Cwnd = 10}, {.Cwnd = 6}}, {.Cwnd = 6, .Streams = 2}},
      {"cwnd 0 first takes the next", {{.Cwnd = 0}, {.Cwnd = 9}, {.Cwnd = 0}}, {.Cwnd = 9, .Streams = 3}},
      {"min RTT: smallest positive; bytes and window bytes",
       {{.MinRTTMs = 0, .CwndBytes = 100, .BytesOut = 5},
        {.MinRTTMs = 9, .CwndBytes = 300, .BytesOut = 6},
        {.MinRTTMs = 4, .CwndBytes = 200},
        {.MinRTTMs = 0}},
       {.MinRTTMs = 4, .CwndBytes = 300, .BytesOut = 11, .Streams = 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::TCPStat s;
    for (const records::TCPStat& r : c.readings) merge(s, r);
    EXPECT_EQ(s, c.want);
  }
}

// A connected loopback pair: listener on port 0, the client side returned.
class LoopbackPair : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes the handshake into this backlog, so connect below can return before
    // accept is called, all on one thread.
    ASSERT_EQ(listen(listener_, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server_ = accept(listener_, nullptr, nullptr);
  }
  void TearDown() override {
    for (int fd : {client_, server_, listener_}) {
      if (fd >= 0) close(fd);
    }
  }
  // Starting at -1 lets TearDown skip whatever SetUp did not open, since it also runs after a
  // failed ASSERT there.
  int listener_ = -1, client_ = -1, server_ = -1;
};

TEST_F(LoopbackPair, ReadsTheKernelCounters) {
  const auto s = readTCPStat(client_);
  ASSERT_TRUE(s);
  EXPECT_GE(s->MSS, 128u);
  EXPECT_GT(s->Cwnd, 0u);
  EXPECT_EQ(s->Retrans, 0u);
  // Streams is counted by merge, so a single reading leaves it at 0.
  EXPECT_EQ(s->Streams, 0);
  EXPECT_TRUE(s->plausible());
}

TEST_F(LoopbackPair, NothingWithoutATCPSocket) {
  // An invalid descriptor and a socket of the wrong type both give an empty result instead of a
  // record full of zeros.
  EXPECT_FALSE(readTCPStat(-1));
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_FALSE(readTCPStat(udp));
  close(udp);
}

}  // namespace
}  // namespace korvane::measure
