/*
 * Checks the finished strings of a chart view, so scaling and rounding are tested together. Each
 * test feeds makeChart hand-built samples, optionally with a control result and a verdict, and
 * compares coordinates, labels and colours. The expected points fit a plot running from x 34 to
 * 652 and from y 118 up to 14.
 */
#include <gtest/gtest.h>

#include "center/chart.h"

namespace korvane::center {
namespace {

using records::Result;
using records::Sample;

Result sampled(int port, std::vector<Sample> samples, double mbps = 0) {
  Result r;
  r.Port = port;
  r.Proto = "tcp";
  r.Dir = "down";
  r.Streams = 4;
  r.DurMs = 10000;
  r.Mbps = mbps;
  r.Samples = std::move(samples);
  r.Reach = records::kReachOK;
  return r;
}

std::vector<std::string> labels(const chartView& c) {
  std::vector<std::string> out;
  for (const gridLine& g : c.Grid) out.push_back(g.Label);
  return out;
}

// The grid top is the peak times 1.12, so 100 gives 112, and the lines below it step down by a
// quarter: 84, 56, 28.
TEST(Chart, ScalesTitleAndGrid) {
  Result t = sampled(443, {{0, 50}, {500, 100}, {1000, 80}});
  t.Wrap = "https";
  const chartView c = makeChart(t, nullptr, nullptr);
  EXPECT_EQ(c.Title, "图　HTTPS · TCP/443 下行 吞吐-时间曲线");
  EXPECT_EQ(c.Sub, "4 流 · 10.0 s");
  EXPECT_EQ(c.Color, "#0F7B6C");
  EXPECT_EQ(labels(c), (std::vector<std::string>{"112", "84", "56", "28"}));
  ASSERT_EQ(c.Grid.size(), 4u);
  EXPECT_EQ(c.Grid[1].Y, "40.0");
  EXPECT_EQ(c.Grid[1].LabelY, "44.0");
  ASSERT_EQ(c.XTicks.size(), 4u);
  EXPECT_EQ(c.XTicks[1].X, "240.0");
  EXPECT_EQ(c.XTicks[3].Label, "1s");
  // 100 Mbps at t=500 of 1000: x = 34 + 309, y = 118 - 104/1.12.
  EXPECT_EQ(c.Points, "34.0,71.6 343.0,25.1 652.0,43.7");
  EXPECT_TRUE(c.KneeX.empty());
  EXPECT_TRUE(c.ControlPoints.empty());
}

// A peak of zero cannot divide the scale. The labels fit a top of 1.12, whose quarters 1.12, 0.84,
// 0.56 and 0.28 round to 1, 1, 1, 0.
TEST(Chart, AllZeroSamplesUseTheMinimumScale) {
  const chartView c = makeChart(sampled(80, {{0, 0}, {100, 0}}), nullptr, nullptr);
  EXPECT_EQ(labels(c), (std::vector<std::string>{"1", "1", "1", "0"}));
  EXPECT_EQ(c.Points, "34.0,118.0 652.0,118.0");
}

TEST(Chart, ControlCurveKneeAndColour) {
  records::Verdict v;
  v.Kind = "port_shaping";
  v.Shape = records::Shape{.Shaped = true, .KneeMs = 2000, .BucketBytes = 1048576};
  // The control shares the main curve's scale: with a peak of 200 the top is 224, so 40 lands at
  // 118 - 104*40/224 = 99.4.
  const Result control = sampled(8443, {{0, 40}, {4000, 40}}, 39.96);
  const chartView c = makeChart(sampled(443, {{0, 200}, {2000, 20}}), &control, &v);
  EXPECT_EQ(c.Color, "#C0246A");
  EXPECT_EQ(c.ControlLabel, "对照 8443 · 40.0");
  EXPECT_EQ(c.ControlPoints, "34.0,99.4 652.0,99.4");
  EXPECT_EQ(c.XTicks[3].Label, "4s");  // the longer of the two curves sets the axis
  EXPECT_EQ(c.KneeX, "343.0");
  EXPECT_EQ(c.KneeW, "309.0");
  EXPECT_EQ(c.KneeLabelX, "349.0");
  EXPECT_EQ(c.KneeLabel, "2.00s 掉档 · 桶容量 ≈ 1.0 MB");
}

TEST(Chart, KneeLabelStaysInsideThePlot) {
  records::Verdict v;
  v.Kind = "ok";
  v.Shape = records::Shape{.Shaped = true, .KneeMs = 1000};
  const chartView c = makeChart(sampled(443, {{0, 10}, {1000, 10}}), nullptr, &v);
  EXPECT_EQ(c.Color, "#0F7B6C");
  EXPECT_EQ(c.KneeX, "652.0");
  // Six units right of the knee would be 658, past the plot's edge at 652, so the label is held at
  // 392.
  EXPECT_EQ(c.KneeLabelX, "392.0");
}

// Unknown codes come back unchanged.
TEST(Chart, Labels) {
  struct Case {
    std::string (*fn)(std::string_view);
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {wrapLabel, "rdp", "RDP"},          {wrapLabel, "http", "明文 HTTP"},
      {wrapLabel, "native", "自有协议"},  {wrapLabel, "http-tool", "明文 HTTP·工具头"},
      {wrapLabel, "quic", "quic"},        {dirLabel, "up", "上行"},
      {dirLabel, "ping", "ICMP"},         {dirLabel, "probe", "探测"},
      {dirLabel, "sideways", "sideways"}, {protoLabel, "udp", "UDP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.fn(c.in), c.want);
  }
}

}  // namespace
}  // namespace korvane::center
