#include "verdict/port_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace korvane::verdict {
namespace {

records::Result flat(int port, const char* reach, double mbps) {
  records::Result r;
  r.Port = port;
  r.Proto = "tcp";
  r.Dir = "down";
  r.Reach = reach;
  r.Mbps = mbps;
  r.ObservedPort = port;
  for (int i = 0; i < 30; ++i) r.Samples.push_back({i * 100, mbps});
  return r;
}

TEST(PortVerdicts, PeersAreTheControlThenTheOtherReachedPorts) {
  const std::optional<records::Result> control = flat(9000, "ok", 100);
  const std::vector<records::Result> ports = {flat(80, "ok", 95), flat(443, "refused", 0),
                                              flat(8443, "ok", 30)};
  const auto verdicts = decidePorts(control, ports);
  ASSERT_EQ(verdicts.size(), 3u);
  struct Want {
    int port;
    const char* kind;
    std::vector<int> controls;
  } want[] = {
      {80, "ok", {9000, 8443}},
      {443, "port_blocked", {9000, 80, 8443}},
      {8443, "degraded", {9000, 80}},  // under half of the best peer
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].port);
    EXPECT_EQ(verdicts[i].Port, want[i].port);
    EXPECT_TRUE(verdicts[i].Proto.empty() && verdicts[i].Dir.empty());
    EXPECT_EQ(verdicts[i].Verdict.Kind, want[i].kind);
    EXPECT_EQ(verdicts[i].Verdict.ControlPorts, want[i].controls);
  }
}

TEST(PortVerdicts, OverallVerdictAddsTheLossOrLimitLine) {
  records::Result up = flat(80, "ok", 40);
  up.Dir = "up";
  up.TCP = records::TCPStat{.Retrans = 0};
  const std::vector<records::Result> tests = {flat(80, "ok", 50), up, flat(443, "ok", 50)};
  const auto verdicts = decidePorts(std::nullopt, {tests[0], tests[2]});
  const records::Verdict v = overallVerdict(verdicts, true, tests);
  EXPECT_EQ(v.Kind, "ok");
  ASSERT_EQ(v.Evidence.size(), 3u);
  EXPECT_EQ(v.Evidence.back(), "丢包还是限速 → " + up.TCP->Note());
}

// A node that stopped answering: the series it cut (fast, then nothing) is no
// slow port, its refusal no blocked port, and it is nobody's control; the run
// says it is incomplete whatever the other ports show.
TEST(PortVerdicts, ANodeThatStoppedAnsweringConcludesNothing) {
  records::Result cut = flat(443, "ok", 90);
  for (int i = 10; i < 30; ++i) cut.Samples[static_cast<size_t>(i)].Mbps = 0;  // fast, then silence
  cut.Mbps = 30;  // over the whole test, silence included
  records::Result gone = flat(8443, "refused", 0);
  records::Result stillUp = flat(80, "ok", 90);
  struct Case {
    const char* name;
    std::vector<records::Result> ports;
    std::vector<bool> lost;
    std::vector<const char*> kinds;  // per port
    const char* run;
  };
  const Case cases[] = {
      {"cut mid-download, then refused", {cut, gone}, {true, true}, {"inconclusive", "inconclusive"},
       "inconclusive"},
      {"a port after the node came back", {cut, stillUp}, {true, false}, {"inconclusive", "inconclusive"},
       "inconclusive"},
      {"a refusal while the node was away", {stillUp, gone}, {false, true}, {"inconclusive", "inconclusive"},
       "inconclusive"},
      // The same records with the node there all along, as the verdict reads them then.
      {"the cut series beside a steady port", {cut, stillUp}, {false, false}, {"degraded", "ok"}, "degraded"},
      {"the refusal beside a steady port", {stillUp, gone}, {false, false}, {"inconclusive", "port_blocked"},
       "port_blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<records::Result> ports = c.ports;
    for (size_t i = 0; i < ports.size(); ++i) {
      ports[i].NodeLost = c.lost[i];
      if (c.lost[i]) ports[i].Err = "节点在第 1.0 秒起停止响应";
    }
    const auto verdicts = decidePorts(std::nullopt, ports);
    ASSERT_EQ(verdicts.size(), ports.size());
    bool anyLost = false;
    for (size_t i = 0; i < ports.size(); ++i) {
      SCOPED_TRACE(ports[i].Port);
      EXPECT_EQ(verdicts[i].Verdict.Kind, c.kinds[i]);
      // No port is judged against one the node did not see through.
      for (size_t k = 0; k < ports.size(); ++k)
        if (c.lost[k] && k != i) {
          const auto& used = verdicts[i].Verdict.ControlPorts;
          EXPECT_EQ(std::find(used.begin(), used.end(), ports[k].Port), used.end());
        }
      if (c.lost[i]) {
        EXPECT_FALSE(verdicts[i].Verdict.Shape.has_value());
        EXPECT_NE(verdicts[i].Verdict.Title.find("节点停止了响应"), std::string::npos);
        EXPECT_EQ(verdicts[i].Verdict.Evidence, std::vector<std::string>{ports[i].Err});
      }
      anyLost = anyLost || c.lost[i];
    }
    const records::Verdict run = overallVerdict(verdicts, true, ports);
    EXPECT_EQ(nodeLostIn(ports), anyLost);
    EXPECT_EQ(run.Kind, c.run);
    if (anyLost) {
      EXPECT_EQ(run.Confidence, "low");
      EXPECT_FALSE(run.Shape.has_value());
      EXPECT_NE(run.Title.find("测试途中节点停止了响应"), std::string::npos) << run.Title;
      for (size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(run.Title.find(std::to_string(ports[i].Port)) != std::string::npos, c.lost[i]) << run.Title;
      EXPECT_EQ(run.Evidence.size(), ports.size()) << "one line per port stays";
    }
  }
}

// With several ports the run's evidence names titles only: what locating and
// the rounds found joins it, once, unless the run's detail says it already.
TEST(PortVerdicts, FindingsJoinTheRunsVerdictOnce) {
  records::Verdict run{.Kind = "port_blocked",
                       .Title = "2 个端口中，1 有问题：TCP/443 不通",
                       .Detail = "TCP/443 的探测在第 2 跳之后消失。无任何响应",
                       .Evidence = {"80：TCP/80 正常"}};
  AddFindings(run, {"TCP/443 的探测在第 2 跳之后消失", "第 1 轮：TCP/80 95.0 Mbps → TCP/8443 20.0 Mbps",
                    "第 1 轮：TCP/80 95.0 Mbps → TCP/8443 20.0 Mbps", "80：TCP/80 正常"});
  EXPECT_EQ(run.Evidence,
            (std::vector<std::string>{"80：TCP/80 正常", "第 1 轮：TCP/80 95.0 Mbps → TCP/8443 20.0 Mbps"}));
}

}  // namespace
}  // namespace korvane::verdict
