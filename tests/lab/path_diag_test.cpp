// korvane mtu and trace across a routed path: the client and korvaned joined
// through router namespaces, with a narrow link, a delay link, and routers
// that keep their ICMP to themselves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "path/icmp_ping.h"
#include "support/lab_path.h"
#include "support/netns.h"
#include "support/process.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Runs the client's path diagnostics over a chain of namespaces and checks exit codes, printed
// text and JSON reports. build() lays out the path and starts the node at its far end; client()
// then runs the program at the near end, so it needs a build() first. Rules added with nft()
// silence a hop, hide an ICMP error or count bytes, and must also follow build(), which replaces
// the path. The first test checks the delay link itself with plain pings, and the last one reads
// published reports back from a center.
constexpr int kNodePort = 7001;
constexpr int kCenterPort = 7600;

struct ClientRun {
  int code = -1;
  std::string out;  // what a person sees: standard error with --json, else standard output
  std::string err;
  // Null without --json and a discarded value when the output was not JSON. is_object() is false
  // for both, so the tests ask that before they read a key.
  Json report;
  double seconds = 0;
};

class PathLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the lab needs root";
    if (Sh("command -v nft >/dev/null && command -v ip >/dev/null && command -v setpriv >/dev/null") != 0) {
      GTEST_SKIP() << "nft, ip or setpriv missing";
    }
  }
  // Programs stop before their namespaces go.
  void TearDown() override {
    // When SetUp skipped, these pointers are still null and the resets do nothing.
    node.reset();
    center.reset();
    path.reset();
  }

  // A fresh path each time: a path MTU the client learned stays cached for
  // minutes and would hide the next case's black hole.
  void build(const PathLayout& layout) {
    node.reset();
    path.reset();
    path = std::make_unique<LabPath>(layout);
    ASSERT_TRUE(path->Ok());
    // Over both families the node listens on every address.
    std::vector<std::string> argv = {BinPath("korvaned"),       "--id",     "lab-path", "--ports",
                                     std::to_string(kNodePort), "--iperf3", ""};
    if (!layout.ipv6) argv.insert(argv.end(), {"--bind", path->NodeAddr()});
    node = std::make_unique<Process>(path->Node().Exec(argv));
    ASSERT_TRUE(node->WaitForLog("range mode:")) << node->Stderr();
  }

  // korvane in the client's namespace against the node (its IPv4 address unless `to` names another).
  ClientRun client(std::vector<std::string> args, bool json = true, std::vector<std::string> prefix = {},
                   const std::string& to = "") const {
    std::vector<std::string> argv = prefix;
    argv.push_back(BinPath("korvane"));
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& extra : {std::string("--to"), to.empty() ? path->NodeAddr() : to})
      argv.push_back(extra);
    if (json) argv.push_back("--json");
    const auto start = std::chrono::steady_clock::now();
    Process p(path->Client().Exec(argv));
    ClientRun r;
    const auto code = p.Wait(120s);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.code = code ? *code : p.Stop();
    r.err = p.Stderr();
    r.out = json ? r.err : p.Stdout();
    if (json) r.report = Json::parse(p.Stdout(), nullptr, false);
    return r;
  }

  // What `nft list` says in `ns` about rule counters: the bytes of the first.
  static long counterBytes(const Netns& ns, const std::string& chain) {
    // A rule listed with "counter packets 12 bytes 840" gives 840. Without a match the result is
    // -1, which fails the callers' checks for more than 0.
    Process p(ns.Exec({"nft", "list", "chain", "inet", "lab", chain}));
    p.Wait(10s);
    std::smatch m;
    // The match points into this string, so it has to be a named variable that outlives the
    // search.
    const std::string text = p.Stdout();
    return std::regex_search(text, m, std::regex("bytes ([0-9]+)")) ? std::stol(m[1]) : -1;
  }

  static int nft(const Netns& ns, const std::string& chain, const std::string& hook,
                 const std::string& rule) {
    // The quotes keep the braces and the semicolon from the shell. The rule itself is passed
    // unquoted, so it must hold nothing that a shell would interpret. The result is 0 only when
    // all three commands succeed.
    return ns.Run("nft add table inet lab && nft add chain inet lab " + chain + " '{ type filter hook " +
                  hook + " priority 0; }' && nft add rule inet lab " + chain + " " + rule);
  }

  // Declared before the processes and therefore destroyed after them, in the same order as
  // TearDown.
  std::unique_ptr<LabPath> path;
  std::unique_ptr<Process> node, center;
};

