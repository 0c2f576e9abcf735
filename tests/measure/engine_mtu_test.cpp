/*
 * Tests the path MTU probe in three layers. searchMTU runs against FakeProber, which decides from
 * two limits whether a size is answered, lost or refused, so the exact sequence of sizes can be
 * compared. DecideMTU is a table from measured result to verdict. ProbeMTU then sends real
 * datagrams over loopback to AckResponder, a small UDP server on its own thread, whose received
 * datagrams are read after it has been stopped. Sizes are UDP payloads, while the MTU values
 * include the IPv4 and UDP headers, 28 bytes more.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "measure/mtu.h"
#include "proto/frames.h"

namespace korvane::measure {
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
    // The local limit is tested first, as the kernel would refuse such a packet before the path
    // sees it. With localMTU 1400 a payload of 1412 makes 1440 and is refused.
    if (size + kIPv4UDPOverhead > localMTU_) return mtuTry::SendFailed;
    return answers_ && size + kIPv4UDPOverhead <= pathMTU_ ? mtuTry::Answered : mtuTry::Silent;
  }

  std::vector<int> tried;

 private:
  int pathMTU_, localMTU_;
  bool answers_;
};

TEST(EngineMTU, SearchTriesTheseSizes) {
  struct Case {
    const char* name;
    // Not const, because Try appends to tried. For the same reason the table and the loop variable
    // below are not const.
    FakeProber prober;
    std::vector<int> tried;
    int pathMTU;
    std::string err;
  };
  // The search tries 40 first, then 1472, then 520, and then halves the gap between the largest
  // size that passed and the smallest that did not. A silent size is tried twice, since one
  // datagram may simply be lost. In the first row 1464 passes and 1468 stays silent; the bounds
  // are then 4 apart, the search ends, and 1464 + 28 = 1492. If 520 fails as well, the result
  // falls back to 40 + 28 = 68 without halving.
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
    // A default stop_token has no stop state, so this search cannot be cancelled.
    const Canceler cancel{std::stop_token{}};
    std::vector<int> announced;
    records::MTUResult r;
    searchMTU(cancel, c.prober, r, [&](int size) { announced.push_back(size); });
    EXPECT_EQ(c.prober.tried, c.tried);
    EXPECT_EQ(announced, c.tried) << "the live line names every try";
    // Repeated tries count too: the silent node gives 2 probes for one size.
    EXPECT_EQ(r.Probes, static_cast<int>(c.tried.size()));
    EXPECT_EQ(r.PathMTU, c.pathMTU);
    EXPECT_EQ(r.Err, c.err);
  }
}

TEST(EngineMTU, CancelledSearchReportsNoSize) {
  struct Case {
    const char* name;
    // Size 0 does not occur in the search, so the callback below stays inactive in the first row.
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
    const Canceler cancel{stop.get_token()};
    FakeProber prober(1492, 1500);
    records::MTUResult r;
    searchMTU(cancel, prober, r, [&](int size) {
      if (size == c.stopAt) stop.request_stop();
    });
    EXPECT_EQ(prober.tried, c.tried);
    EXPECT_EQ(r.Probes, static_cast<int>(c.tried.size()));
    // By then 520 had already been answered, yet the partial lower bound must not be reported as a
    // path MTU.
    EXPECT_EQ(r.PathMTU, 0) << "a search cut short names no size";
    EXPECT_EQ(r.Err, "context canceled");
  }
}

TEST(EngineMTU, Decide) {
  // Shared by the two degraded rows. The text contains the number 1492 itself, so it fits rows
  // with that PathMTU and no others.
  const std::string degradedDetail =
      "中间有一段更窄 —— PPPoE、VPN、隧道都会这样。如果那一段丢大包时不回 ICMP，两端就永远学不会发小包，"
      "表现就是「连得上、握手正常，一传大文件就卡死」，也就是 MTU 黑洞。本工具用的是普通套接字，看不到 "
      "ICMP，所以分不清「正常协商到 1492」和「黑洞」；但把本机 MTU 调到 1492 或以下，两种情况都能绕开。";
  struct Case {
    const char* name;
    std::optional<records::MTUResult> in;
    records::Verdict want;
  };
  // LocalMTU decides how a value under 1500 is read: 1400 on a 1400 interface is ok, 1492 on a
  // 1500 interface is degraded. Left at its default it means unknown; the verdict then rests on
  // 1500 alone, and both the title and the evidence leave the interface out. For a silent node Err
  // is passed on as Detail, while the Unsupported row has its own text.
  const Case cases[] = {
      {"no probe", std::nullopt, {.Kind = "inconclusive", .Title = "未做 MTU 探测", .Confidence = "low"}},
      {"cannot set DF",
       records::MTUResult{.Unsupported = true, .Err = "measure: 设不了 IP_MTU_DISCOVER：x"},
       {.Kind = "inconclusive",
        .Title = "本机无法设置「不分片」位，未做 MTU 探测",
        .Detail = "路径 MTU 要靠带 DF 标志的大包来量，这台机器上设不了这个套接字选项。",
        .Confidence = "low"}},
      {"node silent",
       records::MTUResult{.Probes = 2, .Err = "节点对 UDP ping 没有应答，无法测量路径 MTU"},
       {.Kind = "inconclusive",
        .Title = "没有测到路径 MTU",
        .Detail = "节点对 UDP ping 没有应答，无法测量路径 MTU",
        .Confidence = "low"}},
      {"clean",
       records::MTUResult{.PathMTU = 1500, .LocalMTU = 1500, .Probes = 2},
       {.Kind = "ok",
        .Title = "路径 MTU 1500：大包直通",
        .Detail = "没有「小包通、大包丢」的现象。",
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1500 字节（共探测 2 次）", "本机接口 MTU 1500 字节"}}},
      {"jumbo",
       records::MTUResult{.PathMTU = 1500, .LocalMTU = 9000, .Probes = 2},
       {.Kind = "ok",
        .Title = "路径 MTU 1500：大包直通",
        .Detail =
            "没有「小包通、大包丢」的现象。本机接口是 9000（巨帧），公网本来就是 1500，内核会自己按 1500 "
            "发，这不是问题；探测也到 1500 为止，没有再往上试。",
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1500 字节（共探测 2 次）", "本机接口 MTU 9000 字节"}}},
      {"1492 below the interface",
       records::MTUResult{.PathMTU = 1492, .LocalMTU = 1500, .Probes = 13},
       {.Kind = "degraded",
        .Title = "路径 MTU 只有 1492，低于公网常规的 1500（本机接口 1500）",
        .Detail = degradedDetail,
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1492 字节（共探测 13 次）", "本机接口 MTU 1500 字节"}}},
      {"1492, interface unknown",
       records::MTUResult{.PathMTU = 1492, .Probes = 13},
       {.Kind = "degraded",
        .Title = "路径 MTU 只有 1492，低于公网常规的 1500",
        .Detail = degradedDetail,
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1492 字节（共探测 13 次）"}}},
      {"1400 as the interface allows",
       records::MTUResult{.PathMTU = 1400, .LocalMTU = 1400, .Probes = 11},
       {.Kind = "ok",
        .Title = "路径 MTU 1400，与本机接口一致：大包直通",
        .Detail = "整条路径都能通过本机发得出的最大包。",
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1400 字节（共探测 11 次）", "本机接口 MTU 1400 字节"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideMTU(c.in), c.want);
  }
  // 1398 under a 1400 interface is a narrower path, not the interface's own limit.
  EXPECT_EQ(DecideMTU(records::MTUResult{.PathMTU = 1398, .LocalMTU = 1400}).Kind, "degraded");
}

// A UDP socket on 127.0.0.1, port 0, answering every datagram with an Ack
// until stopped, keeping what it received.
class AckResponder {
 public:
  AckResponder() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    // Port 0 lets the kernel pick a free port, and getsockname below reads back which one it took.
    sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    socklen_t len = sizeof a;
    // The ASSERT macros cannot be used in a constructor, so a failure is recorded and construction
    // carries on.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot bind a UDP socket on loopback";
    }
    port_ = ntohs(a.sin_port);
    // Without this 20 ms timeout recvfrom could block forever and serve would not get to look at
    // stop_ again, which would hang the join in Stop.
    timeval tv{.tv_sec = 0, .tv_usec = 20'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Started last, because serve reads port_ and uses the socket and its timeout from the first
    // moment.
    thread_ = std::thread([this] { serve(); });
  }
  ~AckResponder() { Stop(); }
  int Port() const { return port_; }
  // Ends the responder; the datagrams it received, in order.
  std::vector<std::vector<uint8_t>> Stop() {
    // A joined thread is no longer joinable, so the destructor can call Stop again after a test
    // did without closing fd_ twice. The join comes before close, so serve does not use a closed
    // descriptor, and before the return, because received_ has no lock.
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      close(fd_);
    }
    return received_;
  }

 private:
  void serve() {
    // Larger than the biggest probe of 1472 bytes, so the recorded length is the one that was
    // sent.
    std::vector<uint8_t> buf(2000);
    const auto ack = proto::Ack{.Status = 3, .ObservedPort = static_cast<uint16_t>(port_)}.Marshal();
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Covers the timeout, which returns -1, and also an empty datagram, which is neither kept
      // nor answered.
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
  // Stops the thread before anything is checked, so the list can no longer grow.
  const auto received = node.Stop();
  EXPECT_EQ(r.PathMTU, 1500);
  EXPECT_EQ(r.Probes, 2);
  EXPECT_GT(r.LocalMTU, 1500) << "loopback's MTU";
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(received.size(), 2u);
  // 40 bytes is a bare Hello, and 1472 is the same Hello with padding, which makes a packet of
  // 1500 with its headers.
  EXPECT_EQ(received[0].size(), 40u);
  EXPECT_EQ(received[1].size(), 1472u);
  for (const auto& d : received) {
    const auto hello = proto::ParseHello(d);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Op, proto::kOpPing);
    EXPECT_EQ(hello->Flags, proto::kFlagMTUProbe);
    EXPECT_NE(hello->TestID, 0u);
    EXPECT_EQ(hello->DurMs, 0u);
    // The range is empty for the first datagram and so passes trivially; in the second it covers
    // 1472 - 40 = 1432 bytes.
    EXPECT_TRUE(std::all_of(d.begin() + 40, d.end(), [](uint8_t b) { return b == 0; })) << "zero padding";
  }
  EXPECT_EQ(proto::ParseHello(received[0])->TestID, proto::ParseHello(received[1])->TestID)
      << "one test ID for the whole search";
}

TEST(EngineMTU, ClosedPortIsNoAnswer) {
  int port = 0;
  {
    // Going out of scope closes the socket, which leaves a port number where nobody listens.
    AckResponder gone;
    port = gone.Port();
  }
  const records::MTUResult r = ProbeMTU(std::stop_token{}, "127.0.0.1", port, std::chrono::seconds(5));
  EXPECT_EQ(r.PathMTU, 0);
  // The smallest size is tried twice, just as with the silent FakeProber above.
  EXPECT_EQ(r.Probes, 2);
  EXPECT_EQ(r.Err, "节点对 UDP ping 没有应答，无法测量路径 MTU");
  EXPECT_FALSE(r.Unsupported);
}

TEST(EngineMTU, UnresolvableHostLandsInErr) {
  // An IPv6 literal cannot be dialled as udp4, so the call fails before the first probe, and the
  // cause is returned in Err.
  const records::MTUResult r = ProbeMTU(std::stop_token{}, "::1", 9, std::chrono::seconds(1));
  EXPECT_EQ(r.Probes, 0);
  EXPECT_EQ(r.PathMTU, 0);
  EXPECT_NE(r.Err.find("dial udp4 ::1:9"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace korvane::measure
