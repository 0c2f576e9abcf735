#pragma once
// The texts of `korvane proto`: the plan line announcing the eight uploads and
// the wrap-by-port grid of their rates.

#include <span>
#include <string>

#include "base/time.h"
#include "records/result.h"

namespace korvane::console {

// The grey plan line: how many cells, and roughly how long they take at `dur` each.
std::string protoPlanText(base::Duration dur);

// One row per matrix wrap, one column per matrix port. A cell that moved data
// below `slowLimit` Mbps (the matrix decision's verdict::SlowBelow) is red.
std::string protoGridText(std::span<const records::Result> results, double slowLimit);
void printProtoGrid(std::span<const records::Result> results, double slowLimit);

}  // namespace korvane::console
