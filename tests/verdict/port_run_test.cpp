#include "verdict/port_run.h"

#include <gtest/gtest.h>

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
