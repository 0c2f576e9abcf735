#pragma once
// Looking for a token-bucket shaper's mark in one test's 100 ms samples: a
// faster first part, one drop, and a slower part that stays down.

#include <span>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// The burst-then-steady analysis of `samples` (time order, one per 100 ms).
// Pure; never fails.
records::Shape Analyze(std::span<const records::Sample> samples);

// The median of the samples' Mbps (mean of the middle two for an even
// count); 0 for none.
double medianMbps(std::span<const records::Sample> samples);

}  // namespace korvane::verdict
