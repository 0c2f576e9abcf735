/*
 * Checks how a stored report is turned into the texts, colours and rows that its page shows. The
 * tests build reports in memory with test and withTests, pass them to buildView, or a single
 * result to makeRow, and compare the strings that come out, so the page's wording and number
 * formats are pinned here. They share nothing but these helpers and can run in any order. A change
 * of wording in the view has to be made in these tables too.
 */
#include <gtest/gtest.h>

#include "center/view.h"

namespace korvane::center {
namespace {

using records::Result;

// A reachable TCP result. Its two samples at the same speed are enough for a chart; with sampled
// false it has a speed but no curve to draw.
Result test(int port, const char* dir, double mbps, bool sampled = true, const char* wrap = "") {
  Result r;
  r.Port = port;
  r.Proto = "tcp";
  r.Dir = dir;
  r.Wrap = wrap;
  r.Mbps = mbps;
  r.Reach = records::kReachOK;
  if (sampled) r.Samples = {{0, mbps}, {100, mbps}};
  return r;
}

// The controls are port numbers, not tests: a result belongs to the control group when its port is
// in the list.
report::Report withTests(std::vector<Result> tests, std::vector<int> controls = {}, const char* kind = "ok") {
  report::Report r;
  r.ID = "KV-20260314-3FA9C0";
  r.Tests = std::move(tests);
  r.Verdict.Kind = kind;
  r.Verdict.ControlPorts = std::move(controls);
  return r;
}

// Charts come from sampled tests that aren't probes. A control normally serves as the comparison
// curve in the first chart and gets a chart of its own only when nothing else can be drawn. In the
// second row 443 and 80 are drawn, 443 with the 8443 curve beside it, and 22 gets no chart.
TEST(View, ChartSelection) {
  records::Verdict shaped;
  struct Case {
    const char* name;
    report::Report report;
    std::vector<std::string> titles;
    std::vector<bool> controlCurve;
  };
  const Case cases[] = {
      {"only a control test: drawn alone",
       withTests({test(8443, "down", 50)}, {8443}, "port_shaping"),
       {"图　TCP/8443 下行 吞吐-时间曲线"},
       {false}},
      {"three others and a control: two charts, the first with the control",
       withTests({test(8443, "down", 50), test(443, "down", 10), test(80, "down", 20), test(22, "down", 30)},
                 {8443}),
       {"图　TCP/443 下行 吞吐-时间曲线", "图　TCP/80 下行 吞吐-时间曲线"},
       {true, false}},
      {"probes and unsampled tests are skipped",
       withTests({test(443, "probe", 0), test(80, "down", 5, false), test(22, "up", 3)}),
       {"图　TCP/22 上行 吞吐-时间曲线"},
       {false}},
      {"no tests", withTests({}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const reportView v = buildView(c.report, "http://c");
    // An ASSERT, because the loop below uses the chart's index on the titles and controlCurve
    // lists as well.
    ASSERT_EQ(v.Charts.size(), c.titles.size());
    for (size_t i = 0; i < v.Charts.size(); ++i) {
      EXPECT_EQ(v.Charts[i].Title, c.titles[i]);
      EXPECT_EQ(!v.Charts[i].ControlPoints.empty(), c.controlCurve[i]);
    }
  }
  // The second chart is plain: no verdict colour.
  const reportView two = buildView(cases[1].report, "");
  EXPECT_EQ(two.Charts[1].Color, "#0F7B6C");
  // A chart that stands alone is the first one, so it does take the verdict's colour, here that of
  // port_shaping, though its curve is the control's.
  const reportView alone = buildView(cases[0].report, "");
  EXPECT_EQ(alone.Charts[0].Color, "#C0246A");
}

// A row's own facts come before the run's verdict: an unreachable or wrong port, a mark, or its
// role as a control. The verdict decides only for rows without any of these, which is why the
// control in a port_shaping run still reads as normal while its neighbour reads 异常.
TEST(View, RowStates) {
  records::Verdict shaping{.Kind = "port_shaping"};
  records::Verdict degraded{.Kind = "degraded"};
  records::Verdict ok{.Kind = "ok"};
  Result reserved = test(25, "down", 0);
  reserved.Reach = records::kReachReserved;
  Result refused = test(25, "down", 0);
  refused.Reach = records::kReachRefused;
  Result landed = test(8443, "down", 10);
  // Aimed at 8443 but seen at 8080, so its speed says nothing about the port that was asked for.
  // That outweighs its being a control.
  landed.ObservedPort = 8080;
  Result udp = test(53, "down", 10);
  udp.Proto = "udp";
  udp.LossPct = 1.234;
  udp.JitterMs = 0.5;
  struct Case {
    const char* name;
    Result test;
    bool control;
    records::Verdict verdict;
    // The outcome of comparing uploads across protocols, slow or fast; empty where no such
    // comparison applies.
    const char* mark;
    const char* state;
    const char* cls;
  };
  const Case cases[] = {
      {"reserved", reserved, false, ok, "", "节点保留 · 未测", "t-none"},
      {"port landed elsewhere, even on a control port", landed, true, ok, "", "端口不符", "t-bad"},
      {"slow", test(443, "up", 30), false, ok, "slow", "上行被压低", "t-bad"},
      {"fast", test(443, "up", 40), false, ok, "fast", "放行", "t-ok"},
      {"control", test(8443, "down", 40), true, shaping, "", "对照 · 正常", "t-ok"},
      {"shaping run", test(443, "down", 40), false, shaping, "", "异常", "t-bad"},
      {"degraded run", test(443, "down", 40), false, degraded, "", "降级", "t-warn"},
      {"plain ok", test(443, "down", 40), false, ok, "", "正常", "t-ok"},
      {"refused", refused, false, ok, "", "不通", "t-bad"},
      {"udp", udp, false, ok, "", "正常", "t-ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rowView r = makeRow(c.test, c.control, c.verdict, c.mark);
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(r.Class, c.cls);
  }
  // Loss and jitter get two decimals, so 1.234 becomes 1.23 and 0.5 becomes 0.50. The stream
  // count, which test() leaves unset, is shown as 1.
  const rowView u = makeRow(udp, false, ok, "");
  EXPECT_EQ(u.Proto, "UDP");
  EXPECT_EQ(u.Loss, "1.23");
  EXPECT_EQ(u.Jitter, "0.50");
  EXPECT_EQ(u.Streams, 1);
  // The dash stands for "not measured". A probe's 12 Mbps is no speed test, and the 0 of a refused
  // port would read as a measured speed of zero.
  const rowView probe = makeRow(test(443, "probe", 12), false, ok, "");
  EXPECT_EQ(probe.Mbps, "—");
  EXPECT_EQ(probe.Loss, "—");
  EXPECT_EQ(makeRow(refused, false, ok, "").Mbps, "—");
}

// One port's uploads under three wraps are set against each other: 30 beside 100 counts as slow,
// 40 beside 100 does not, so the line lies somewhere between. The results have no samples, which
// shows that the marks don't need a curve.
TEST(View, ProtocolComparisonMarksSlowUploads) {
  const reportView v =
      buildView(withTests({test(443, "up", 100, false, "native"), test(443, "up", 30, false, "https"),
                           test(443, "up", 40, false, "http")}),
                "");
  ASSERT_EQ(v.Rows.size(), 3u);
  EXPECT_EQ(v.Rows[0].State, "放行");
  EXPECT_EQ(v.Rows[1].State, "上行被压低");
  EXPECT_EQ(v.Rows[2].State, "放行");
  EXPECT_EQ(v.Rows[1].Wrap, "HTTPS");
}

// A step is the rise in round trip since the last hop that answered. Hop 4 costs 45 - 12 = 33 ms,
// against 12 - 10 = 2 ms for hop 3, counted across the silent hop 2, and 46 - 45 = 1 ms for hop 5.
TEST(View, HopsFindTheCostliestStep) {
  report::Report r = withTests({});
  // Each hop lists its number, address, round trip in ms, loss in percent and whether it is the
  // target.
  r.Trace = records::TraceResult{.Host = "n",
                                 .Hops = {{1, "10.0.0.1", 10, 0, false},
                                          {2, "", 0, 100, false},
                                          {3, "10.0.0.3", 12, 0, false},
                                          {4, "10.0.0.4", 45, 20, false},
                                          {5, "10.0.0.5", 46, 0, true}}};
  const reportView v = buildView(r, "");
  ASSERT_EQ(v.Hops.size(), 5u);
  EXPECT_EQ(v.Hops[1].IP, "*");
  // Without the dash, the stored 0 would make the silent hop look like the fastest one.
  EXPECT_EQ(v.Hops[1].RTT, "—");
  EXPECT_EQ(v.Hops[1].Loss, "100");
  EXPECT_EQ(v.Hops[1].Note, "无应答：这台设备通常只是不回 ICMP");
  EXPECT_EQ(v.Hops[3].Note, "这一段 +33.0 ms，是路径上最贵的一跳");
  EXPECT_TRUE(v.Hops[3].Bad);
  EXPECT_EQ(v.Hops[3].Loss, "20");
  EXPECT_EQ(v.Hops[4].Note, "目标");
  // The silent hop isn't Bad despite its 100 percent loss, because later hops answer and the path
  // clearly goes on.
  EXPECT_FALSE(v.Hops[0].Bad || v.Hops[2].Bad || v.Hops[4].Bad);
  EXPECT_FALSE(v.TraceNote.empty());
}

// Each blocked port's walk gets a table with the hop where it ends marked,
// then the walk beside it; an ICMP trace as the reference keeps its own table.
TEST(View, WalksOfBlockedPorts) {
  // Builds a TCP walk to one port; reference marks the walk to a working port that the others are
  // compared with.
  const auto walk = [](int port, std::vector<records::Hop> hops, bool reference = false) {
    return records::TraceResult{
        .Host = "n", .Port = port, .Proto = "tcp", .Hops = std::move(hops), .Reference = reference};
  };
  // The walks share these two hops, so what differs between them comes from the third.
  const records::Hop r1{1, "198.18.1.2", 0.5, 0, false}, r2{2, "198.18.2.2", 0.7, 0, false};
  report::Report r = withTests({test(443, "down", 90)});
  r.Walks = {
      walk(8443, {r1, r2, {3, "", 0, 100, false}}),
      walk(7000, {r1, r2, {.TTL = 3, .IP = "198.18.3.2", .RTTMs = 0.9, .Dest = true, .Reply = "refused"}}),
      walk(443, {r1, r2, {.TTL = 3, .IP = "198.18.3.2", .RTTMs = 0.9, .Dest = true, .Reply = "open"}}, true)};
  // Where the mark goes depends on how a walk ends. Towards 8443 nothing answers after the second
  // hop, so that last answering hop is marked. Port 7000 reaches the node, which refuses, so the
  // node itself is marked. The reference to 443 completes and gets no mark.
  reportView v = buildView(r, "");
  ASSERT_EQ(v.Walks.size(), 3u);
  EXPECT_EQ(v.Walks[0].Title, "TCP/8443 · 逐跳");
  EXPECT_EQ(v.Walks[2].Title, "TCP/443 · 对照");
  struct Want {
    // Both are indexes from 0: {0, 1} is the second hop of the walk to 8443.
    size_t walk, hop;
    std::string ip, note;
    bool bad;
  } wants[] = {
      {0, 0, "198.18.1.2", "", false},
      {0, 1, "198.18.2.2", "TCP/8443 在这一跳之后消失", true},
      {0, 2, "*", "无应答", false},
      {1, 1, "198.18.2.2", "", false},
      {1, 2, "198.18.3.2", "节点回了 RST", true},
      {2, 2, "198.18.3.2", "握手完成，走到了节点", false},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(std::to_string(w.walk) + "/" + std::to_string(w.hop));
    const hopView& h = v.Walks[w.walk].Hops.at(w.hop);
    EXPECT_EQ(h.IP, w.ip);
    EXPECT_EQ(h.Note, w.note);
    EXPECT_EQ(h.Bad, w.bad);
  }
  EXPECT_FALSE(v.WalkNote.empty());

  // A walk beside an ICMP trace: only the walk's table here.
  r.Walks = {walk(8443, {r1, r2, {3, "", 0, 100, false}})};
  r.Trace = records::TraceResult{.Host = "n", .Hops = {r1, r2, {3, "198.18.3.2", 0.9, 0, true}}};
  v = buildView(r, "");
  ASSERT_EQ(v.Walks.size(), 1u);
  EXPECT_EQ(v.Walks[0].Hops[1].Note, "TCP/8443 在这一跳之后消失");
  EXPECT_TRUE(buildView(withTests({}), "").Walks.empty());
}

// Two results for the same port and direction would look alike, so the second round is named; the
// first keeps an empty label.
TEST(View, RowsNameTheirRound) {
  Result again = test(8443, "down", 20);
  again.Round = 2;
  const reportView v = buildView(withTests({test(8443, "down", 20), again}), "");
  ASSERT_EQ(v.Rows.size(), 2u);
  EXPECT_EQ(v.Rows[0].Round, "");
  EXPECT_EQ(v.Rows[1].Round, "第 2 轮");
}

TEST(View, Strips) {
  struct Case {
    const char* name;
    // Having no usable replies can mean different things. Four sent and none received is a silent
    // path, nothing sent with an error shows that error, and Unsupported wins over the counts: its
    // row has 4 of 4 received and still reads 未测.
    std::optional<records::PingResult> ping;
    // A path of 1400 below the interface's 1500 brings the warning about large packets. Without a
    // LocalMTU only the path is named, and a PathMTU of 0 counts as no result, so both lines stay
    // empty.
    std::optional<records::MTUResult> mtu;
    const char* pingLine;
    const char* pingNote;
    const char* mtuLine;
    const char* mtuNote;
  };
  const Case cases[] = {
      {"no reply", records::PingResult{.Sent = 4}, std::nullopt, "0/4 回包",
       "ICMP 无响应：可能被路径或安全组过滤，不能据此判定主机离线", "", ""},
      {"replies with loss",
       records::PingResult{
           .Sent = 4, .Recv = 3, .LossPct = 25, .MinMs = 1, .AvgMs = 2, .MaxMs = 3, .MdevMs = 0.5},
       records::MTUResult{.PathMTU = 1400, .LocalMTU = 1500},
       "3/4 回包　min/avg/max 1.0/2.0/3.0 ms　抖动 0.5 ms",
       "存在丢包，链路本身即不稳定 —— 端口级差异要在此基础上看", "路径 1400 字节　本机接口 1500 字节",
       "中间有更窄的一段：大包会被丢弃，如果那一段不回 ICMP，就是「握手正常、传大文件卡死」的 MTU 黑洞"},
      {"unsupported, full path", records::PingResult{.Sent = 4, .Recv = 4, .Unsupported = true},
       records::MTUResult{.PathMTU = 1500}, "未测", "本机无法发送 ICMP，未做此项", "路径 1500 字节",
       "整条路径都能通过本机发得出的最大包"},
      {"unusable mtu", std::nullopt, records::MTUResult{.PathMTU = 0, .LocalMTU = 1500}, "", "", "", ""},
      {"a ping that sent nothing says why, not that the path is silent",
       records::PingResult{.Err = "measure: 没有解析到 IPv6 地址"}, std::nullopt, "未测",
       "ping 没有发出：measure: 没有解析到 IPv6 地址", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report::Report r = withTests({});
    r.Ping = c.ping;
    r.MTU = c.mtu;
    const reportView v = buildView(r, "");
    EXPECT_EQ(v.PingLine, c.pingLine);
    EXPECT_EQ(v.PingNote, c.pingNote);
    EXPECT_EQ(v.MTULine, c.mtuLine);
    EXPECT_EQ(v.MTUNote, c.mtuNote);
  }
}

// A run over both families lists each port once per family; a run over one
// family keeps its plain labels.
TEST(View, RowsOfBothFamiliesSayTheirFamily) {
  Result v4 = test(443, "down", 40), v6 = test(443, "down", 10);
  v4.Family = 4;
  v6.Family = 6;
  const reportView both = buildView(withTests({v4, v6}), "");
  ASSERT_EQ(both.Rows.size(), 2u);
  EXPECT_EQ(both.Rows[0].Proto, "TCP · IPv4");
  EXPECT_EQ(both.Rows[1].Proto, "TCP · IPv6");
  // Family is set here too, and there are again two rows, but both are IPv6: only a mix of
  // families brings the label.
  const reportView one = buildView(withTests({v6, v6}), "");
  EXPECT_EQ(one.Rows[0].Proto, "TCP");
}

TEST(View, VerdictFields) {
  report::Report r = withTests({}, {8443, 22}, "degraded");
  r.Verdict.Confidence = "medium";
  Result withTCP = test(443, "up", 10);
  // A TCPStat that is present but empty counts as measured, so the line reports 0 retransmissions.
  // The other result has none and doesn't stand in the way.
  withTCP.TCP = records::TCPStat{};
  r.Tests = std::vector{test(443, "down", 1), withTCP};
  const reportView v = buildView(r, "https://c");
  EXPECT_EQ(v.ConfidenceCN, "中");
  EXPECT_EQ(v.ControlPorts, "8443 / 22");
  EXPECT_EQ(v.VerdictColor, "#B26B00");
  EXPECT_EQ(v.TCPLine, "内核计数：重传 0");
  // An empty list gives an empty text, with no stray separator.
  EXPECT_EQ(joinInts({}), "");
  // Words the view doesn't know must not break the page: the confidence becomes a dash and the
  // kind gets a fallback colour.
  r.Verdict.Confidence = "certain";
  r.Verdict.Kind = "weird";
  EXPECT_EQ(buildView(r, "").ConfidenceCN, "—");
  EXPECT_EQ(buildView(r, "").VerdictColor, "#9A968E");
}

}  // namespace
}  // namespace korvane::center
