#pragma once
// The port-by-node table of `korvane matrix`.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "records/result.h"
#include "report/node.h"

namespace korvane::cli {

// The nodes a matrix covers, in the center's order: every online node whose ID
// is in the comma-separated `wanted` (Unicode case folded), or every online node when
// `wanted` names none. Unknown or offline IDs drop out silently.
std::vector<report::Node> chooseNodes(const std::vector<report::Node>& nodes, std::string_view wanted,
                                      const base::Time& now);

// "<node ID>|<port>": where a result is filed for the table.
std::string matrixKey(const std::string& nodeID, int port);

// A heading of node IDs, one row per port, a footnote. Cells are padded to 12
// code points before they are coloured, so colour does not shift the columns.
std::string matrixText(const std::vector<int>& ports, const std::vector<std::string>& nodeIDs,
                       const std::map<std::string, records::Result>& results);
void printMatrix(const std::vector<int>& ports, const std::vector<std::string>& nodeIDs,
                 const std::map<std::string, records::Result>& results);

}  // namespace korvane::cli
