#pragma once
// The texts of `korvane proto`: the plan line announcing the eight uploads and
// the wrap-by-port grid of their rates.

#include <span>
#include <string>

#include "base/time.h"
#include "records/result.h"

namespace korvane::cli {

// The grey plan line: how many cells, and roughly how long they take at `dur` each.
std::string protoPlanText(base::Duration dur);

// One row per matrix wrap, one column per matrix port. A cell well below the
// fastest is red, but only when a native result is there to compare with.
std::string protoGridText(std::span<const records::Result> results);
void printProtoGrid(std::span<const records::Result> results);

}  // namespace korvane::cli
