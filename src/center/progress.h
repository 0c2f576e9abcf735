#pragma once
// The least a peer must move to keep its connection: `minBytes` of a body or
// an answer within every `window`. An honest publish from a throttled link
// (8 MiB at 1 Mbit/s is over a minute) passes; a trickle does not, however
// long the whole transfer may take.

#include <chrono>
#include <cstdint>

namespace korvane::center {

struct ProgressRule {
  std::chrono::steady_clock::duration window = std::chrono::seconds(10);
  int64_t minBytes = 80 << 10;  // 64 kbit/s averaged over a window
};

class ProgressDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressDeadline(ProgressRule rule, Clock::time_point start) : rule_(rule), mark_(start) {}

  // Notes that `total` bytes have moved so far, at `now`.
  void Advance(int64_t total, Clock::time_point now);
  // The transfer ends unless the next `minBytes` have moved by then.
  Clock::time_point Deadline() const { return mark_ + rule_.window; }

 private:
  ProgressRule rule_;
  Clock::time_point mark_;  // when the last `minBytes` were complete
  int64_t markBytes_ = 0;
};

}  // namespace korvane::center