TEST_F(PathLab, DelayRelayAddsTheDelayItIsAskedFor) {
  for (int delay : {0, 30}) {
    SCOPED_TRACE(delay);
    build({.routers = 2, .delayLink = 1, .delayMs = delay});
    records::PingResult ping;
    path->Client().Within([&] { ping = korvane::path::PingICMP({}, path->NodeAddr(), 10, 1s); });
    std::printf(
        "lab relay: asked %d ms one way, ping min/avg/max/mdev %.2f/%.2f/%.2f/%.2f ms, %d/%d replies\n",
        delay, ping.MinMs, ping.AvgMs, ping.MaxMs, ping.MdevMs, ping.Recv, ping.Sent);
    ASSERT_EQ(ping.Recv, 10) << ping.Err;
    // A busy machine only ever adds to a round trip: the fastest one shows
    // what the link itself costs.
    EXPECT_GE(ping.MinMs, delay);
    EXPECT_LT(ping.MinMs, delay + 3);
  }
}

TEST_F(PathLab, MTU) {
  struct Case {
    const char* name;
    PathLayout layout;
    bool blackHole;
    int pathMTU;
    const char* kind;
    int code;
  };
  // The first two rows differ only in blackHole and expect the same 1492: with the router's error
  // dropped, the client has to work the size out from probes that go unanswered.
  const Case cases[] = {
      {"1492 middle link", {.routers = 3, .narrowLink = 1, .narrowMTU = 1492}, false, 1492, "degraded", 1},
      {"1492 black hole", {.routers = 3, .narrowLink = 1, .narrowMTU = 1492}, true, 1492, "degraded", 1},
      {"clean path", {.routers = 3}, false, 1500, "ok", 0},
      {"client interface 1400", {.routers = 3, .clientMTU = 1400}, false, 1398, "degraded", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.layout);
    // The router before the narrow link drops its own "fragmentation needed".
    if (c.blackHole) {
      // The router creates this error itself, so it passes the output hook, not the forward hook.
      // The counter lets the end of the loop prove that the rule had something to drop.
      ASSERT_EQ(nft(path->Router(1), "out", "output",
                    "icmp type destination-unreachable icmp code frag-needed counter drop"),
                0);
    }
    // A rule with a counter and no verdict lets the packets pass; it only adds up what the client
    // sends to the node's port, to hold the probing under 50 KiB.
    ASSERT_EQ(nft(path->Client(), "out", "output",
                  "ip daddr " + path->NodeAddr() + " udp dport " + std::to_string(kNodePort) + " counter"),
              0);
    const ClientRun r = client({"mtu", "--port", std::to_string(kNodePort)});
    ASSERT_TRUE(r.report.is_object()) << r.out;
    // Indexing a const Json requires the key to exist, while value() falls back to its default;
    // the line printed below therefore copes with absent fields.
    const Json& mtu = r.report["mtu"];
    const long sent = counterBytes(path->Client(), "out");
    std::printf("lab mtu %-22s path %d, local %d, %d probes, %.2f s, %ld bytes sent\n", c.name,
                mtu.value("path_mtu", 0), mtu.value("local_mtu", 0), mtu.value("probes", 0), r.seconds, sent);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(mtu["path_mtu"], c.pathMTU) << r.out;
    EXPECT_EQ(r.report["verdict"]["kind"], c.kind);
    EXPECT_EQ(r.report["title"], "MTU 黑洞探测");
    EXPECT_NE(r.out.find("路径 MTU  " + std::to_string(c.pathMTU) + " 字节"), std::string::npos) << r.out;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 50 * 1024);
    if (c.blackHole) {
      EXPECT_GT(counterBytes(path->Router(1), "out"), 0) << "the router had something to drop";
    }
  }
}

