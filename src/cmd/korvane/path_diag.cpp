#include "cmd/korvane/path_diag.h"

#include "base/format.h"
#include "cmd/korvane/color.h"
#include "cmd/korvane/console.h"
#include "cmd/korvane/method.h"
#include "path/mtu.h"
#include "verdict/trace_decide.h"

namespace korvane::cli {
namespace {

constexpr int kDefaultMTUPort = 443;

std::string hopRow(const records::Hop& h, const std::optional<verdict::HopStep>& jump, bool isJump) {
  const Palette& c = colors();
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

int mtuPort(int flagPort, const target& t) {
  if (flagPort != 0) return flagPort;
  return t.control >= 1 ? t.control : kDefaultMTUPort;
}

report::Method mtuMethod(const common& c) {
  report::Method m = methodOf("", c);
  m.Timing = "二分探测：带 DF 位的 UDP ping，按包长逐步收敛";
  m.RateLimit = "无（探测包总量不到 50 KB）";
  m.Notes =
      "路径 MTU 是「整条路上最窄的一段」。DF 位让超限的包被丢弃而不是被分片，所以最大能通过的包就是路径 "
      "MTU。";
  return m;
}

report::Method traceMethod(const common& c) {
  report::Method m = methodOf("", c);
  m.Timing = "按 TTL 递增发送 ICMP 探测，每跳取往返时间中位数";
  m.RateLimit = "无（逐跳探测不跑吞吐）";
  m.Notes =
      "逐跳归因：每跳的数字是到那台设备的往返时间，相邻两跳之差是那一段链路的代价。中间某跳丢包而其后各跳正常"
      "，"
      "说明那台设备限制了对自己的 ICMP，不是故障。";
  return m;
}

std::string mtuLiveText(int size) {
  return "  " + paint(colors().grey, base::Sprintf("探测中 · %d 字节的包（UDP 载荷 %d）",
                                                   size + records::kIPv4UDPOverhead, size));
}

std::string traceLiveText(const records::TraceProgress& p) {
  std::string text = base::Sprintf("探测第 %d 跳（%d/%d）", p.TTL, p.Probe, p.Probes);
  text += p.LastIP.empty() ? std::string(" · 还没有应答")
                           : base::Sprintf(" · 上一个应答 %s %.1f ms", p.LastIP.c_str(), p.LastRTTMs);
  return "  " + paint(colors().grey, text);
}

std::string traceText(const records::TraceResult& t) {
  std::string out =
      "  " + paint(colors().grey, base::Sprintf("目标 %s (%s)", t.Host.c_str(), t.IP.c_str())) + "\n";
  const auto jump = verdict::biggestStep(t.Hops);
  for (size_t i = 0; i < t.Hops.size(); ++i) {
    out += hopRow(t.Hops[i], jump, jump && t.Hops[jump->Index].TTL == t.Hops[i].TTL) + "\n";
  }
  return out;
}

void printTrace(const records::TraceResult& t) { out().Print(traceText(t)); }

}  // namespace korvane::cli
