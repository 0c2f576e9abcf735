/*
 * Sorts durations into separate atomic buckets and adds them up only when read, which keeps
 * recording cheap.
 */
#include "metrics/metric.h"

#include <algorithm>

namespace korvane::metrics {

Histogram::Histogram(std::span<const std::chrono::nanoseconds> bounds)
    : bounds_(bounds), buckets_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {}

void Histogram::Observe(std::chrono::nanoseconds d) {
  // A bound is inclusive: an observation equal to it falls in its bucket.
  const auto i = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), d) - bounds_.begin());
  // Above the last bound the search returns the end, which is the index of the extra +Inf slot.
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sumNanos_.fetch_add(d.count(), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.cumulative.reserve(bounds_.size() + 1);
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    s.count += buckets_[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(s.count);
  }
  // Loaded apart from the buckets, so a concurrent Observe may show in one and not yet the other.
  s.sumSeconds = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

}  // namespace korvane::metrics
