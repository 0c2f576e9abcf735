// The native service over TCP against the real korvaned.
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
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

// Status 0 means accepted; the refusal tests pass 1, 2 or 3. ObservedPort must be the node's own
// listening port, not the client's. ServerNanos is wall-clock time since the epoch and may differ
// from this process's clock by 5e9 ns, which is 5 seconds either way.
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
    // The first and last bytes change with each round (0 and 0xF0, then 1 and 0xF1), so an echo
    // left over from an earlier round would not match.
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
  // The odd 777 bytes make the total no multiple of 100000, so a count kept in whole chunks could
  // not match the summary.
  ASSERT_TRUE(SendAll(fd.get(), std::span(chunk).first(777)));
  sent += 777;
  // Closing only the sending side marks the end of the upload and leaves the socket readable for
  // the summary that follows.
  shutdown(fd.get(), SHUT_WR);
  auto bytes = RecvExact(fd.get(), proto::kSummarySize);
  ASSERT_TRUE(bytes);
  auto sum = proto::ParseSummary(*bytes);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Bytes, sent);
  // TCP has no numbered datagrams, so both packet fields stay 0.
  EXPECT_EQ(sum->Packets, 0u);
  EXPECT_EQ(sum->HighestSeq, 0u);
  // The client sends for about 1 s although it asked for 5 s, so the duration must be the time
  // measured and not the time requested. The lower bound leaves 100 ms of slack.
  EXPECT_GE(sum->DurMs, 900u);
  EXPECT_LT(sum->DurMs, 5000u);
}

TEST_F(NodeTCP, PacedDownloadHoldsItsRateAndEndsByItself) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  constexpr uint32_t kRate = 40000;  // 40 Mbit/s = 5,000,000 bytes/s
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpDownload, 2000, 16384, kRate)), 0, port);
  auto [bytes, secs] = drain(fd.get());
  // Divides by the 2 s requested and not by the measured time, so this checks the total sent: 40
  // Mbit/s for 2 s is 10,000,000 bytes, and 3% allows 300,000 bytes either way.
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
  // A low floor of 10,485,760 bytes, about 84 Mbit/s over the second, that only shows the download
  // was not held to a small rate.
  EXPECT_GT(bytes, 10 << 20);
  EXPECT_NEAR(secs, 1.0, 0.3);
}

TEST_F(NodeTCP, MalformedRequestsAreClosedWithoutAnswer) {
  auto good = hello(proto::kOpDownload, 1000).Marshal();
  auto badVersion = good;
  // Each damaged copy differs from a valid Hello in one byte: index 4 holds the version and index
  // 3 belongs to the magic.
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
    // Ends the input, so the node need not wait for the missing bytes of the half hello. A result
    // of 0 below then means it closed without sending an Ack.
    shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(RecvAll(fd.get()), 0);
  }
}

// Reads a download as fast as the kernel allows (dropping the bytes there),
// so that a sender never finds its socket full, counting into `total`.
void drainTrunc(int fd, std::atomic<int64_t>& total) {
  for (ssize_t n; (n = recv(fd, nullptr, 1 << 20, MSG_TRUNC)) > 0;) total += n;
}

// The first CPU this test may run on, as taskset takes it.
std::string firstCPU() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) return std::to_string(i);
  }
  return "0";
}

// A node that may run on one core only, and so serves everything on one thread.
class NodeTCPOneCore : public testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    node = std::make_unique<Process>(
        std::vector<std::string>{"taskset", "-c", firstCPU(), BinPath("korvaned"), "--id", kNodeID, "--bind",
                                 "127.0.0.1", "--ports", std::to_string(port), "--iperf3", ""});
    ASSERT_TRUE(node->WaitForLog("range mode:")) << node->Stderr();
  }
  int port = 0;
  std::unique_ptr<Process> node;
};