TEST_F(PathLab, TraceNamesTheCostlyHop) {
  // Link 2 joins router 2 and router 3: packets towards the node wait 30 ms there.
  build({.routers = 3, .delayLink = 2, .delayMs = 30});
  // Five probes a hop: the median stays put when a busy machine delays one answer.
  const ClientRun r = client({"trace", "--probes", "5"});
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.code, 0) << r.out;
  const Json& hops = r.report["trace"]["hops"];
  // Three routers and the node make four hops.
  ASSERT_GE(hops.size(), 4u) << r.out;
  std::printf("lab trace with a 30 ms link:");
  for (const Json& h : hops) std::printf(" %s %.2f ms;", h.value("ip", "*").c_str(), h.value("rtt_ms", 0.0));
  std::printf(" %.2f s\n", r.seconds);
  EXPECT_EQ(hops.back()["ip"], path->NodeAddr());
  EXPECT_EQ(hops.back()["dest"], true);
  const Json& v = r.report["verdict"];
  EXPECT_EQ(v["kind"], "ok");
  const std::string title = v["title"];
  std::smatch m;
  // The groups are the hop number, its address and the added milliseconds. The delay sits on link
  // 2, so router 3 is the first hop whose answer shows it.
  ASSERT_TRUE(std::regex_search(title, m, std::regex("第 (\\d+) 跳（([0-9.]+)）：这一段增加约 ([0-9.]+) ms")))
      << title;
  EXPECT_EQ(m[2], LabPath::HopAddr(3)) << title;
  // The step compares the times of two hops, so jitter can push it to either side of 30 ms; the
  // window leaves more room above, where a busy machine adds time.
  EXPECT_GE(std::stod(m[3]), 27) << title;
  EXPECT_LT(std::stod(m[3]), 45) << title;
  // The table marks the step on that hop's line and the destination on the last.
  const std::regex stepLine(LabPath::HopAddr(3) + " +[0-9.]+ ms  ← 这一段 \\+[0-9.]+ ms");
  EXPECT_TRUE(std::regex_search(r.out, stepLine)) << r.out;
  EXPECT_NE(r.out.find(path->NodeAddr()), std::string::npos);
  EXPECT_NE(r.out.find("← 目标"), std::string::npos) << r.out;
}

TEST_F(PathLab, TraceTimeOnAnAnsweringPath) {
  build({.routers = 3});
  const ClientRun r = client({"trace"});
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.code, 0) << r.out;
  const Json& hops = r.report["trace"]["hops"];
  ASSERT_EQ(hops.size(), 4u) << r.out;
  for (size_t k = 0; k < hops.size(); ++k) {
    // HopAddr counts from 1, so index 0 is router 1 and index 3, the node itself, is compared with
    // HopAddr(4).
    EXPECT_EQ(hops[k]["ip"], LabPath::HopAddr(static_cast<int>(k) + 1));
    EXPECT_EQ(hops[k]["loss_pct"], 0) << "no router held back an answer";
  }
  std::printf("lab trace 4 hops x 3 probes, every hop answering: %.2f s\n", r.seconds);
  EXPECT_EQ(r.out.find("探测第"), std::string::npos) << "no live line with --json";
  EXPECT_LT(r.seconds, 10) << "no probe waited out its time-out";
}

