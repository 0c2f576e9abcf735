/*
 * Squeezes or stretches a series of rate samples into a fixed number of block characters, scaled
 * to the series' own peak. Charts of two tests therefore compare in shape, not in height.
 */
#include "console/spark.h"

#include <algorithm>

namespace korvane::console {
namespace {

// U+2581 + level, level 0..7, as UTF-8.
std::string block(int level) {
  // Every code point used here needs three UTF-8 bytes: level 0 gives E2 96 81, level 7 gives E2
  // 96 88.
  const char32_t cp = 0x2581 + static_cast<char32_t>(level);
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

}  // namespace

std::string spark(const std::vector<records::Sample>& samples, int width) {
  std::string out;
  if (width <= 0) return out;
  double top = 0;
  for (const auto& s : samples) top = std::max(top, s.Mbps);
  if (samples.empty() || !(top > 0)) {
    for (int j = 0; j < width; ++j) out += "░";
    return out;
  }
  const size_t n = samples.size();
  const auto w = static_cast<size_t>(width);
  for (size_t j = 0; j < w; ++j) {
    const size_t lo = n * j / w;
    // The lower bound of lo + 1 gives each cell at least one sample, so the division below is
    // never by zero. With 10 samples and 21 cells, cells 0 to 2 all show sample 0.
    const size_t hi = std::min(std::max(n * (j + 1) / w, lo + 1), n);
    double sum = 0;
    for (size_t i = lo; i < hi; ++i) sum += samples[i].Mbps;
    const double avg = sum / static_cast<double>(hi - lo);
    const double ratio = avg / top;  // at most 1; NaN or negative falls to level 0
    // The cast truncates: a ratio of 0.5 gives 3.5 and so level 3, and level 7 needs an average
    // equal to the peak.
    const int level = ratio > 0 ? std::clamp(static_cast<int>(ratio * 7), 0, 7) : 0;
    out += block(level);
  }
  return out;
}

}  // namespace korvane::console
