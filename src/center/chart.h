#pragma once
// Throughput-over-time charts of the report page, as ready-to-print SVG
// coordinates (view box 660 x 150, plot area x 34..652, y 14..118).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::center {

struct gridLine {
  std::string Y, LabelY, Label;
};

struct xtick {
  std::string X, Label;
};

struct chartView {
  std::string Title, Sub, Color, Points, ControlPoints, ControlLabel;
  std::vector<gridLine> Grid;
  std::vector<xtick> XTicks;
  std::string KneeX, KneeW, KneeLabelX, KneeLabel;  // empty when no knee is drawn
};

// `control` and `verdict` may be null.
chartView makeChart(const records::Result& test, const records::Result* control,
                    const records::Verdict* verdict);

using SampleCoord = std::function<double(const records::Sample&)>;
// "x,y x,y ..." with one decimal each; empty for no samples.
std::string polyline(const std::vector<records::Sample>& samples, const SampleCoord& x, const SampleCoord& y);

// Display labels shared by charts and table rows.
std::string wrapLabel(std::string_view wrap);
std::string dirLabel(std::string_view dir);
std::string protoLabel(std::string_view proto);

}  // namespace korvane::center
