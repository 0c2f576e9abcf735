/*
 * Maps combinations of label values to positions in a flat array of series and writes those series
 * out as metric text. Both family kinds size their array from the grid when constructed; At turns
 * value indexes into a position, and Write walks the positions in order, turning each back into
 * label text. Index and Text must therefore use the same digit order and sizes.
 */
#include "metrics/family.h"

#include <algorithm>

#include "metrics/text.h"

namespace korvane::metrics {

labelGrid::labelGrid(std::vector<Label> labels) : labels_(std::move(labels)) {
  // A label without values counts as one, so it cannot bring the size to zero.
  for (const Label& l : labels_) size_ *= std::max<size_t>(1, l.Values.size());
}

size_t labelGrid::Index(std::initializer_list<size_t> idx) const {
  size_t flat = 0;
  auto it = idx.begin();
  for (const Label& l : labels_) {
    const size_t n = std::max<size_t>(1, l.Values.size());
    // Indexes left out at the end count as 0. With labels of 2 and 3 values, {1, 2} gives 1 * 3 +
    // 2 = 5.
    const size_t i = it == idx.end() ? 0 : std::min(*it++, n - 1);
    flat = flat * n + i;
  }
  return flat;
}

std::string labelGrid::Text(size_t i, std::string_view extraName, std::string_view extraValue) const {
  std::vector<std::pair<std::string_view, std::string_view>> pairs(labels_.size());
  // Undoes Index from the last label back: 5 % 3 = 2, then 5 / 3 = 1.
  for (size_t k = labels_.size(); k-- > 0;) {
    const Label& l = labels_[k];
    const size_t n = std::max<size_t>(1, l.Values.size());
    pairs[k] = {l.Name, l.Values.empty() ? std::string_view() : std::string_view(l.Values[i % n])};
    i /= n;
  }
  if (!extraName.empty()) pairs.emplace_back(extraName, extraValue);
  return LabelText(pairs);
}

CounterFamily::CounterFamily(std::string name, std::string help, std::vector<Label> labels, Show show)
    : family(std::move(name), std::move(help)),
      grid_(std::move(labels)),
      show_(show),
      series_(std::make_unique<Counter[]>(grid_.Size())) {}

void CounterFamily::Write(std::string& out) const {
  WriteHeader(out, name_, help_, "counter");
  for (size_t i = 0; i < grid_.Size(); ++i) {
    const uint64_t v = series_[i].Value();
    if (v == 0 && show_ == Show::NonZero) continue;
    WriteSample(out, name_, grid_.Text(i), FormatValue(v));
  }
}

HistogramFamily::HistogramFamily(std::string name, std::string help, const std::vector<double>& bounds,
                                 std::vector<Label> labels, Show show)
    : family(std::move(name), std::move(help)), grid_(std::move(labels)), show_(show) {
  for (const double b : bounds) {
    bounds_.push_back(std::chrono::nanoseconds(static_cast<int64_t>(b * 1e9)));
    boundText_.push_back(FormatValue(b));
  }
  boundText_.emplace_back("+Inf");
  series_.reserve(grid_.Size());
  // Each histogram keeps a span over bounds_, so the vector must be complete here and never
  // reallocate afterwards.
  for (size_t i = 0; i < grid_.Size(); ++i) series_.push_back(std::make_unique<Histogram>(bounds_));
}

void HistogramFamily::Write(std::string& out) const {
  WriteHeader(out, name_, help_, "histogram");
  const std::string bucket = name_ + "_bucket", sum = name_ + "_sum", count = name_ + "_count";
  for (size_t i = 0; i < grid_.Size(); ++i) {
    // One snapshot serves all the lines of a series, so its count equals its +Inf bucket even
    // while observations continue.
    const auto snap = series_[i]->Read();
    if (snap.count == 0 && show_ == Show::NonZero) continue;
    for (size_t b = 0; b < snap.cumulative.size(); ++b)
      WriteSample(out, bucket, grid_.Text(i, "le", boundText_[b]), FormatValue(snap.cumulative[b]));
    const std::string labels = grid_.Text(i);
    WriteSample(out, sum, labels, FormatValue(snap.sumSeconds));
    WriteSample(out, count, labels, FormatValue(snap.count));
  }
}

}  // namespace korvane::metrics
