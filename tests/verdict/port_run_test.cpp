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

}  // namespace
}  // namespace korvane::verdict
