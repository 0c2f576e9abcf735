/*
 * Checks the verdict Decide gives on one port from its own result and those of the ports measured
 * alongside it, the controls. A target that can't be reached is blocked, and one whose test hit
 * another port is void. Otherwise the target's sample series is analyzed and its rate held against
 * the fastest control, which tells a limit on this port from one on the whole link. Kinds,
 * confidences and the Chinese texts are compared exactly, and the last test repeats the comparison
 * on recorded series.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "recorded_link_bucket.h"
#include "records/round2.h"
#include "samples.h"
#include "verdict/decide.h"

namespace korvane::verdict {
namespace {

using testing::Measured;
using testing::Runs;

// A result with no rate and no samples, only the way it failed.
records::Result failed(int port, const char* reach) {
  records::Result r;
  r.Port = port;
  r.Proto = "tcp";
  r.Reach = reach;
  return r;
}

TEST(EngineDecide, UnreachableTargetIsBlocked) {
  struct Case {
    const char* name;
    records::Result target;
    std::vector<records::Result> others;
    records::Verdict want;
  };
  // A control that connected proves the link is up even at 0 Mbps, so 443 is named as evidence,
  // while port 80, which timed out, appears nowhere. The second case has no controls at all: the
  // verdict stays at high confidence and merely lacks that line.
  const Case cases[] = {
      {"refused, with a control at 0 Mbps that connected",
       failed(8443, "refused"),
       {Measured(443, 0), failed(80, "timeout")},
       {.Kind = "port_blocked",
        .Title = "TCP/8443 不通",
        .Detail = "收到 RST：主机在线但该端口没有监听，或被明确拒绝（通常不是中途丢包）",
        .Confidence = "high",
        .Evidence = {"失败形态：refused", "同时测的 TCP/443 能通（0.0 Mbps），所以不是整条链路断了"},
        .ControlPorts = {443}}},
      {"reserved is blocked too, with its explanation",
       failed(22, "reserved"),
       {},
       {.Kind = "port_blocked",
        .Title = "TCP/22 不通",
        .Detail = "节点保留端口，本次未测量（管理端口，或该地域上游封禁）",
        .Confidence = "high",
        .Evidence = {"失败形态：reserved"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decide(c.target, c.others), c.want);
  }
}

TEST(EngineDecide, WrongObservedPortVoidsTheTest) {
  records::Result target = Measured(443, 90);
  // Target and control are equally fast, so nothing but the port mismatch can spoil this verdict.
  target.ObservedPort = 8443;
  const std::vector<records::Result> others = {Measured(80, 90)};
  const records::Verdict v = Decide(target, others);
  EXPECT_EQ(v.Kind, "inconclusive");
  EXPECT_EQ(v.Confidence, "low");
  EXPECT_EQ(v.Title, "测量作废：请求端口 443，节点实际收到 8443");
  EXPECT_EQ(v.Detail, "节点的端口捕获规则不正确，本次数据描述的不是目标端口，不能发布。");
  EXPECT_TRUE(v.Evidence.empty());
  EXPECT_FALSE(v.Shape);
}

TEST(EngineDecide, WithoutUsableControlNoJudgement) {
  // Neither can serve for comparing speeds: one never connected, the other carried nothing. Unlike
  // in the blocked case, connecting at 0 Mbps isn't enough here, and the target's 100 even samples
  // don't earn it a shape.
  const std::vector<records::Result> others = {failed(80, "timeout"), Measured(8080, 0)};
  const records::Verdict v = Decide(Measured(443, 90, Runs({{100, 90}})), others);
  EXPECT_EQ(v.Kind, "inconclusive");
  EXPECT_EQ(v.Confidence, "low");
  EXPECT_EQ(v.Title, "只测了一个端口，不下限速判定");
  EXPECT_TRUE(v.ControlPorts.empty());
  EXPECT_FALSE(v.Shape);
}

TEST(EngineDecide, SteadyRatesAgainstTheBestControl) {
  struct Case {
    double target;
    const char* kind;
    const char* confidence;
    const char* title;
    const char* detail;
  };
  // The bar is half the fastest control, 100 / 2 = 50, and only a rate below it is slow: 50 itself
  // is fine. At 40 the choice of control matters, as half of the slower one would be 35 and the
  // port would pass.
  const Case cases[] = {
      {40, "degraded", "medium", "TCP/443 明显比其他端口慢（40.0 vs 100.0 Mbps）",
       "没有「先快后慢」的掉档，更像这个端口一开始就被压在固定速度，或者走了另一条转发路径。"},
      {50, "ok", "high", "TCP/443 正常，50.0 Mbps",
       "和同时测的其他端口（100.0 Mbps）差不多，没有被单独对待。"},
      {60, "ok", "high", "TCP/443 正常，60.0 Mbps",
       "和同时测的其他端口（100.0 Mbps）差不多，没有被单独对待。"},
  };
  const std::vector<records::Result> others = {Measured(80, 70, Runs({{100, 70}})),
                                               Measured(8080, 100, Runs({{100, 100}}))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const records::Verdict v = Decide(Measured(443, c.target, Runs({{100, c.target}})), others);
    EXPECT_EQ(v.Kind, c.kind);
    EXPECT_EQ(v.Confidence, c.confidence);
    EXPECT_EQ(v.Title, c.title);
    EXPECT_EQ(v.Detail, c.detail);
    // Both controls are listed in the order given, though only the fastest decides.
    EXPECT_EQ(v.Evidence,
              (std::vector<std::string>{"同时测的 TCP/80：70.0 Mbps", "同时测的 TCP/8080：100.0 Mbps"}));
    EXPECT_EQ(v.ControlPorts, (std::vector<int>{80, 8080}));
    ASSERT_TRUE(v.Shape);
    EXPECT_FALSE(v.Shape->Shaped);
  }
}

TEST(EngineDecide, ShapedTarget) {
  const auto flat = Runs({{100, 60}});
  const auto dropped = Runs({{30, 100}, {70, 10}});
  struct Case {
    const char* name;
    records::Result target;
    std::vector<records::Sample> control;
    const char* kind;
    const char* confidence;
    const char* title;
    std::vector<std::string> evidence;
  };
  // The burst amount is printed in units of 1,048,576 bytes: (100 − 10) Mbps × 3 s / 8 is
  // 33,750,000 bytes, shown as 32.2 MB; over 1.2 s it is 13,500,000, shown as 12.9. The first two
  // cases take their confidence from the target's shape. When the control dropped as well, or the
  // steady part varies too much (0.50), the burst line is left out of the evidence.
  const Case cases[] = {
      {"alone and sure: port shaping",
       Measured(443, 16, dropped),
       flat,
       "port_shaping",
       "high",
       "TCP/443 被单独限速，稳定在 10.0 Mbps",
       {"前 3.00 秒快、之后被压下来（限速器放行的突发量约 32.2 MB）", "同时测的 TCP/80：60.0 Mbps"}},
      {"alone over 40 samples: medium port shaping",
       Measured(443, 30, Runs({{12, 100}, {28, 10}})),
       flat,
       "port_shaping",
       "medium",
       "TCP/443 被单独限速，稳定在 10.0 Mbps",
       {"前 1.20 秒快、之后被压下来（限速器放行的突发量约 12.9 MB）", "同时测的 TCP/80：60.0 Mbps"}},
      {"the control dropped too: the line",
       Measured(443, 16, dropped),
       dropped,
       "degraded",
       "medium",
       "整条链路出现掉档，不止目标端口",
       {"同时测的 TCP/80：60.0 Mbps"}},
      {"too noisy to tell",
       Measured(443, 16, testing::With(Runs({{30, 100}, {70, 5}}), 31, 2, 15)),
       flat,
       "inconclusive",
       "low",
       "疑似掉档，但样本质量不足以下判定",
       {"同时测的 TCP/80：60.0 Mbps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The control's rate stays at 60 while its series changes, so in the third case it is the
    // control's drop, not its speed, that moves the blame to the line.
    const std::vector<records::Result> others = {Measured(80, 60, c.control)};
    const records::Verdict v = Decide(c.target, others);
    EXPECT_EQ(v.Kind, c.kind);
    EXPECT_EQ(v.Confidence, c.confidence);
    EXPECT_EQ(v.Title, c.title);
    EXPECT_EQ(v.Evidence, c.evidence);
    ASSERT_TRUE(v.Shape);
    // The shape describes the target's own series, so it stays shaped even when the verdict
    // doesn't single the port out.
    EXPECT_TRUE(v.Shape->Shaped);
  }
}

TEST(EngineDecide, ShapedTextsCarryTheReason) {
  const std::vector<records::Result> others = {Measured(53, 60, Runs({{100, 60}}), "udp")};
  const records::Verdict v = Decide(Measured(5000, 16, Runs({{30, 100}, {70, 10}}), "udp"), others);
  EXPECT_EQ(v.Title, "UDP/5000 被单独限速，稳定在 10.0 Mbps");
  // The detail opens with the reason Analyze gives for this series, followed by what the controls
  // add to it.
  EXPECT_EQ(v.Detail,
            "突发 100.0 Mbps 持续 3.00 s 后跌至 10.0 Mbps（比值 10.0，稳态变异系数 0.00）。"
            "同时测的其他端口没有掉档，所以不是总带宽不够，也不是本机的问题 —— 是这个端口被单独对待了。");
  EXPECT_EQ(v.Evidence.back(), "同时测的 UDP/53：60.0 Mbps");
}

// A shaper on the whole link gives its burst to the port measured first: that
// port drops to about the rate the others carried from their start. A port is
// singled out only when its steady rate is clearly (below half) under the best
// control's rate; otherwise the limit is on the whole path.
TEST(EngineDecide, DropToTheControlsRateIsTheWholePath) {
  // With a control at 20 the bar is 10: a steady 10 still counts as the whole path, while 9.99 is
  // singled out, although the title rounds it to 10.0. In the first case 10.4 is far above half of
  // 9.7.
  struct Case {
    const char* name;
    std::vector<records::Sample> target;
    double controlMbps;
    const char* kind;
    const char* title;
  } cases[] = {
      {"dropped to the control's rate", Runs({{25, 60}, {55, 10.4}}), 9.7, "degraded",
       "TCP/443 掉档后和其他端口一样慢（10.4 vs 9.7 Mbps），限速在整条链路上"},
      {"steady exactly half the best control", Runs({{25, 60}, {55, 10}}), 20, "degraded",
       "TCP/443 掉档后和其他端口一样慢（10.0 vs 20.0 Mbps），限速在整条链路上"},
      {"steady just below half the best control", Runs({{25, 60}, {55, 9.99}}), 20, "port_shaping",
       "TCP/443 被单独限速，稳定在 10.0 Mbps"},
      {"a control faster than the burst", Runs({{25, 60}, {55, 10}}), 95, "port_shaping",
       "TCP/443 被单独限速，稳定在 10.0 Mbps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<records::Result> others = {Measured(80, c.controlMbps, Runs({{80, c.controlMbps}}))};
    // The overall rate is 25 in each case, faster than the control at 20; the port can still be
    // singled out because the steady rate after the drop is what gets compared.
    const records::Verdict v = Decide(Measured(443, 25, c.target), others);
    EXPECT_EQ(v.Kind, c.kind);
    EXPECT_EQ(v.Title, c.title);
    ASSERT_TRUE(v.Shape);
    EXPECT_TRUE(v.Shape->Shaped);
    ASSERT_EQ(v.Evidence.size(), 2u);
    // Only the start is compared, since the amount that follows depends on the steady rate. The
    // 2.50 seconds are 25 samples of 100 ms.
    EXPECT_EQ(v.Evidence[0].rfind("前 2.50 秒快、之后被压下来（限速器放行的突发量约 ", 0), 0u)
        << v.Evidence[0];
    EXPECT_EQ(v.Evidence[1], "同时测的 TCP/80：" + base::Sprintf("%.1f", c.controlMbps) + " Mbps");
  }
  // The first case once more, for the confidence, control ports and full detail that the table
  // doesn't hold.
  const std::vector<records::Result> others = {Measured(80, 9.7, Runs({{80, 9.7}}))};
  const records::Verdict v = Decide(Measured(443, 25, Runs({{25, 60}, {55, 10.4}})), others);
  EXPECT_EQ(v.Confidence, "medium");
  EXPECT_EQ(v.ControlPorts, std::vector<int>{80});
  EXPECT_EQ(v.Detail,
            "突发 60.0 Mbps 持续 2.50 s 后跌至 10.4 Mbps（比值 5.8，稳态变异系数 "
            "0.00）。掉档后的速度和同时测的其他端口从头到"
            "尾的速度差不多：限速器管的是整条链路，先测的端口用掉了它放行的突发量，不是这个端口被单独对待。");
}

// The same over the series a link-wide bucket gave in the lab: the port that
// ran first is not singled out, the other is fine; with controls twice as
// fast the first port's steady rate would be clearly below them.
TEST(EngineDecide, RecordedLinkWideBucket) {
  // As recorded, the first port's steady 9.6 is well above half of 9.7. Scaled by 2.1 the other
  // port runs at 20.37, half of which is about 10.19, so the same 9.6 now falls below the bar.
  struct Case {
    const char* name;
    double controlScale;
    const char* firstKind;
    const char* firstTitle;
    const char* secondKind;
  } cases[] = {
      {"as recorded", 1, "degraded", "TCP/7001 掉档后和其他端口一样慢（9.6 vs 9.7 Mbps），限速在整条链路上",
       "ok"},
      {"the other port 2.1 times faster", 2.1, "port_shaping", "TCP/7001 被单独限速，稳定在 9.6 Mbps", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto firstSamples = testing::Series(testing::kLinkBucketFirst);
    const auto secondSamples = testing::Series(testing::kLinkBucketSecond, c.controlScale);
    const records::Result first = Measured(7001, 13.59, firstSamples);
    // The rate is scaled together with the samples, so that the result stays consistent with its
    // series.
    const records::Result second = Measured(7002, records::Round2(9.70 * c.controlScale), secondSamples);
    // Each port is the other's only control. The second one passes unscaled too: its 9.70 is more
    // than half of the first port's 13.59, a rate lifted by the burst.
    const std::vector<records::Result> firstPeers = {second}, secondPeers = {first};
    const records::Verdict v1 = Decide(first, firstPeers);
    const records::Verdict v2 = Decide(second, secondPeers);
    EXPECT_EQ(v1.Kind, c.firstKind);
    EXPECT_EQ(v1.Title, c.firstTitle);
    ASSERT_TRUE(v1.Shape);
    EXPECT_TRUE(v1.Shape->Shaped);
    EXPECT_EQ(v2.Kind, c.secondKind) << v2.Title;
    ASSERT_TRUE(v2.Shape);
    EXPECT_FALSE(v2.Shape->Shaped);
  }
}

}  // namespace
}  // namespace korvane::verdict
