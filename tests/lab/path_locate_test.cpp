// Where a blocked port dies and whether a shaper is the port's, across a
// routed path (client, two routers, node): a router or the node's firewall
// turning a port away, a token bucket on the node's whole link, and one on
// a single port.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/lab_path.h"
#include "support/netns.h"
#include "support/process.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr int kA = 7001, kB = 7002;

struct LocateRun {
  int code = -1;
  std::string out;  // the rows and the verdict, from standard error
  Json report;
  double seconds = 0;
};

// One path and one node for each case: client - router 1 - router 2 - node,
// the routers answering from 198.18.1.2 and 198.18.2.2, the node at hop 3.
class LocateLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v nft >/dev/null && command -v tc >/dev/null && command -v ip >/dev/null") != 0)
      GTEST_SKIP() << "nft, tc or ip missing";
    path = std::make_unique<LabPath>(PathLayout{.routers = 2});
    ASSERT_TRUE(path->Ok());
    startNode();
  }

  // A fresh node: a run right after another would wait out the last one's lease.
  void startNode() {
    node.reset();
    node = std::make_unique<Process>(
        path->Node().Exec({BinPath("korvaned"), "--id", "lab-locate", "--bind", path->NodeAddr(), "--ports",
                           std::to_string(kA) + "-" + std::to_string(kB), "--iperf3", ""}));
    ASSERT_TRUE(node->WaitForLog("range mode:")) << node->Stderr();
  }
  // The node stops before its namespace (and its tc and nft state) goes.
  void TearDown() override {
    node.reset();
    path.reset();
  }

  LocateRun client(std::vector<std::string> args) const {
    std::vector<std::string> argv = {BinPath("korvane")};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& extra : {std::string("--to"), path->NodeAddr(), std::string("--json")})
      argv.push_back(extra);
    const auto start = std::chrono::steady_clock::now();
    Process p(path->Client().Exec(argv));
    LocateRun r;
    const auto code = p.Wait(150s);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.code = code ? *code : p.Stop();
    r.out = p.Stderr();
    r.report = Json::parse(p.Stdout(), nullptr, false);
    return r;
  }

  // `rule` in a fresh filter chain on `hook` in `ns`.
  static int nft(const Netns& ns, const std::string& hook, const std::string& rule) {
    return ns.Run("nft add table inet lab && nft add chain inet lab c '{ type filter hook " + hook +
                  " priority 0; }' && nft add rule inet lab c " + rule);
  }
  static void clearNft(const Netns& ns) { ns.Run("nft delete table inet lab 2>/dev/null"); }

  // The node's only interface besides lo.
  std::string nodeDev() const {
    Process p(path->Node().Exec({"sh", "-c", "ip -o link show | awk -F': ' '$2 != \"lo\" {print $2}'"}));
    p.Wait(10s);
    std::string dev = p.Stdout();
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
    return dev.substr(0, dev.find('@'));
  }

  // HTB `classes` (and a `filter`) on everything the node sends.
  bool shape(const std::vector<std::string>& classes, const std::string& filter = "") const {
    const std::string dev = nodeDev();
    // One segment per packet, as on a real wire, keeps the 100 ms samples even.
    std::string tc = "ip link set dev " + dev + " gso_max_segs 1 && tc qdisc add dev " + dev +
                     " root handle 1: htb default 10";
    for (const std::string& c : classes) tc += " && tc class add dev " + dev + " " + c;
    if (!filter.empty()) tc += " && tc filter add dev " + dev + " parent 1: " + filter;
    return path->Node().Run(tc) == 0;
  }

  // `port A;B` at 60 Mbit/s for 4 s a test (and `extra`); what the rounds
  // concluded is printed.
  LocateRun rounds(const char* what, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {
        "port", std::to_string(kA) + ";" + std::to_string(kB), "--rate-mbps", "60", "--dur", "4s"};
    args.insert(args.end(), extra.begin(), extra.end());
    LocateRun r = client(args);
    if (!r.report.is_object()) return r;
    const Json& v = r.report["verdict"];
    std::printf("lab %s: %s (%s), %.1f s\n", what, v["title"].get<std::string>().c_str(),
                v["confidence"].get<std::string>().c_str(), r.seconds);
    for (const Json& e : v["evidence"]) std::printf("  %s\n", e.get<std::string>().c_str());
    return r;
  }

  static const Json* walkOf(const Json& report, int port) {
    if (!report.contains("walks")) return nullptr;
    for (const Json& w : report["walks"])
      if (w.value("port", 0) == port) return &w;
    return nullptr;
  }

  static std::string hopsOf(const Json& walk) {
    std::string out;
    for (const Json& h : walk["hops"]) out += " " + h.value("ip", std::string("*"));
    return out;
  }

  static size_t testsOfRound(const Json& report, int round) {
    size_t n = 0;
    for (const Json& t : report["tests"]) n += t.value("round", 0) == round;
    return n;
  }

  std::unique_ptr<LabPath> path;
  std::unique_ptr<Process> node;
};

