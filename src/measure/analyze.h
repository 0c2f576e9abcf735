#pragma once
// Looking for a token-bucket shaper's mark in one test's 100 ms samples: a
// faster first part, one drop, and a slower part that stays down.

#include <span>

#include "measure/result.h"
#include "measure/verdict.h"

namespace korvane::measure {

// The burst-then-steady analysis of `samples` (time order, one per 100 ms).
// Pure; never fails.
Shape Analyze(std::span<const Sample> samples);

// The median of the samples' Mbps (mean of the middle two for an even
// count); 0 for none.
double medianMbps(std::span<const Sample> samples);

}  // namespace korvane::measure
