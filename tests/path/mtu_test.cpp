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

// A path that carries packets up to `pathMTU` and a local interface of
// `localMTU`: larger sizes are refused by the kernel at once, sizes over the
// path's limit vanish. A probe's packet is its payload and `overhead` (IPv4
// and UDP headers unless told). Every size tried is noted.
class FakeProber : public mtuProber {
 public:
  FakeProber(int pathMTU, int localMTU, bool answers = true, int overhead = records::kIPv4UDPOverhead)
      : pathMTU_(pathMTU), localMTU_(localMTU), answers_(answers), overhead_(overhead) {}

  mtuTry Try(int size) override {
    tried.push_back(size);
    if (size + overhead_ > localMTU_) return mtuTry::SendFailed;
    return answers_ && size + overhead_ <= pathMTU_ ? mtuTry::Answered : mtuTry::Silent;
  }

  std::vector<int> tried;

 private:
  int pathMTU_, localMTU_;
  bool answers_;
  int overhead_;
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

// IPv6: a 1500-byte packet carries 1452 bytes of UDP payload, and the floor
// is IPv6's minimum link MTU of 1280; the search runs to the byte.
TEST(EngineMTU, IPv6SearchTriesTheseSizes) {
  struct Case {
    const char* name;
    int pathMTU, localMTU;
    std::vector<int> tried;
    int want;
  };
  const Case cases[] = {
      {"clean 1500", 1500, 1500, {40, 1452}, 1500},
      {"1480 tunnel",
       1480,
       1500,
       {40, 1452, 1452, 1232, 1342, 1397, 1424, 1438, 1438, 1431, 1434, 1434, 1432, 1433, 1433},
       1480},
      {"1280 floor",
       1280,
       1500,
       {40, 1452, 1452, 1232, 1342, 1342, 1287, 1287, 1259, 1259, 1245, 1245, 1238, 1238, 1235, 1235, 1233,
        1233},
       1280},
      // The kernel refuses what the interface cannot send: one try each.
      {"local interface 1400",
       1500,
       1400,
       {40, 1452, 1232, 1342, 1397, 1369, 1355, 1348, 1351, 1353, 1352},
       1400},
      {"not even the minimum passes", 1270, 1500, {40, 1452, 1452, 1232, 1232}, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProber prober(c.pathMTU, c.localMTU, true, records::kIPv6UDPOverhead);
    const measure::Canceler cancel{std::stop_token{}};
    records::MTUResult r;
    searchMTU(cancel, prober, r, {}, kMTUSizes6);
    EXPECT_EQ(prober.tried, c.tried);
    EXPECT_EQ(r.Probes, static_cast<int>(c.tried.size()));
    EXPECT_EQ(r.PathMTU, c.want);
    EXPECT_EQ(r.Err, "");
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

// A UDP socket on loopback (127.0.0.1, or ::1 for `v6`), port 0, answering
// every datagram with an Ack until stopped, keeping what it received.
class AckResponder {
 public:
  explicit AckResponder(bool v6 = false)
      : fd_(socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage a{};
    socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (v6) {
      reinterpret_cast<sockaddr_in6&>(a).sin6_family = AF_INET6;
      reinterpret_cast<sockaddr_in6&>(a).sin6_addr = in6addr_loopback;
    } else {
      reinterpret_cast<sockaddr_in&>(a).sin_family = AF_INET;
      reinterpret_cast<sockaddr_in&>(a).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot bind a UDP socket on loopback";
    }
    port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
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
      sockaddr_storage from{};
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
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    AckResponder node(v6);
    const records::MTUResult r =
        ProbeMTU(std::stop_token{}, v6 ? "::1" : "127.0.0.1", node.Port(), std::chrono::seconds(5));
    const auto received = node.Stop();
    EXPECT_EQ(r.PathMTU, 1500);
    EXPECT_EQ(r.Probes, 2);
    EXPECT_EQ(r.Family, v6 ? 6 : 4);
    EXPECT_GT(r.LocalMTU, 1500) << "loopback's MTU";
    EXPECT_EQ(r.Err, "");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].size(), 40u);
    EXPECT_EQ(received[1].size(), v6 ? 1452u : 1472u);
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
  const records::MTUResult r = ProbeMTU(std::stop_token{}, "nowhere.invalid", 9, std::chrono::seconds(1));
  EXPECT_EQ(r.Probes, 0);
  EXPECT_EQ(r.PathMTU, 0);
  EXPECT_TRUE(r.Err.starts_with("dial udp nowhere.invalid:9: lookup nowhere.invalid: ")) << r.Err;
}

}  // namespace
}  // namespace korvane::path
