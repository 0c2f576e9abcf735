/*
 * Covers the MTU and trace commands without sending a packet: the choice of the probe port, the
 * method texts, and the step that turns a finished measurement into output and an exit code. That
 * step is driven through conclude, which hands a prepared result to concludeMTU or concludeTrace
 * and captures both streams. The tests then parse standard output as JSON and search standard
 * error for the readable text. The colour and report-only switches are global, so they are set
 * before and put back after use.
 */
#include "cmd/korvane/path_diag.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/korvane/commands.h"
#include "console/color.h"
#include "console/console.h"

namespace korvane::cli {
namespace {

// Colour codes would break the exact comparisons, so colour is off before each test, and again
// after it in case a command changed the switch.
class PathDiag : public ::testing::Test {
 protected:
  void SetUp() override { console::SetColorEnabled(false); }
  void TearDown() override { console::SetColorEnabled(false); }
};

// By default a hop has no loss and is not the destination, so the walks built below end short of
// the target.
records::Hop hop(int ttl, const char* ip, double rtt, int loss = 0, bool dest = false) {
  return {.TTL = ttl, .IP = ip, .RTTMs = rtt, .Loss = loss, .Dest = dest};
}

TEST_F(PathDiag, MTUProbePort) {
  // The port comes from the flag, then from the node's control port, then 443; 0 means not given
  // in both of the first two places.
  target withControl;
  withControl.control = 8443;
  const target without;
  struct Case {
    const char* name;
    int flag;
    // A reference, so both targets must outlive the table.
    const target& t;
    int want;
  } cases[] = {
      {"--port wins", 5000, withControl, 5000},
      {"the node's control port", 0, withControl, 8443},
      {"no control port: 443", 0, without, 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mtuPort(c.flag, c.t), c.want);
  }
}

TEST_F(PathDiag, MTUPortOutOfRangeIsRefusedBeforeAnyLookup) {
  // The nearest values outside 0 to 65535. Names under .invalid are reserved and never resolve.
  for (const char* port : {"-1", "65536"}) {
    SCOPED_TRACE(port);
    const std::vector<std::string> words = {"--port", port, "--to", "node.invalid"};
    EXPECT_EQ(cmdMTU({}, words), kExitBlocked);
  }
}

TEST_F(PathDiag, Methods) {
  common c;
  c.dur = std::chrono::seconds(8);
  c.streams = 4;
  // Rate, streams and duration are all set, yet both methods must state that there is no rate
  // limit, as neither probe runs a throughput test.
  c.rateMbps = 50;
  const report::Method mtu = mtuMethod(c);
  EXPECT_EQ(mtu.Timing, "二分探测：带 DF 位的 UDP ping，按包长逐步收敛");
  EXPECT_EQ(mtu.RateLimit, "无（探测包总量不到 50 KB）");
  EXPECT_EQ(mtu.ControlPorts, "");
  EXPECT_EQ(mtu.Clock, "客户端单调时钟");
  const report::Method trace = traceMethod(c);
  EXPECT_EQ(trace.Timing, "按 TTL 递增发送 ICMP 探测，每跳取往返时间中位数");
  EXPECT_EQ(trace.RateLimit, "无（逐跳探测不跑吞吐）");
  EXPECT_NE(trace.Notes.find("相邻两跳之差是那一段链路的代价"), std::string::npos);
}

// What a command printed: the report on standard output, everything else on
// standard error (--json).
struct Printed {
  int code;
  std::string out, err;
};

// Result is deduced from the function and the record together, so a record of the wrong type does
// not compile. The default token can never be stopped.
template <typename Result>
Printed conclude(int (*fn)(std::stop_token, const common&, const target&, const Result&), const Result& r,
                 std::stop_token ctx = {}) {
  common c;
  c.jsonOut = true;
  // Keeps the readable text off standard output, which must hold nothing but the JSON document for
  // the parse to work. It is switched back only after both captures have been read.
  console::setReportOnly(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = fn(ctx, c, hostTarget("198.18.9.2"), r);
  Printed p{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  console::setReportOnly(false);
  return p;
}

TEST_F(PathDiag, MTUOutcome) {
  // 1492 against a local 1500 is a degraded path with code 1, and equal values are fine with code
  // 0. A silent node still gets a report, inconclusive and with code 0; only a machine that cannot
  // set the DF bit gets none, just the error text.
  struct Case {
    const char* name;
    records::MTUResult in;
    int code;
    const char* kind;  // nullptr: no report
  } cases[] = {
      {"DF bit unavailable", {.Unsupported = true, .Err = "measure: 设不了 IP_MTU_DISCOVER：x"}, 1, nullptr},
      {"narrow path", {.PathMTU = 1492, .LocalMTU = 1500, .Probes = 12}, 1, "degraded"},
      {"clean path", {.PathMTU = 1500, .LocalMTU = 1500, .Probes = 2}, 0, "ok"},
      {"node silent", {.Probes = 2, .Err = "节点对 UDP ping 没有应答，无法测量路径 MTU"}, 0, "inconclusive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = conclude(concludeMTU, c.in);
    EXPECT_EQ(p.code, c.code);
    if (c.kind == nullptr) {
      EXPECT_EQ(p.out, "");
      EXPECT_EQ(p.err, c.in.Err + "\n");
      continue;
    }
    const auto doc = nlohmann::json::parse(p.out);
    EXPECT_EQ(doc["title"], "MTU 黑洞探测");
    EXPECT_EQ(doc["verdict"]["kind"], c.kind);
    EXPECT_EQ(doc["mtu"]["path_mtu"], c.in.PathMTU);
    EXPECT_EQ(doc["method"]["timing"], "二分探测：带 DF 位的 UDP ping，按包长逐步收敛");
    // Without throughput tests the field must still be an empty array, not null or absent.
    EXPECT_EQ(doc["tests"], nlohmann::json::array());
    // Compares two truth values: the path MTU line has to appear when a value was found and has to
    // be missing when it is 0.
    EXPECT_EQ(p.err.find("路径 MTU  " + std::to_string(c.in.PathMTU) + " 字节") != std::string::npos,
              c.in.PathMTU > 0);
  }
}

TEST_F(PathDiag, TraceOutcome) {
  // An error alone does not decide the outcome. With two hops in hand the trace is reported with
  // code 0; without hops the same kind of error prints one line and ends with code 1.
  const std::vector<records::Hop> two = {hop(1, "198.18.1.2", 1), hop(2, "198.18.2.2", 2)};
  struct Case {
    const char* name;
    records::TraceResult in;
    int code;
    std::string redLine;  // empty: a report
  } cases[] = {
      {"no raw socket",
       {.Host = "n", .Unsupported = true},
       1,
       "本机无法发送 TTL 探测包（Linux 下需要 root 或 CAP_NET_RAW）"},
      {"error before any hop",
       {.Host = "n", .Err = "measure: 没有解析到 IPv4 地址"},
       1,
       "measure: 没有解析到 IPv4 地址"},
      {"error after two hops",
       {.Host = "n", .IP = "198.18.9.2", .Hops = two, .Err = "measure: 设不了 IP_TTL：x"},
       0,
       ""},
      {"cut short", {.Host = "n", .IP = "198.18.9.2", .Hops = two, .Truncated = true}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = conclude(concludeTrace, c.in);
    EXPECT_EQ(p.code, c.code);
    if (!c.redLine.empty()) {
      EXPECT_EQ(p.out, "") << "no report when the trace could not run";
      EXPECT_EQ(p.err, c.redLine + "\n");
      continue;
    }
    const auto doc = nlohmann::json::parse(p.out);
    EXPECT_EQ(doc["title"], "逐跳归因");
    EXPECT_EQ(doc["trace"]["hops"].size(), 2u);
    EXPECT_EQ(doc["method"]["rate_limit"], "无（逐跳探测不跑吞吐）");
    EXPECT_NE(p.err.find("   2  198.18.2.2"), std::string::npos) << "the hops are printed: " << p.err;
  }
}

// Ctrl-C during the walk: the hops walked so far are listed and reported, the
// verdict says the walk was cut short instead of judging the destination.
TEST_F(PathDiag, InterruptedTraceListsItsHopsWithoutAVerdictOnThem) {
  // The token is stopped before the call, which puts concludeTrace in the state that Ctrl-C leaves
  // behind.
  std::stop_source stop;
  stop.request_stop();
  // The step from 1 to 40 ms gives a delay attribution something to point at, so its absence
  // further down is a real check.
  const records::TraceResult walked = {.Host = "n",
                                       .IP = "198.18.9.2",
                                       .Hops = {hop(1, "198.18.1.2", 1), hop(2, "198.18.2.2", 40)},
                                       .Err = "context canceled"};
  // An error without hops would normally suppress the report, as in TraceOutcome; after an
  // interruption a report is still due.
  const records::TraceResult none = {.Host = "n", .IP = "198.18.9.2", .Err = "context canceled"};
  for (const auto* r : {&walked, &none}) {
    SCOPED_TRACE(r->Hops.size());
    const Printed p = conclude(concludeTrace, *r, stop.get_token());
    // 130 is the shell convention for an end by Ctrl-C: 128 plus signal number 2.
    EXPECT_EQ(p.code, 130);
    const auto doc = nlohmann::json::parse(p.out);
    EXPECT_EQ(doc["verdict"]["kind"], "inconclusive");
    EXPECT_EQ(doc["verdict"]["title"], "逐跳归因被中断，没有走到目标");
    // The default array lets a missing "hops" key count as zero hops, so the walk without any
    // passes whether the key is written or not.
    EXPECT_EQ(doc["trace"].value("hops", nlohmann::json::array()).size(), r->Hops.size());
    EXPECT_EQ(p.err.find("延迟主要加在"), std::string::npos) << p.err;
  }
}

}  // namespace
}  // namespace korvane::cli
