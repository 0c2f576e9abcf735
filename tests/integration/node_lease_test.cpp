// One test group at a time: refusals, the grace period, and clients that
// stall while holding the node.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "node_fixture.h"

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The grace a test's lease and connection get after its duration is cut
// from 20 s to 3 s, and the upload's from 10 s to 2 s: the rules are the
// same, the tests just do not wait them out.
constexpr double kTestGrace = 3.0;
constexpr double kUpGrace = 2.0;

class NodeLease : public NodeTest {
 protected:

  // Asks for a download as `group` until admitted; returns the seconds waited.
  double waitForAdmission(uint64_t group, std::chrono::seconds limit) {
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < limit) {
      auto fd = connect();
      auto ack = TcpHandshake(fd.get(), proto::Hello{proto::kOpDownload, 0, 100, 1000, 1024, 0, group});
      if (ack && ack->Status == proto::kStatusAccepted) return since(t0);
      EXPECT_TRUE(ack && ack->Status == proto::kStatusBusy);
      std::this_thread::sleep_for(250ms);
    }
    return -1;
  }
};

TEST_F(NodeLease, SecondGroupIsRefusedUntilTheGraceHasPassed) {
  auto a = connect();
  ASSERT_EQ(TcpHandshake(a.get(), hello(proto::kOpDownload, 1000, 16384, 8000))->Status, 0);
  // Another stream of the same group is admitted at once.
  auto a2 = connect();
  ASSERT_EQ(TcpHandshake(a2.get(), proto::Hello{proto::kOpDownload, 0, 1000, 8000, 16384, 1, testID})->Status,
            0);
  auto b = connect();
  const auto other = proto::Hello{proto::kOpDownload, 0, 1000, 0, 0, 0, NewTestID()};
  EXPECT_EQ(TcpHandshake(b.get(), other)->Status, proto::kStatusBusy);
  // Pings never touch the lease.
  auto p = connect();
  EXPECT_EQ(TcpHandshake(p.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, NewTestID()})->Status, 0);
  RecvAll(a.get());
  RecvAll(a2.get());
  const auto ended = Clock::now();
  const double waited = waitForAdmission(NewTestID(), 15s);
  std::printf("next group admitted %.2f s after the first group's last stream ended\n", waited);
  EXPECT_GT(waited, 5.0);
  EXPECT_LT(since(ended), 8.0);
}

// For the stalled clients: the release grace after an ended test stays 6 s.
class NodeLeaseShortGrace : public NodeLease {
 protected:
  Env env() const override {
    return {{"KORVANE_TEST_TEST_GRACE_MS", std::to_string(static_cast<int>(kTestGrace * 1000))},
            {"KORVANE_TEST_UP_GRACE_MS", std::to_string(static_cast<int>(kUpGrace * 1000))}};
  }
};

