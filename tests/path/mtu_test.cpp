#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "path/mtu.h"
#include "proto/frames.h"

namespace korvane::path {
namespace {

// A path that carries IPv4 packets up to `pathMTU` and a local interface of
// `localMTU`: larger sizes are refused by the kernel at once, sizes over the
// path's limit vanish. Every size tried is noted.
class FakeProber : public mtuProber {
 public:
  FakeProber(int pathMTU, int localMTU, bool answers = true)
      : pathMTU_(pathMTU), localMTU_(localMTU), answers_(answers) {}

  mtuTry Try(int size) override {
    tried.push_back(size);
    if (size + records::kIPv4UDPOverhead > localMTU_) return mtuTry::SendFailed;
    return answers_ && size + records::kIPv4UDPOverhead <= pathMTU_ ? mtuTry::Answered : mtuTry::Silent;
  }

  std::vector<int> tried;

 private:
  int pathMTU_, localMTU_;
  bool answers_;
};

TEST(EngineMTU, SearchTriesTheseSizes) {
  struct Case {
    const char* name;
    FakeProber prober;
    std::vector<int> tried;
    int pathMTU;
    std::string err;
  };
  Case cases[] = {
      {"1492 path (PPPoE)",
       FakeProber(1492, 1500),
       {40, 1472, 1472, 520, 996, 1234, 1353, 1412, 1442, 1457, 1464, 1468, 1468},
       1492,
       ""},
      // The kernel refuses 1472 and 1412 outright: one try each.
      {"local interface 1400",
       FakeProber(1500, 1400),
       {40, 1472, 520, 996, 1234, 1353, 1412, 1382, 1367, 1374, 1370},
       1398,
       ""},
      {"clean path", FakeProber(1500, 1500), {40, 1472}, 1500, ""},
      {"jumbo interface, clean path", FakeProber(9000, 9000), {40, 1472}, 1500, ""},
      {"only small packets pass", FakeProber(500, 1500), {40, 1472, 1472, 520, 520}, 68, ""},
      {"no answer at all",
       FakeProber(1500, 1500, false),
       {40, 40},
       0,
       "节点对 UDP ping 没有应答，无法测量路径 MTU"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const measure::Canceler cancel{std::stop_token{}};
    std::vector<int> announced;
    records::MTUResult r;
    searchMTU(cancel, c.prober, r, [&](int size) { announced.push_back(size); });
    EXPECT_EQ(c.prober.tried, c.tried);
    EXPECT_EQ(announced, c.tried) << "the live line names every try";
    EXPECT_EQ(r.Probes, static_cast<int>(c.tried.size()));
    EXPECT_EQ(r.PathMTU, c.pathMTU);
    EXPECT_EQ(r.Err, c.err);
  }
}

TEST(EngineMTU, CancelledSearchReportsNoSize) {
  struct Case {
    const char* name;
    int stopAt;  // the size whose announcement triggers the stop; 0 = stopped before the start
    std::vector<int> tried;
  } cases[] = {
      {"stopped before the start", 0, {}},
      {"stopped during the search", 996, {40, 1472, 1472, 520, 996}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    if (c.stopAt == 0) stop.request_stop();
    const measure::Canceler cancel{stop.get_token()};
    FakeProber prober(1492, 1500);
    records::MTUResult r;
    searchMTU(cancel, prober, r, [&](int size) {
      if (size == c.stopAt) stop.request_stop();
    });
    EXPECT_EQ(prober.tried, c.tried);
    EXPECT_EQ(r.Probes, static_cast<int>(c.tried.size()));
    EXPECT_EQ(r.PathMTU, 0) << "a search cut short names no size";
    EXPECT_EQ(r.Err, "context canceled");
  }
}

// A UDP socket on 127.0.0.1, port 0, answering every datagram with an Ack
// until stopped, keeping what it received.
class AckResponder {
 public:
  AckResponder() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot bind a UDP socket on loopback";
    }
    port_ = ntohs(a.sin_port);
    timeval tv{.tv_sec = 0, .tv_usec = 20'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { serve(); });
  }
  ~AckResponder() { Stop(); }
  int Port() const { return port_; }
  // Ends the responder; the datagrams it received, in order.
  std::vector<std::vector<uint8_t>> Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      close(fd_);
    }
    return received_;
  }

 private:
  void serve() {
    std::vector<uint8_t> buf(2000);
    const auto ack = proto::Ack{.Status = 3, .ObservedPort = static_cast<uint16_t>(port_)}.Marshal();
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      received_.emplace_back(buf.begin(), buf.begin() + n);
      sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<uint8_t>> received_;
  std::thread thread_;
};

TEST(EngineMTU, PaddedProbesOverARealSocket) {
  AckResponder node;
  const records::MTUResult r = ProbeMTU(std::stop_token{}, "127.0.0.1", node.Port(), std::chrono::seconds(5));
  const auto received = node.Stop();
  EXPECT_EQ(r.PathMTU, 1500);
  EXPECT_EQ(r.Probes, 2);
  EXPECT_GT(r.LocalMTU, 1500) << "loopback's MTU";
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].size(), 40u);
  EXPECT_EQ(received[1].size(), 1472u);
  for (const auto& d : received) {
    const auto hello = proto::ParseHello(d);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Op, proto::kOpPing);
    EXPECT_EQ(hello->Flags, proto::kFlagMTUProbe);
    EXPECT_NE(hello->TestID, 0u);
    EXPECT_EQ(hello->DurMs, 0u);
    EXPECT_TRUE(std::all_of(d.begin() + 40, d.end(), [](uint8_t b) { return b == 0; })) << "zero padding";
  }
  EXPECT_EQ(proto::ParseHello(received[0])->TestID, proto::ParseHello(received[1])->TestID)
      << "one test ID for the whole search";
}

TEST(EngineMTU, ClosedPortIsNoAnswer) {
  int port = 0;
  {
    AckResponder gone;
    port = gone.Port();
  }
  const records::MTUResult r = ProbeMTU(std::stop_token{}, "127.0.0.1", port, std::chrono::seconds(5));
  EXPECT_EQ(r.PathMTU, 0);
  EXPECT_EQ(r.Probes, 2);
  EXPECT_EQ(r.Err, "节点对 UDP ping 没有应答，无法测量路径 MTU");
  EXPECT_FALSE(r.Unsupported);
}

TEST(EngineMTU, UnresolvableHostLandsInErr) {
  const records::MTUResult r = ProbeMTU(std::stop_token{}, "::1", 9, std::chrono::seconds(1));
  EXPECT_EQ(r.Probes, 0);
  EXPECT_EQ(r.PathMTU, 0);
  EXPECT_NE(r.Err.find("dial udp4 ::1:9"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace korvane::path