// On a terminal one status line follows the probing and is blanked out
// before the results print.
TEST_F(PathLab, LiveLineOnATerminal) {
  if (Sh("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) missing";
  build({.routers = 1});
  // live is a status line that must have appeared and firstResult the start of the results. In the
  // mtu row, 68 bytes are 20 of IP header, 8 of UDP header and 40 of payload.
  struct Case {
    std::string args, live, firstResult;
  } cases[] = {
      {"trace --probes 1", "探测第 1 跳（1/1） · 还没有应答", "   1  " + LabPath::HopAddr(1)},
      {"mtu --port " + std::to_string(kNodePort), "探测中 · 68 字节的包（UDP 载荷 40）",
       "路径 MTU  1500 字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // script gives the client a pseudo-terminal, so the status line and the results arrive in one
    // stream; -e passes on the client's exit code and /dev/null takes the recording.
    Process p(path->Client().Exec(
        {"script", "-qec", BinPath("korvane") + " " + c.args + " --to " + path->NodeAddr() + " --no-color",
         "/dev/null"}));
    const auto code = p.Wait(60s);
    EXPECT_TRUE(code.has_value());
    const std::string out = p.Stdout();
    // The last showing of the status line and the first result bound the stretch in which the
    // blanking has to occur.
    const size_t live = out.rfind(c.live);
    const size_t result = out.find(c.firstResult);
    ASSERT_NE(live, std::string::npos) << out;
    ASSERT_NE(result, std::string::npos) << out;
    ASSERT_LT(live, result);
    // A carriage return, ten or more spaces and another carriage return overwrite the line in
    // place.
    EXPECT_TRUE(std::regex_search(out.substr(live, result - live), std::regex("\r {10,}\r")))
        << "the last status line is blanked out before the results: " << out;
  }
}

TEST_F(PathLab, SilentRouterPrintsAStarLine) {
  build({.routers = 3});
  // Only the router's own time-exceeded answers are dropped. What it forwards still passes, so
  // hops 3 and 4 answer as usual.
  ASSERT_EQ(nft(path->Router(2), "out", "output", "icmp type time-exceeded drop"), 0);
  const ClientRun r = client({"trace", "--probes", "1"}, false);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   1  " + LabPath::HopAddr(1)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   2  *  无应答（该设备通常只是不回 ICMP）"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   3  " + LabPath::HopAddr(3)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   4  " + path->NodeAddr()), std::string::npos) << r.out;
}

TEST_F(PathLab, SilentDestinationIsCutShortAfterFiveSilentHops) {
  build({.routers = 3});
  // The probes still cross all the routers and are dropped only on arrival, so hops 1 to 3 answer
  // and nothing after them does.
  ASSERT_EQ(nft(path->Node(), "in", "input", "icmp type echo-request drop"), 0);
  const ClientRun r = client({"trace", "--probes", "1"});
  ASSERT_TRUE(r.report.is_object()) << r.out;
  EXPECT_EQ(r.code, 0) << r.out;
  const Json& t = r.report["trace"];
  // Three answering hops and five silent ones: 3 + 5 = 8.
  ASSERT_EQ(t["hops"].size(), 8u) << r.out;
  EXPECT_EQ(t["hops"][2]["ip"], LabPath::HopAddr(3));
  EXPECT_FALSE(t["hops"][3].contains("ip"));
  EXPECT_EQ(t["truncated"], true);
  EXPECT_FALSE(t.value("dest_answers", false));
  const Json& v = r.report["verdict"];
  // On loopback namespaces the answering hops differ by hundredths of a
  // millisecond, so a (tiny) costliest step may or may not be named after it.
  const std::string title = v["title"].get<std::string>();
  const std::string cutShort = "走了 8 跳没到目标，最后有应答的是第 3 跳 " + LabPath::HopAddr(3);
  // rfind with position 0 tests whether the text starts with the given string.
  EXPECT_EQ(title.rfind(cutShort, 0), 0u) << v.dump();
  // substr throws when its start lies past the end. The EXPECT above doesn't stop the test, so a
  // shorter title has to be clamped here.
  const std::string rest = title.substr(std::min(title.size(), cutShort.size()));
  EXPECT_TRUE(rest.empty() || rest.rfind("；能看到的部分里，延迟主要加在第 ", 0) == 0) << v.dump();
  EXPECT_EQ(v["detail"].get<std::string>().rfind("目标本身对 ICMP 不应答", 0), 0u) << v.dump();
  std::printf("lab trace cut short (--probes 1): %.2f s\n", r.seconds);
}

// Client, router and node over IPv6, the router-node link 1400 bytes wide and
// the router keeping its "packet too big" to itself: trace -6 names both hops
// and the node as the destination; mtu -6 finds the 1400 by the sizes that
// get an answer, and calls it degraded.
TEST_F(PathLab, IPv6TraceAndBlackHoleMTU) {
  build({.routers = 1, .narrowLink = 1, .narrowMTU = 1400, .ipv6 = true});
  ASSERT_EQ(nft(path->Router(1), "out", "output", "icmpv6 type packet-too-big counter drop"), 0);
  const std::string node6 = path->NodeAddr6();

  // Three probes a hop: the first packet of a fresh path waits about a second
  // for neighbour discovery, and the median leaves it out.
  const ClientRun trace = client({"trace", "-6", "--probes", "3"}, true, {}, node6);
  ASSERT_TRUE(trace.report.is_object()) << trace.out;
  EXPECT_EQ(trace.code, 0) << trace.out;
  const Json& hops = trace.report["trace"]["hops"];
  std::printf("lab trace -6:");
  for (const Json& h : hops) std::printf(" %s %.2f ms;", h.value("ip", "*").c_str(), h.value("rtt_ms", 0.0));
  std::printf(" %.2f s\n", trace.seconds);
  ASSERT_EQ(hops.size(), 2u) << trace.out;
  EXPECT_EQ(hops[0]["ip"], LabPath::HopAddr6(1));
  EXPECT_FALSE(hops[0].value("dest", false));
  EXPECT_LT(hops[0].value("rtt_ms", 0.0), 500) << "the median leaves out the first packet's wait";
  EXPECT_EQ(hops[1]["ip"], node6);
  EXPECT_EQ(hops[1]["dest"], true);
  EXPECT_EQ(trace.report["trace"]["ip"], node6);
  EXPECT_NE(trace.out.find(node6), std::string::npos);
  EXPECT_NE(trace.out.find("← 目标"), std::string::npos) << trace.out;
  EXPECT_EQ(trace.report["method"]["timing"],
            "按跳数上限（hop limit）递增发送 ICMPv6 探测，每跳取往返时间中位数");

  const ClientRun mtu = client({"mtu", "-6", "--port", std::to_string(kNodePort)}, true, {}, node6);
  ASSERT_TRUE(mtu.report.is_object()) << mtu.out;
  const Json& m = mtu.report["mtu"];
  std::printf("lab mtu -6 1400 black hole: path %d, local %d, %d probes, %.2f s\n", m.value("path_mtu", 0),
              m.value("local_mtu", 0), m.value("probes", 0), mtu.seconds);
  EXPECT_EQ(mtu.code, 1) << mtu.out;
  EXPECT_EQ(m["path_mtu"], 1400) << mtu.out;
  EXPECT_EQ(m["family"], 6);
  EXPECT_EQ(mtu.report["verdict"]["kind"], "degraded");
  EXPECT_NE(mtu.out.find("路径 MTU  1400 字节"), std::string::npos) << mtu.out;
  EXPECT_GT(counterBytes(path->Router(1), "out"), 0) << "the router had a packet too big to drop";
}

TEST_F(PathLab, TraceWithoutRawSocketsFails) {
  build({.routers = 1});
  // A program started by root gains capabilities from both the bounding and the inheritable set,
  // so net_raw has to leave both.
  const ClientRun r =
      client({"trace"}, true, {"setpriv", "--bounding-set", "-net_raw", "--inh-caps", "-net_raw"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("本机无法发送 TTL 探测包（Linux 下需要 root 或 CAP_NET_RAW）"), std::string::npos)
      << r.err;
  EXPECT_FALSE(r.report.is_object()) << "no report when the trace cannot run";
}

// Both reports, published to a center in the client's namespace, render
// their MTU strip and hop table on the report page.
TEST_F(PathLab, PublishedReportsShowMTUAndHops) {
  build({.routers = 2, .narrowLink = 1, .narrowMTU = 1492});
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/kvpathlab-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string centerURL = "http://127.0.0.1:" + std::to_string(kCenterPort);
  center = std::make_unique<Process>(
      path->Client().Exec({BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(kCenterPort),
                           "--data", std::string(dir)}));
  bool up = false;
  // Loopback belongs to one namespace, so the wait, the client and curl must all run in the one
  // where the center listens.
  path->Client().Within([&] { up = WaitForPort(kCenterPort, 10s); });
  ASSERT_TRUE(up) << center->Stderr();
  // Fetches the page behind the report link that the client printed. Without a link it returns an
  // empty string, so the searches below fail and show the client's output.
  const auto page = [&](const ClientRun& r) {
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex("报告  (http://\\S+)"))) return std::string();
    Process curl(path->Client().Exec({"curl", "-s", m[1]}));
    curl.Wait(10s);
    return curl.Stdout();
  };
  const ClientRun mtu =
      client({"mtu", "--port", std::to_string(kNodePort), "--publish", "--center", centerURL});
  EXPECT_EQ(mtu.code, 1) << mtu.out;
  const std::string mtuPage = page(mtu);
  EXPECT_NE(mtuPage.find("路径 1492 字节"), std::string::npos) << mtu.out << mtuPage.substr(0, 2000);
  const ClientRun trace = client({"trace", "--probes", "1", "--publish", "--center", centerURL});
  EXPECT_EQ(trace.code, 0) << trace.out;
  const std::string tracePage = page(trace);
  EXPECT_NE(tracePage.find("逐 跳"), std::string::npos) << trace.out << tracePage.substr(0, 2000);
  EXPECT_NE(tracePage.find(path->NodeAddr()), std::string::npos);
  // The center has to stop before its data directory is removed.
  center.reset();
  Sh(std::string("rm -rf ") + dir);
}

}  // namespace
}  // namespace korvane::testsupport
