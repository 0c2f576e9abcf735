#pragma once
// The values behind every metric: a counter and a histogram are a few relaxed
// atomic adds where things happen (no lock, no allocation); a gauge is set, or
// read from its owner when the text is written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvane::metrics {

class Counter {
 public:
  void Add(uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

class Gauge {
 public:
  void Set(double v) { v_.store(v, std::memory_order_relaxed); }
  double Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

// Durations in fixed buckets. An observation is two adds: its bucket and the
// sum; the count is the buckets' total, so it always matches the +Inf bucket.
class Histogram {
 public:
  // `bounds` are the buckets' upper bounds in ascending order, shared by a family.
  explicit Histogram(std::span<const std::chrono::nanoseconds> bounds);

  void Observe(std::chrono::nanoseconds d);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then the +Inf bucket
    uint64_t count = 0;
    double sumSeconds = 0;
  };
  Snapshot Read() const;

 private:
  std::span<const std::chrono::nanoseconds> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // bounds_.size() + 1
  std::atomic<int64_t> sumNanos_{0};
};

}  // namespace korvane::metrics
