/*
 * Sizes, sums and copies the per-period byte counters; totals read while streams still add may
 * miss the newest bytes.
 */
#include "measure/buckets.h"

#include <algorithm>

namespace korvane::measure {

// A 10 s test gets 100 + 2 = 102 counters; a negative duration is clamped and gets 2.
Buckets::Buckets(base::Duration dur)
    : size_(static_cast<size_t>(std::max<int64_t>(dur / kBucketPeriod, 0)) + 2),
      counts_(std::make_unique<std::atomic<int64_t>[]>(size_)) {}

int64_t Buckets::Sum() const {
  int64_t total = 0;
  for (size_t i = 0; i < size_; ++i) total += counts_[i].load(std::memory_order_relaxed);
  return total;
}

std::vector<int64_t> Buckets::Snapshot() const {
  std::vector<int64_t> out(size_);
  for (size_t i = 0; i < size_; ++i) out[i] = counts_[i].load(std::memory_order_relaxed);
  return out;
}

}  // namespace korvane::measure
