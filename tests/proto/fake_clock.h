#pragma once
// A steady clock the test moves by hand, so pacing is checked without sleeping.

#include <chrono>

#include "proto/pacer.h"

namespace korvane::proto {

struct FakeClock {
  Pacer::Clock::time_point now{std::chrono::hours(1)};

  Pacer::NowFn Fn() {
    return [this] { return now; };
  }
  void Advance(std::chrono::nanoseconds d) { now += d; }
};

}  // namespace korvane::proto
