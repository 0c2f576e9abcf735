#pragma once
// The port-by-node table of `korvane matrix`.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::console {

// One cell of the table: the test, and the shape the analysis found in its
// samples (a shaped cell is red).
struct MatrixEntry {
  records::Result Result;
  records::Shape Shape;
};

// "<node ID>|<port>": where a result is filed for the table.
std::string matrixKey(const std::string& nodeID, int port);

// A heading of node IDs, one row per port, a footnote. Cells are padded to 12
// code points before they are coloured, so colour does not shift the columns.
std::string matrixText(const std::vector<int>& ports, const std::vector<std::string>& nodeIDs,
                       const std::map<std::string, MatrixEntry>& results);
void printMatrix(const std::vector<int>& ports, const std::vector<std::string>& nodeIDs,
                 const std::map<std::string, MatrixEntry>& results);

}  // namespace korvane::console