TEST_F(LocateLab, ARoutersForwardDropIsNamedByTheHopBehindWhichItDies) {
  struct Case {
    int router;
    std::string detail;
  } cases[] = {
      {1,
       "TCP/7002 的探测在第 1 跳（198.18.1.2）之后消失，同一路径上 TCP/7001 走到了目标：拦截在第 1 跳与第 2 "
       "跳之间"},
      {2,
       "TCP/7002 的探测在第 2 跳（198.18.2.2）之后消失，同一路径上 TCP/7001 走到了目标：拦截在第 2 "
       "跳与节点之间"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router);
    startNode();
    ASSERT_EQ(nft(path->Router(c.router), "forward", "tcp dport " + std::to_string(kB) + " drop"), 0);
    const LocateRun r = client({"port", std::to_string(kA) + ";" + std::to_string(kB), "--dur", "2s"});
    clearNft(path->Router(c.router));
    ASSERT_TRUE(r.report.is_object()) << r.out;
    EXPECT_EQ(r.code, 2) << r.out;
    const Json& v = r.report["verdict"];
    EXPECT_EQ(v["kind"], "port_blocked") << v.dump(2);
    EXPECT_EQ(v["detail"].get<std::string>().rfind(c.detail, 0), 0u) << v.dump(2);
    // The terminal's walk table marks the hop.
    const std::regex marked("\\n +" + std::to_string(c.router) + "  " + LabPath::HopAddr(c.router) +
                            " [^\\n]*← TCP/7002 在这一跳之后消失\\n");
    EXPECT_TRUE(std::regex_search(r.out, marked)) << r.out;
    const Json* blocked = walkOf(r.report, kB);
    const Json* ref = walkOf(r.report, kA);
    ASSERT_TRUE(blocked && ref) << r.report.dump(2);
    std::printf("lab locate, router %d drops: blocked%s; reference%s; %d + %d probes; run %.1f s\n", c.router,
                hopsOf(*blocked).c_str(), hopsOf(*ref).c_str(), blocked->value("sent", 0),
                ref->value("sent", 0), r.seconds);
    EXPECT_EQ((*ref)["hops"].back()["ip"], path->NodeAddr());
    EXPECT_EQ((*ref)["hops"].back()["dest"], true);
    EXPECT_EQ((*blocked)["hops"][c.router - 1]["ip"], LabPath::HopAddr(c.router));
    EXPECT_FALSE((*blocked)["hops"][c.router].contains("ip"));
    EXPECT_LE(blocked->value("sent", 0), 32);
    EXPECT_NE(r.report["method"].value("notes", std::string()).find("逐跳定位"), std::string::npos);
  }
}

TEST_F(LocateLab, TheNodesOwnFirewallRefusingIsTheNodesSide) {
  ASSERT_EQ(nft(path->Node(), "input", "tcp dport " + std::to_string(kB) + " reject with tcp reset"), 0);
  const LocateRun r = client({"port", std::to_string(kA) + ";" + std::to_string(kB), "--dur", "2s"});
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.code, 2) << r.out;
  const Json& v = r.report["verdict"];
  EXPECT_EQ(v["kind"], "port_blocked");
  const std::string want = "TCP/7002 的探测走到了节点（第 3 跳），由节点自己回了 RST";
  EXPECT_EQ(v["detail"].get<std::string>().rfind(want, 0), 0u) << v.dump(2);
  const Json* blocked = walkOf(r.report, kB);
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ((*blocked)["hops"].back()["reply"], "refused");
  std::printf("lab locate, node refuses: run %.1f s, %d probes\n", r.seconds, blocked->value("sent", 0));

  // --no-locate: the same verdict without a walk.
  startNode();
  const LocateRun bare =
      client({"port", std::to_string(kA) + ";" + std::to_string(kB), "--dur", "1s", "--no-locate"});
  ASSERT_TRUE(bare.report.is_object()) << bare.out;
  EXPECT_EQ(bare.code, 2);
  EXPECT_FALSE(bare.report.contains("walks"));
  EXPECT_EQ(bare.report["verdict"]["detail"],
            "收到 RST：主机在线但该端口没有监听，或被明确拒绝（通常不是中途丢包）");
  EXPECT_EQ(bare.report["method"]["notes"].get<std::string>().find("逐跳定位"), std::string::npos);
}

