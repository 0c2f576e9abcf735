/*
 * Formats the live lines and the hop table of the path diagnostics. The text functions only return
 * strings; printTrace() does the writing, through the shared console, which settles a live line
 * first.
 */
#include "console/path_rows.h"

#include "base/format.h"
#include "console/color.h"
#include "console/console.h"
#include "records/mtu_result.h"

namespace korvane::console {
namespace {

// `jump` must hold a value when isJump is true. The later mark wins the colour: loss turns the row
// amber, the jump turns it red even with loss.
std::string hopRow(const records::Hop& h, const std::optional<verdict::HopStep>& jump, bool isJump) {
  const Palette& c = colors();
  // A silent hop has no address or time to show, so it returns before the marks.
  if (h.IP.empty())
    return base::Sprintf("  %2d  ", h.TTL) + paint(c.grey, "*  无应答（该设备通常只是不回 ICMP）");
  std::string text = base::Sprintf("  %2d  %-17s %6.1f ms", h.TTL, h.IP.c_str(), h.RTTMs);
  const std::string* color = &c.green;
  if (h.Loss >= 1) {
    text += base::Sprintf("  丢 %d%%", h.Loss);
    color = &c.amber;
  }
  if (h.Dest) text += "  ← 目标";
  if (isJump) {
    text += base::Sprintf("  ← 这一段 +%.1f ms", jump->StepMs);
    color = &c.red;
  }
  return paint(*color, text);
}

}  // namespace

std::string mtuLiveText(int size, int overhead) {
  // A 1472-byte payload with 28 bytes of overhead shows as a 1500-byte packet.
  return "  " +
         paint(colors().grey, base::Sprintf("探测中 · %d 字节的包（UDP 载荷 %d）", size + overhead, size));
}

std::string traceLiveText(const records::TraceProgress& p) {
  std::string text = base::Sprintf("探测第 %d 跳（%d/%d）", p.TTL, p.Probe, p.Probes);
  text += p.LastIP.empty() ? std::string(" · 还没有应答")
                           : base::Sprintf(" · 上一个应答 %s %.1f ms", p.LastIP.c_str(), p.LastRTTMs);
  return "  " + paint(colors().grey, text);
}

std::string traceText(const records::TraceResult& t, const std::optional<verdict::HopStep>& jump) {
  std::string out =
      "  " + paint(colors().grey, base::Sprintf("目标 %s (%s)", t.Host.c_str(), t.IP.c_str())) + "\n";
  for (size_t i = 0; i < t.Hops.size(); ++i) {
    // Compares TTLs, not positions. An index outside Hops marks no row, and the bounds test must
    // come before the access.
    const bool isJump = jump && jump->Index < t.Hops.size() && t.Hops[jump->Index].TTL == t.Hops[i].TTL;
    out += hopRow(t.Hops[i], jump, isJump) + "\n";
  }
  return out;
}

void printTrace(const records::TraceResult& t, const std::optional<verdict::HopStep>& jump) {
  out().Print(traceText(t, jump));
}

}  // namespace korvane::console
