/*
 * Turns a test's samples, and optionally a control run's, into preformatted SVG coordinates and
 * labels. makeChart first fixes one scale from the highest rate and latest time of both runs, then
 * places grid, curves and knee with it, so the two curves are directly comparable. wrapLabel and
 * dirLabel return codes they don't know unchanged.
 */
#include "center/chart.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "records/human_bytes.h"

namespace korvane::center {
namespace {

// SVG y grows downward, so zero throughput sits at kBottom and the scale's maximum at kBottom -
// kHeight, which must equal kTop.
constexpr double kLeft = 34, kWidth = 618, kTop = 14, kBottom = 118, kHeight = 104;
constexpr double kKneeLabelMaxX = 392;

std::string f1(double v) { return base::Sprintf("%.1f", v); }

double maxMbps(const std::vector<records::Sample>& samples) {
  double m = 0;
  for (const records::Sample& s : samples) m = std::max(m, s.Mbps);
  return m;
}

// Reads just the last sample, so the samples must be in time order.
double lastMs(const std::vector<records::Sample>& samples) {
  return samples.empty() ? 0 : samples.back().TMs;
}

}  // namespace

std::string wrapLabel(std::string_view wrap) {
  if (wrap == "rdp") return "RDP";
  if (wrap == "tls") return "TLS";
  if (wrap == "http") return "明文 HTTP";
  if (wrap == "https") return "HTTPS";
  if (wrap == "native") return "自有协议";
  if (wrap == "http-tool") return "明文 HTTP·工具头";
  return std::string(wrap);
}

std::string dirLabel(std::string_view dir) {
  if (dir == "up") return "上行";
  if (dir == "down") return "下行";
  if (dir == "ping") return "ICMP";
  if (dir == "probe") return "探测";
  return std::string(dir);
}

std::string protoLabel(std::string_view proto) {
  std::string out(proto);
  // The inner cast matters: toupper is undefined for a negative char other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string polyline(const std::vector<records::Sample>& samples, const SampleCoord& x,
                     const SampleCoord& y) {
  std::string out;
  for (const records::Sample& s : samples) {
    if (!out.empty()) out += ' ';
    out += f1(x(s)) + "," + f1(y(s));
  }
  return out;
}

chartView makeChart(const records::Result& test, const records::Result* control,
                    const records::Verdict* verdict) {
  chartView c;
  const std::string wrap = test.Wrap.empty() ? "" : wrapLabel(test.Wrap) + " · ";
  c.Title = base::Sprintf("图　%s%s/%d %s 吞吐-时间曲线", wrap.c_str(), protoLabel(test.Proto).c_str(),
                          test.Port, dirLabel(test.Dir).c_str());
  c.Sub = base::Sprintf("%d 流 · %.1f s", std::max(test.Streams, 1), test.DurMs / 1000.0);
  c.Color = (!verdict || verdict->Kind == "ok") ? "#0F7B6C" : "#C0246A";

  double peak = maxMbps(test.Samples), span = lastMs(test.Samples);
  if (control) {
    peak = std::max(peak, maxMbps(control->Samples));
    span = std::max(span, lastMs(control->Samples));
  }
  // Headroom of 12% keeps the peak off the top edge: a peak of 100 gives 112. Without throughput
  // the fixed 1.12 avoids dividing by zero.
  const double top = peak > 0 ? 1.12 * peak : 1.12;
  // With no samples, or all at time 0, one second stands in so the x divisions stay finite.
  if (span <= 0) span = 1000;

  for (int j = 0; j < 4; ++j) {
    // Lines sit a quarter of the height apart; a top of 112 labels them 112, 84, 56 and 28. The
    // zero line gets no entry.
    const double y = kTop + 26 * j;
    c.Grid.push_back({f1(y), f1(y + 4), base::Sprintf("%.0f", (1 - 0.25 * j) * top)});
    c.XTicks.push_back({f1(kLeft + kWidth * j / 3), base::Sprintf("%.0fs", j / 3.0 * span / 1000)});
  }
  const SampleCoord x = [span](const records::Sample& s) { return kLeft + kWidth * s.TMs / span; };
  const SampleCoord y = [top](const records::Sample& s) { return kBottom - kHeight * s.Mbps / top; };
  c.Points = polyline(test.Samples, x, y);
  if (control) {
    c.ControlPoints = polyline(control->Samples, x, y);
    c.ControlLabel = base::Sprintf("对照 %d · %.1f", control->Port, control->Mbps);
  }
  if (verdict && verdict->Shape && verdict->Shape->Shaped) {
    const records::Shape& sh = *verdict->Shape;
    const double kneeX = kLeft + kWidth * sh.KneeMs / span;
    c.KneeX = f1(kneeX);
    c.KneeW = f1(std::max(0.0, kneeX - kLeft));
    // The label sits 6 units right of the knee but stops at 392, leaving a late knee's text room
    // before the right edge.
    c.KneeLabelX = f1(std::min(kneeX + 6, kKneeLabelMaxX));
    c.KneeLabel = base::Sprintf("%.2fs 掉档 · 桶容量 ≈ %s", sh.KneeMs / 1000.0,
                                records::HumanBytes(sh.BucketBytes).c_str());
  }
  return c;
}

}  // namespace korvane::center
