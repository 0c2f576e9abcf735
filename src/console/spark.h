#pragma once
// A one-line throughput chart of a test's 100 ms samples.

#include <string>
#include <vector>

#include "records/result.h"

namespace korvane::console {

// Exactly `width` block characters, ▁ (slowest) to █ (the fastest sample);
// "░" throughout when nothing moved.
std::string spark(const std::vector<records::Sample>& samples, int width);

}  // namespace korvane::console
