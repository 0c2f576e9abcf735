/*
 * Checks the result rows printed for port probes, throughput tests and pings, and the verdict
 * block. Throughput tests run verdict::Analyze over the samples first and pass its result to
 * throughputRow beside the record, so the row combines measured figures with the analysis. Reach
 * and ping wording is taken from Explain, which leaves these tests to pin layout, rounding and the
 * choice of notes.
 */
#include "console/rows.h"

#include <gtest/gtest.h>

#include "console/color.h"
#include "console/spark.h"
#include "console/verdict_block.h"
#include "verdict/analyze.h"

namespace korvane::console {
namespace {

// Plain text is the default for each test, so one that enables colour need not restore it for the
// next Rows test.
class Rows : public ::testing::Test {
 protected:
  void SetUp() override { SetColorEnabled(false); }
};

records::Result result(const char* proto, int port, const char* dir, const char* reach) {
  records::Result r;
  r.Proto = proto;
  r.Port = port;
  r.Dir = dir;
  r.Reach = reach;
  return r;
}

// Builds a series from (count, rate) runs, one sample every 100 ms.
std::vector<records::Sample> steps(std::initializer_list<std::pair<int, double>> runs) {
  std::vector<records::Sample> out;
  for (auto [count, rate] : runs) {
    // The time comes from the size of the whole series, not from i, so it keeps rising across
    // runs: after 30 samples the next run starts at 3000 ms.
    for (int i = 0; i < count; ++i) out.push_back({static_cast<int>(out.size()) * 100, rate});
  }
  return out;
}

const std::string kTimeout(records::Reach(records::kReachTimeout).Explain());
const std::string kReserved(records::Reach(records::kReachReserved).Explain());
const std::string kOK(records::Reach(records::kReachOK).Explain());
const std::string kUnverified =
    "      端口号未经节点回证（capture 模式下 UDP 无法取回原始目的端口），数值本身有效\n";

// The time column is left blank unless the probe succeeded, but the explanation still starts in
// the same column. A reserved port gets the hatched mark, a failed one the solid mark.
TEST_F(Rows, Probe) {
  auto ok = result("tcp", 22, "probe", "ok");
  ok.RTTMs = 1.234;
  ok.ObservedPort = 22;
  auto mismatch = ok;
  // Differs from ok in the observed port alone, so the warning below can come from nothing else.
  mismatch.ObservedPort = 2222;
  struct Case {
    const char* name;
    records::Result in;
    std::string want;
  } cases[] = {
      {"reserved", result("tcp", 8080, "probe", "reserved"), "  ▨ TCP/8080              " + kReserved + "\n"},
      {"timeout", result("udp", 53, "probe", "timeout"), "  ■ UDP/53                " + kTimeout + "\n"},
      {"ok", ok, "  ■ TCP/22       1.23 ms  " + kOK + "\n"},
      {"observed another port", mismatch,
       "  ■ TCP/22       1.23 ms  " + kOK +
           "\n      注意：节点实际收到的是端口 2222 —— 捕获规则不对，这一行的数字不可用\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probeRow(c.in), c.want);
  }
}

// The rate shown is the record's Mbps, not a mean of the samples: 49.96 prints as 50.0 over a flat
// series of 50.
TEST_F(Rows, Throughput) {
  auto flat = result("tcp", 443, "down", "ok");
  flat.Samples = steps({{30, 50}});
  flat.Mbps = 49.96;
  flat.ObservedPort = 443;
  auto unverified = flat;
  // Zero means the node did not confirm the port, which gets a milder note than a different port
  // does: the figure still holds.
  unverified.ObservedPort = 0;
  auto mismatch = flat;
  mismatch.ObservedPort = 8443;
  auto udp = result("udp", 443, "down", "ok");
  udp.Samples = steps({{30, 50}});
  udp.Mbps = 47.5;
  udp.ObservedPort = 443;
  udp.LossPct = 5.004;
  udp.JitterMs = 0.3;
  // Err is printed as an extra line even though reach is ok.
  udp.Err = "节点未回传上行汇总";
  auto shaped = result("tcp", 8443, "down", "ok");
  // The rate falls from 100 to 10 Mbps at 3.00 s. The bucket is what passed above the sustained
  // rate: (100 - 10) × 3 / 8 = 33.75 million bytes, shown as 32.2 because the row's MB is 1048576
  // bytes.
  shaped.Samples = steps({{30, 100}, {70, 10}});
  shaped.Mbps = 37;
  shaped.ObservedPort = 8443;
  // Keeps the shaped samples, so the analysis still finds the drop and it is the row that has to
  // leave it out.
  auto lostDuring = shaped;
  lostDuring.NodeLost = true;
  lostDuring.Err = "节点在第 3.0 秒起停止响应，之后也连不上：这一项不算数，节点恢复后重测";
  // Here Err replaces the refused wording, so the row does not read as a blocked port.
  auto lostBefore = result("tcp", 443, "down", "refused");
  lostBefore.NodeLost = true;
  lostBefore.Err = "这项测试时节点没有应答，之后又能连上（节点可能重启过）：这一项不算数，不代表端口被封";
  const std::string flatSpark = spark(flat.Samples, 21);
  struct Case {
    const char* name;
    records::Result in;
    std::string want;
  } cases[] = {
      {"timeout", result("tcp", 443, "down", "timeout"), "  ■ TCP/443    下行   " + kTimeout + "\n"},
      {"ok", flat, "  ■ TCP/443    下行   " + flatSpark + "    50.0 Mbps \n"},
      {"port unverified", unverified,
       "  ■ TCP/443    下行   " + flatSpark + "    50.0 Mbps \n" + kUnverified},
      {"observed another port", mismatch,
       "  ■ TCP/443    下行   " + flatSpark +
           "    50.0 Mbps \n      注意：节点实际收到的是端口 8443 —— 本次测量描述的不是目标端口\n"},
      {"udp loss and advisory", udp,
       "  ■ UDP/443    下行   " + flatSpark +
           "    47.5 Mbps 丢包 5.00% · 抖动 0.30 ms\n      节点未回传上行汇总\n"},
      {"shaped", shaped,
       "  ■ TCP/8443   下行   " + spark(shaped.Samples, 21) + "    37.0 Mbps 掉档 @3.00s · 桶 ≈ 32.2 MB\n"},
      // The node went away: the row says so, and shows no knee in the cut series.
      {"node lost during the test", lostDuring,
       "  ▨ TCP/8443   下行   " + spark(shaped.Samples, 21) + "    37.0 Mbps \n      " + lostDuring.Err + "\n"},
      {"node lost before the test", lostBefore, "  ▨ TCP/443    下行   " + lostBefore.Err + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows with nothing after the rate still end in "Mbps " with its blank, so trimming the output
    // would break several cases.
    EXPECT_EQ(throughputRow(c.in, verdict::Analyze(c.in.Samples)), c.want);
  }
}

TEST_F(Rows, ThroughputShowsKernelCounters) {
  auto up = result("tcp", 443, "up", "ok");
  up.ObservedPort = 443;
  up.Mbps = 12;
  // The counters are optional and must exist before a field is set through the arrow.
  up.TCP = records::TCPStat{};
  up.TCP->Retrans = 0;
  const std::string row = throughputRow(up, verdict::Analyze(up.Samples));
  EXPECT_NE(row.find("上行"), std::string::npos);
  // Matches only the two counter lines, in this order and with this indent, so the rest of the row
  // can change freely.
  EXPECT_NE(row.find("      " + up.TCP->Line() + "\n      " + up.TCP->Note() + "\n"), std::string::npos);
}

// Jitter appears when MdevMs is set, even if it rounds to 0.0, and is left out when it is not.
// With no replies the min/avg/max part goes too. A host too long for its column is dropped, not
// cut, so the text after it stays aligned.
TEST_F(Rows, Ping) {
  const std::string near = "127.0.0.1";
  const std::string far = "a-very-long-node-name.example.net";
  records::PingResult good{.Sent = 3, .Recv = 3, .MinMs = 0.04, .AvgMs = 0.05, .MaxMs = 0.07, .MdevMs = 0.01};
  records::PingResult lossy{.Sent = 4, .Recv = 3, .LossPct = 25, .MinMs = 1, .AvgMs = 2, .MaxMs = 3};
  records::PingResult none{.Sent = 3, .Recv = 0, .LossPct = 100};
  struct Case {
    const char* name;
    records::PingResult ping;
    std::string dialHost;
    std::string want;
  } cases[] = {
      {"good", good, near,
       "  ■ ICMP/127.0.0.1           " + good.Explain() + "  min/avg/max 0.0/0.1/0.1 ms  抖动 0.0 ms\n"},
      {"loss", lossy, near,
       "  ■ ICMP/127.0.0.1           " + lossy.Explain() + "  min/avg/max 1.0/2.0/3.0 ms\n"},
      {"no reply, long host", none, far, "  ▨ ICMP                     " + none.Explain() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pingRow(c.ping, c.dialHost), c.want);
  }
}

TEST_F(Rows, VerdictBlock) {
  records::Verdict v;
  v.Kind = "port_shaping";
  v.Title = "TCP/8443 被单独限速，稳定在 20.0 Mbps";
  v.Confidence = "medium";
  v.Evidence = {"a", "b"};
  std::string detail;
  // 130 characters wrap into 64, 64 and 2. Each takes three bytes in UTF-8, so counting bytes
  // would break the lines elsewhere.
  for (int i = 0; i < 130; ++i) detail += i < 64 ? "甲" : (i < 128 ? "乙" : "丙");
  v.Detail = detail;
  std::string row64a, row64b;
  for (int i = 0; i < 64; ++i) row64a += "甲", row64b += "乙";
  EXPECT_EQ(verdictBlock(v), "  判定  TCP/8443 被单独限速，稳定在 20.0 Mbps\n        " + row64a +
                                 "\n        " + row64b +
                                 "\n        丙丙\n        · a\n        · b\n        置信度 中\n");
  struct Case {
    const char* confidence;
    const char* word;
  } cases[] = {{"high", "高"}, {"low", "低"}, {"", "—"}, {"odd", "—"}};
  // An empty or unknown confidence shows a dash. These verdicts also have no detail or evidence,
  // which must leave no blank lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.confidence);
    records::Verdict bare{.Kind = "ok", .Title = "t", .Confidence = c.confidence};
    EXPECT_EQ(verdictBlock(bare), std::string("  判定  t\n        置信度 ") + c.word + "\n");
  }
}

TEST_F(Rows, VerdictColourFollowsKind) {
  SetColorEnabled(true);
  struct Case {
    const char* kind;
    std::string colour;
  } cases[] = {{"ok", "\x1b[38;5;36m"},
               {"degraded", "\x1b[38;5;179m"},
               {"port_blocked", "\x1b[38;5;204m"},
               {"protocol_shaping", "\x1b[38;5;204m"},
               {"inconclusive", "\x1b[38;5;244m"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    records::Verdict v{.Kind = c.kind, .Title = "t", .Confidence = "high"};
    // rfind with position 0 can match only at the start, so this is a prefix test. The reset comes
    // before the title: only the label takes the colour.
    EXPECT_EQ(verdictBlock(v).rfind("  " + c.colour + "\x1b[1m判定\x1b[0m  t\n", 0), 0u);
  }
}

}  // namespace
}  // namespace korvane::console
