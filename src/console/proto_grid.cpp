/*
 * Announces the upload test plan and draws its results as a grid of wraps by ports. The item count
 * and the grid loops read the same two lists, so they stay in step; the names in the plan sentence
 * are fixed text and need editing by hand when a list changes.
 */
#include "console/proto_grid.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "console/color.h"
#include "console/console.h"
#include "console/text_width.h"
#include "records/wrap_names.h"

namespace korvane::console {
namespace {

constexpr int kLabelCols = 20;
constexpr int kCellCols = 12;
// Seconds of overhead besides the tests themselves: resolving, handshakes, queueing.
constexpr double kPlanOverhead = 6;

constexpr int kProtoItems = static_cast<int>(records::kMatrixWraps.size() * records::kMatrixPorts.size());

// The last result of that wrap and port: a retried cell replaces the earlier one.
const records::Result* cellResult(std::span<const records::Result> results, std::string_view wrap, int port) {
  // Points into `results`, so it is valid no longer than they are; null when that cell has no
  // result.
  const records::Result* found = nullptr;
  for (const records::Result& r : results) {
    if (r.Wrap == wrap && r.Port == port) found = &r;
  }
  return found;
}

std::string cellText(const records::Result* r, double slowLimit) {
  const Palette& c = colors();
  // A reserved port reads like a cell that was not tested, not like a failure.
  if (r == nullptr || r->Reach == records::kReachReserved) return paint(c.grey, padW("—", kCellCols));
  if (r->Reach != records::kReachOK) return paint(c.red, padW("不通", kCellCols));
  // With a limit of 20, 12.5 is red and 20.0 green; a limit of 0 marks nothing slow.
  const bool slow = r->Mbps > 0 && r->Mbps < slowLimit;
  return paint(slow ? c.red : c.green, padW(base::Sprintf("%.1f", r->Mbps), kCellCols));
}

}  // namespace

std::string protoPlanText(base::Duration dur) {
  // Eight items of 5 s each would give 6 + 8 × 5 = 46 seconds.
  const double seconds = kPlanOverhead + kProtoItems * std::chrono::duration<double>(dur).count();
  return base::Sprintf(
      "只测上行（进节点不计费）：HTTPS / 明文 HTTP（浏览器请求头）/ 明文 HTTP（工具默认头）/ 自有协议 × "
      "TCP/443 / TCP/80，共 %d 项，约 %.0f 秒",
      kProtoItems, seconds);
}

std::string protoGridText(std::span<const records::Result> results, double slowLimit) {
  std::string heading = padW("", kLabelCols);
  for (int port : records::kMatrixPorts) heading += padW(base::Sprintf("TCP/%d", port), kCellCols);
  std::string out = "  " + heading + paint(colors().grey, "上行 Mbps") + "\n";
  for (std::string_view wrap : records::kMatrixWraps) {
    std::string row = padW(records::WrapDisplayName(wrap), kLabelCols);
    for (int port : records::kMatrixPorts) row += cellText(cellResult(results, wrap, port), slowLimit);
    out += "  " + row + "\n";
  }
  return out;
}

void printProtoGrid(std::span<const records::Result> results, double slowLimit) {
  out().Print(protoGridText(results, slowLimit));
}

}  // namespace korvane::console