// An unpaced download to a reader that never lets the socket fill must not
// keep the node's only thread to itself: a ping on another connection is
// accepted and echoed while the download runs.
TEST_F(NodeTCPOneCore, AnUnpacedDownloadLeavesRoomForOtherConnections) {
  auto down = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(down);
  const proto::Hello get{proto::kOpDownload, 0, 3000, 0, 1 << 20, 0, NewTestID()};
  expectAck(TcpHandshake(down.get(), get), 0, port);
  std::atomic<bool> downloading{true};
  std::atomic<int64_t> downloaded{0};
  std::thread reader([&] {
    drainTrunc(down.get(), downloaded);
    downloading = false;
  });
  // Well into the download: the sender is at full speed.
  while (downloaded < (64 << 20) && downloading) std::this_thread::sleep_for(1ms);

  const auto t0 = Clock::now();
  auto ping = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(ping);
  expectAck(TcpHandshake(ping.get(), proto::Hello{proto::kOpPing, 0, 2000, 0, 0, 0, NewTestID()}), 0, port);
  for (uint8_t i = 0; i < 20; ++i) {
    const std::array<uint8_t, 8> msg = {i, 9, 8, 7, 6, 5, 4, 3};
    ASSERT_TRUE(SendAll(ping.get(), msg));
    auto echo = RecvExact(ping.get(), 8);
    ASSERT_TRUE(echo);
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), echo->begin()));
  }
  const double pingSecs = seconds(Clock::now() - t0);
  const bool stillDownloading = downloading;
  reader.join();
  std::printf("ping beside a download: 20 echoes in %.1f ms; download %.0f Mbit/s\n", pingSecs * 1e3,
              static_cast<double>(downloaded) * 8 / 3.0 / 1e6);
  EXPECT_TRUE(stillDownloading) << "the echoes waited for the download to end";
  EXPECT_LT(pingSecs, 1.0);
  EXPECT_GT(downloaded, 10 << 20);
}

// The TCP state of the node's end of the connection from `clientPort`, as
// /proc/net/tcp gives it (1 established, 4 closed with bytes still queued).
int nodeSideState(int nodePort, int clientPort) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto portOf = [](const std::string& addr) {
      return std::stoi(addr.substr(addr.find(':') + 1), nullptr, 16);
    };
    if (portOf(local) == nodePort && portOf(remote) == clientPort) return std::stoi(state, nullptr, 16);
  }
  return -1;
}

class NodeTCPShortGrace : public NodeTest {
  Env env() const override { return {{"KORVANE_TEST_TEST_GRACE_MS", "700"}}; }
};

// A client that stops reading leaves the node waiting for room to write; the
// test's deadline (its duration plus the grace) ends that wait and the test.
TEST_F(NodeTCPShortGrace, AStalledReaderIsGivenUpAtTheDeadline) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  const int small = 64 << 10;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const auto t0 = Clock::now();
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpDownload, 300, 1 << 20)), 0, port);
  sockaddr_in self{};
  socklen_t len = sizeof self;
  ASSERT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &len), 0);
  const int clientPort = ntohs(self.sin_port);
  EXPECT_EQ(nodeSideState(port, clientPort), 1);
  while (nodeSideState(port, clientPort) == 1 && Clock::now() - t0 < 5s) std::this_thread::sleep_for(20ms);
  const double secs = seconds(Clock::now() - t0);
  EXPECT_NE(nodeSideState(port, clientPort), 1) << "still sending after " << secs << " s";
  EXPECT_GT(secs, 0.9) << "given up before the deadline (0.3 s + 0.7 s)";
  EXPECT_LT(secs, 3.0);
}

class NodeTCPShortLimit : public NodeTest {
  std::vector<std::string> extraArgs() const override {
    return {"--max-dur", "1s", "--max-rate-kbps", "8000"};
  }
};

TEST_F(NodeTCPShortLimit, LongAndFastRequestsAreClamped) {
  auto fd = connect();
  ASSERT_TRUE(fd);
  // Asks for 120 s with rate 0 under a 1 s limit. Status 0 shows that such a request is accepted
  // and cut down, not refused.
  expectAck(TcpHandshake(fd.get(), hello(proto::kOpDownload, 120000, 8192, 0)), 0, port);
  auto [bytes, secs] = drain(fd.get());
  EXPECT_NEAR(secs, 1.0, 0.3);
  // 8000 kbit/s for 1 s is 8 Mbit, or 1,000,000 bytes; the tolerance of 0.5 Mbit is 62,500 bytes.
  EXPECT_NEAR(bytes * 8 / 1e6, 8.0, 0.5) << "paced at the node's 8000 kbit/s cap";
}

}  // namespace
}  // namespace korvane::testsupport
