/*
 * Builds the matrix as one string and prints it in a single Print() call, so other rows of the
 * console cannot land inside it. Rows and columns follow the given lists; results are only looked
 * up by key, so one for an unlisted port or node does not show.
 */
#include "console/matrix_table.h"

#include "base/format.h"
#include "base/text.h"
#include "console/color.h"
#include "console/console.h"

namespace korvane::console {
namespace {

constexpr size_t kCols = 12;

// Tests in order for no entry, then not reachable, so the rate is read only from a test that got
// through: 93.42 shows as 93.4, red if shaped.
std::string cell(const std::map<std::string, MatrixEntry>& results, const std::string& key) {
  const Palette& c = colors();
  const auto it = results.find(key);
  if (it == results.end()) return paint(c.grey, base::PadRight("未测", kCols));
  const records::Result& r = it->second.Result;
  if (r.Reach != records::kReachOK) return paint(c.red, base::PadRight("不通", kCols));
  const bool shaped = it->second.Shape.Shaped;
  return paint(shaped ? c.red : c.green, base::PadRight(base::Sprintf("%.1f", r.Mbps), kCols));
}

}  // namespace

std::string matrixKey(const std::string& nodeID, int port) {
  // Node kr-01 on port 443 gives kr-01|443; a result stored under another form would show as not
  // tested.
  return base::Sprintf("%s|%d", nodeID.c_str(), port);
}

std::string matrixText(const std::vector<int>& ports, const std::vector<std::string>& nodeIDs,
                       const std::map<std::string, MatrixEntry>& results) {
  std::string out = "  " + base::PadRight("", kCols);
  for (const std::string& id : nodeIDs) out += base::PadRight(id, kCols);
  out += "\n";
  for (int port : ports) {
    out += "  " + base::PadRight(std::to_string(port), kCols);
    for (const std::string& id : nodeIDs) out += cell(results, matrixKey(id, port));
    out += "\n";
  }
  return out + "\n  " +
         paint(colors().grey, "单位 Mbps。空格宽度按无色文本对齐；带色时终端仍按可见字符计算。") + "\n";
}

void printMatrix(const std::vector<int>& ports, const std::vector<std::string>& nodeIDs,
                 const std::map<std::string, MatrixEntry>& results) {
  out().Print(matrixText(ports, nodeIDs, results));
}

}  // namespace korvane::console