TEST_F(NodeLeaseShortGrace, ClientThatStopsReadingItsDownloadIsCutAtTheDeadline) {
  auto a = connect();
  int small = 4096;
  setsockopt(a.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  ASSERT_EQ(TcpHandshake(a.get(), hello(proto::kOpDownload, 1000, 1 << 20))->Status, 0);
  // Never read again: the node's write blocks until the test duration + its grace.
  const double waited = waitForAdmission(NewTestID(), 40s);
  std::printf("after a stalled download reader the next group waited %.2f s\n", waited);
  EXPECT_GT(waited, kTestGrace);
  EXPECT_LT(waited, 1 + kTestGrace + 6 + 2.0);
}

TEST_F(NodeLeaseShortGrace, UploadThatStallsMidStreamIsCutAtTheDeadline) {
  auto a = connect();
  ASSERT_EQ(TcpHandshake(a.get(), hello(proto::kOpUpload, 1000))->Status, 0);
  const std::vector<uint8_t> half(4, 0x11);  // half of an 8-byte message, then silence
  ASSERT_TRUE(SendAll(a.get(), half));
  const double waited = waitForAdmission(NewTestID(), 30s);
  std::printf("after a stalled upload the next group waited %.2f s\n", waited);
  // The upload is counted until 1 s + its grace, then 6 s of release grace.
  EXPECT_GT(waited, kUpGrace);
  EXPECT_LT(waited, 1 + kUpGrace + 6 + 2.0);
  SetReadTimeout(a.get(), 1000ms);
  auto sum = RecvExact(a.get(), proto::kSummarySize);
  ASSERT_TRUE(sum) << "the summary was written when the deadline passed";
  EXPECT_EQ(proto::ParseSummary(*sum)->Bytes, 4u);
}

TEST_F(NodeLease, UDPClaimHoldsOthersOutButNotItsOwnGroup) {
  auto u = UdpConnect("127.0.0.1", port);
  ASSERT_EQ(UdpHandshake(u.get(), hello(proto::kOpUpload, 500))->Status, 0);
  auto other = UdpConnect("127.0.0.1", port);
  EXPECT_EQ(UdpHandshake(other.get(), proto::Hello{proto::kOpUpload, 0, 500, 0, 0, 0, NewTestID()})->Status,
            proto::kStatusBusy);
  // The same group may take it again at once.
  EXPECT_EQ(UdpHandshake(u.get(), hello(proto::kOpDownload, 100, 1200, 1000))->Status, 0);
}

// Test ID 0 names no group: were it admitted, any number of transfers could
// run beside another group's test and spoil its measurement.
TEST_F(NodeLease, TestIDZeroIsRefusedBesideARunningTest) {
  constexpr uint32_t kRate = 40000;  // 40 Mbit/s for 2 s
  auto a = connect();
  ASSERT_EQ(TcpHandshake(a.get(), hello(proto::kOpDownload, 2000, 16384, kRate))->Status, 0);
  struct Case {
    const char* name;
    uint8_t op;
    uint8_t status;
  } cases[] = {{"download", proto::kOpDownload, proto::kStatusBusy},
               {"upload", proto::kOpUpload, proto::kStatusBusy},
               {"ping, which takes no lease", proto::kOpPing, proto::kStatusAccepted}};
  std::vector<Fd> zeros;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeros.push_back(connect());
    const auto ack = TcpHandshake(zeros.back().get(), proto::Hello{c.op, 0, 2000, 0, 1 << 20, 0, 0});
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Status, c.status);
    if (c.status != proto::kStatusAccepted) {
      EXPECT_EQ(RecvAll(zeros.back().get()), 0) << "refused and closed";
    }
  }
  const auto t0 = Clock::now();
  const int64_t bytes = RecvAll(a.get());
  const double mbps = bytes * 8 / 2.0 / 1e6;
  std::printf("the running test beside test ID 0: %.3f Mbit/s for 40 requested, %.2f s\n", mbps, since(t0));
  EXPECT_NEAR(mbps, 40.0, 40.0 * 0.03);
}

// One group may claim one stream index on any number of connections: the
// streams it runs at once stop at the node's stream limit all the same.
TEST_F(NodeLease, TCPStreamsOfAGroupStopAtItsStreamLimit) {
  constexpr int kStreams = 16;
  std::vector<Fd> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(connect());
    const uint8_t op = i % 2 == 0 ? proto::kOpDownload : proto::kOpUpload;
    const auto ack = TcpHandshake(streams.back().get(), proto::Hello{op, 0, 3000, 800, 1024, 0, testID});
    ASSERT_TRUE(ack) << i;
    ASSERT_EQ(ack->Status, proto::kStatusAccepted) << i;
  }
  for (uint8_t op : {proto::kOpDownload, proto::kOpUpload}) {
    auto extra = connect();
    const auto ack = TcpHandshake(extra.get(), proto::Hello{op, 0, 3000, 800, 1024, 0, testID});
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Status, proto::kStatusBusy) << "stream " << kStreams + 1 << ", op " << int(op);
    EXPECT_EQ(RecvAll(extra.get()), 0);
  }
  // A stream that ends gives its place back: the next one gets in.
  streams.front() = Fd();
  const auto t0 = Clock::now();
  bool admitted = false;
  while (!admitted && Clock::now() - t0 < 2s) {
    auto next = connect();
    const auto ack = TcpHandshake(next.get(), proto::Hello{proto::kOpDownload, 0, 100, 800, 1024, 0, testID});
    admitted = ack && ack->Status == proto::kStatusAccepted;
    if (!admitted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(admitted) << "a place came back within 2 s";
}

}  // namespace
}  // namespace korvane::testsupport
