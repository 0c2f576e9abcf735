#pragma once
// What `korvane nodes` prints: the center's node list as a table or as JSON.

#include <string>
#include <vector>

#include "base/time.h"
#include "report/node.h"

namespace korvane::console {

// The `nodes` table: a heading and one row per node.
std::string nodesTable(const std::vector<report::Node>& nodes, const base::Time& now);
// What `nodes` prints: one line of compact JSON with --json, a notice for an
// empty list, else the table.
std::string nodesOutput(const std::vector<report::Node>& nodes, bool json, const base::Time& now);

}  // namespace korvane::console
