// The native service over TCP against the real korvaned.
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "node_fixture.h"

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Reads a download to its end; returns bytes and the time from the Ack on.
std::pair<int64_t, double> drain(int fd) {
  const auto t0 = Clock::now();
  const int64_t n = RecvAll(fd);
  return {n, seconds(Clock::now() - t0)};
}

void expectAck(const std::optional<proto::Ack>& ack, uint8_t status, int port) {
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->Status, status);
  EXPECT_EQ(ack->ObservedPort, port);
  EXPECT_EQ(ack->NodeID, kNodeID);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_NEAR(static_cast<double>(ack->ServerNanos),
              static_cast<double>(std::chrono::nanoseconds(now).count()), 5e9);
}

using NodeTCP = NodeTest;

TEST_F(NodeTCP, PingEchoesEightByteMessages) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpPing, 2000)), 0, port);
  for (uint8_t i = 0; i < 3; ++i) {
    const std::array<uint8_t, 8> msg = {i, 1, 2, 3, 4, 5, 6, static_cast<uint8_t>(0xF0 + i)};
    ASSERT_TRUE(SendAll(fd.get(), msg));
    auto echo = RecvExact(fd.get(), 8);
    ASSERT_TRUE(echo);
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), echo->begin()));
  }
}

TEST_F(NodeTCP, RefusalsGetTheirStatusAndNothingElse) {
  struct Case {
    const char* name;
    proto::Hello h;
    uint8_t status;
  } cases[] = {
      {"op 0", {0, 0, 1000, 0, 0, 0, testID}, 1},
      {"op 7", {7, 0, 1000, 0, 0, 0, testID}, 1},
      {"no duration", {2, 0, 0, 0, 0, 0, testID}, 3},
      {"stream 16", {2, 0, 1000, 0, 0, 16, testID}, 2},
      {"download with test ID 0", {2, 0, 1000, 0, 0, 0, 0}, 2},
      {"upload with test ID 0", {3, 0, 1000, 0, 0, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = connect();
    ASSERT_TRUE(fd);
    expectAck(TcpHandshake(fd.get(), c.h), c.status, port);
    EXPECT_EQ(RecvAll(fd.get()), 0) << "the node closes after a refusal";
  }
}

TEST_F(NodeTCP, UploadIsAnsweredWithTheBytesSent) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpUpload, 5000)), 0, port);
  std::vector<uint8_t> chunk(100000, 0x5a);
  uint64_t sent = 0;
  for (const auto end = Clock::now() + 1s; Clock::now() < end;) {
    ASSERT_TRUE(SendAll(fd.get(), chunk));
    sent += chunk.size();
  }
  ASSERT_TRUE(SendAll(fd.get(), std::span(chunk).first(777)));
  sent += 777;
  shutdown(fd.get(), SHUT_WR);
  auto bytes = RecvExact(fd.get(), proto::kSummarySize);
  ASSERT_TRUE(bytes);
  auto sum = proto::ParseSummary(*bytes);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Bytes, sent);
  EXPECT_EQ(sum->Packets, 0u);
  EXPECT_EQ(sum->HighestSeq, 0u);
  EXPECT_GE(sum->DurMs, 900u);
  EXPECT_LT(sum->DurMs, 5000u);
}

TEST_F(NodeTCP, PacedDownloadHoldsItsRateAndEndsByItself) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  constexpr uint32_t kRate = 40000;  // 40 Mbit/s = 5,000,000 bytes/s
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpDownload, 2000, 16384, kRate)), 0, port);
  auto [bytes, secs] = drain(fd.get());
  const double mbps = bytes * 8 / 2.0 / 1e6;
  RecordProperty("paced_mbps", std::to_string(mbps));
  std::printf("paced download: %.3f Mbit/s for 40 requested (%.2f%%), %.3f s\n", mbps, (mbps / 40 - 1) * 100,
              secs);
  EXPECT_NEAR(mbps, 40.0, 40.0 * 0.03);
  EXPECT_NEAR(secs, 2.0, 0.3);
}

TEST_F(NodeTCP, UnpacedDownloadEndsAfterItsDuration) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpDownload, 1000, 1 << 20)), 0, port);
  auto [bytes, secs] = drain(fd.get());
  std::printf("loopback download: %.0f Mbit/s\n", bytes * 8 / secs / 1e6);
  EXPECT_GT(bytes, 10 << 20);
  EXPECT_NEAR(secs, 1.0, 0.3);
}

TEST_F(NodeTCP, MalformedRequestsAreClosedWithoutAnswer) {
  auto good = hello(proto::kOpDownload, 1000).Marshal();
  auto badVersion = good;
  badVersion[4] = 2;
  auto badMagic = good;
  badMagic[3] = 'X';
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"half a hello", {good.begin(), good.begin() + 20}},
      {"wrong version", {badVersion.begin(), badVersion.end()}},
      {"wrong magic", {badMagic.begin(), badMagic.end()}},
      {"garbage", std::vector<uint8_t>(40, 0xEE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = connect();
    ASSERT_TRUE(fd);
    ASSERT_TRUE(SendAll(fd.get(), c.bytes));
    shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(RecvAll(fd.get()), 0);
  }
}

class NodeTCPShortLimit : public NodeTest {
  std::vector<std::string> extraArgs() const override {
    return {"--max-dur", "1s", "--max-rate-kbps", "8000"};
  }
};

TEST_F(NodeTCPShortLimit, LongAndFastRequestsAreClamped) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpDownload, 120000, 8192, 0)), 0, port);
  auto [bytes, secs] = drain(fd.get());
  EXPECT_NEAR(secs, 1.0, 0.3);
  EXPECT_NEAR(bytes * 8 / 1e6, 8.0, 0.5) << "paced at the node's 8000 kbit/s cap";
}

}  // namespace
}  // namespace korvane::testsupport
