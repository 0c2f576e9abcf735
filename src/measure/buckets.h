#pragma once
// The 100 ms byte counters that every stream of one test adds to. Adds are
// relaxed atomic increments, one per transfer; summing is left to readers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/time.h"

namespace korvane::measure {

inline constexpr base::Duration kBucketPeriod = std::chrono::milliseconds(100);

class Buckets {
 public:
  // Dur/100 ms + 2 counters: the two extra ones catch bytes just after the end.
  explicit Buckets(base::Duration dur);

  // Counts n bytes transferred `since` the test start; bytes outside the list
  // (before the start, or too late) are dropped from the buckets.
  void Add(base::Duration since, int64_t n) {
    if (since < base::Duration::zero()) return;
    const auto idx = static_cast<size_t>(since / kBucketPeriod);
    if (idx >= size_) return;
    counts_[idx].fetch_add(n, std::memory_order_relaxed);
  }

  size_t size() const { return size_; }
  int64_t Sum() const;
  std::vector<int64_t> Snapshot() const;

 private:
  size_t size_;
  std::unique_ptr<std::atomic<int64_t>[]> counts_;
};

}  // namespace korvane::measure