TEST_F(LocateLab, TraceOfOnePort) {
  ASSERT_EQ(nft(path->Router(2), "forward", "udp dport " + std::to_string(kB) + " drop"), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* kind;
    std::string detail;
  } cases[] = {
      {{"trace", "--port", std::to_string(kB), "--udp"},
       2,
       "port_blocked",
       "UDP/7002 的探测在第 2 跳（198.18.2.2）之后消失，同一路径上 ICMP 走到了目标：拦截在第 2 跳与节点之间"},
      {{"trace", "--port", std::to_string(kA), "--udp"}, 0, "ok", "UDP/7001 的探测走到了节点（第 3 跳）"},
      {{"trace", "--port", std::to_string(kB)}, 0, "ok", "TCP/7002 的探测走到了节点（第 3 跳）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + (c.args.size() > 3 ? " udp" : " tcp"));
    const LocateRun r = client(c.args);
    ASSERT_TRUE(r.report.is_object()) << r.out;
    EXPECT_EQ(r.code, c.code) << r.out;
    const Json& v = r.report["verdict"];
    EXPECT_EQ(v["kind"], c.kind) << v.dump(2);
    EXPECT_EQ(v["detail"].get<std::string>().rfind(c.detail, 0), 0u) << v.dump(2);
    EXPECT_TRUE(r.report.contains("trace")) << "the ICMP walk beside it";
    EXPECT_EQ(r.report["walks"].size(), 1u);
    std::printf("lab trace --port %s: %.1f s\n", c.args[2].c_str(), r.seconds);
  }
}

// A bucket on everything the node sends, bigger than one test: the port
// measured first runs inside it, the second spends its rest and drops. One
// round names the second port; the rounds after it show every port at the
// link's rate.
TEST_F(LocateLab, ALinkWideBucketLargerThanOneTestBecomesTheWholePath) {
  ASSERT_TRUE(shape({"parent 1: classid 1:10 htb rate 10mbit ceil 10mbit burst 40mb cburst 40mb"}));
  const LocateRun r = rounds("link bucket over rounds");
  ASSERT_TRUE(r.report.is_object()) << r.out;
  const Json& v = r.report["verdict"];
  EXPECT_NE(v["kind"], "port_shaping") << v.dump(2);
  EXPECT_EQ(v["kind"], "degraded") << v.dump(2);
  EXPECT_NE(v["title"].get<std::string>().find("限速在整条链路上"), std::string::npos) << v.dump(2);
  EXPECT_EQ(testsOfRound(r.report, 2), 2u);
  EXPECT_EQ(testsOfRound(r.report, 3), 4u) << "the rounds disagreed, so a third ran";
  EXPECT_EQ(r.code, 1) << r.out;
}

// The same shaper, one round with --once (the shape's own confidence), then
// with the round after it (both rounds agree: "high").
TEST_F(LocateLab, APortShaperIsConfirmedWithHighConfidence) {
  ASSERT_TRUE(shape({"parent 1: classid 1:10 htb rate 10gbit",
                     "parent 1: classid 1:20 htb rate 20mbit ceil 20mbit burst 10mb cburst 10mb"},
                    "protocol ip u32 match ip sport " + std::to_string(kB) + " 0xffff flowid 1:20"));
  struct Case {
    std::vector<std::string> extra;
    size_t secondRound;
    const char* notes;
  } cases[] = {{{"--once"}, 0, "只测一轮（--once）"}, {{}, 2, "复测确认"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "rounds" : "once");
    startNode();
    const LocateRun r =
        rounds(c.extra.empty() ? "port shaper over rounds" : "port shaper, one round", c.extra);
    ASSERT_TRUE(r.report.is_object()) << r.out;
    const Json& v = r.report["verdict"];
    EXPECT_EQ(v["kind"], "port_shaping") << v.dump(2);
    EXPECT_NE(v["title"].get<std::string>().find("TCP/7002 被单独限速"), std::string::npos);
    // One round names the port with the confidence of its shape; two that agree, with "high".
    EXPECT_EQ(v["confidence"],
              c.secondRound ? std::string("high") : v["shape"]["confidence"].get<std::string>())
        << v.dump(2);
    EXPECT_EQ(testsOfRound(r.report, 2), c.secondRound);
    EXPECT_EQ(testsOfRound(r.report, 3), 0u) << "two rounds agreed";
    EXPECT_EQ(r.report["method"]["notes"].get<std::string>().rfind(c.notes, 0), 0u);
    EXPECT_EQ(r.code, 1) << r.out;
  }
}

}  // namespace
}  // namespace korvane::testsupport
