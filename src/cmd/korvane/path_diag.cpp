/*
 * Picks the MTU probe port and describes, for the report, how the MTU and trace measurements were
 * made. Both method builders start from methodOf and then overwrite the timing, rate limit and
 * notes.
 */
#include "cmd/korvane/path_diag.h"

#include "cmd/korvane/method.h"

namespace korvane::cli {
namespace {

constexpr int kDefaultMTUPort = 443;

}  // namespace

int mtuPort(int flagPort, const target& t) {
  if (flagPort != 0) return flagPort;
  // A node whose control port is below 1 has none to offer, so the fixed port is used.
  return t.control >= 1 ? t.control : kDefaultMTUPort;
}

report::Method mtuMethod(const common& c, int family) {
  report::Method m = methodOf("", c);
  m.Timing = family == 6 ? "二分探测：不分片的 IPv6 UDP ping（1280 到 1500 字节），按包长逐字节收敛"
                         : "二分探测：带 DF 位的 UDP ping，按包长逐步收敛";
  m.RateLimit = "无（探测包总量不到 50 KB）";
  m.Notes =
      "路径 MTU 是「整条路上最窄的一段」。DF 位让超限的包被丢弃而不是被分片，所以最大能通过的包就是路径 "
      "MTU。";
  return m;
}

report::Method traceMethod(const common& c, int family) {
  report::Method m = methodOf("", c);
  m.Timing = family == 6 ? "按跳数上限（hop limit）递增发送 ICMPv6 探测，每跳取往返时间中位数"
                         : "按 TTL 递增发送 ICMP 探测，每跳取往返时间中位数";
  // Replaces the rate text from methodOf, because this probing moves no bulk traffic that a cap
  // could apply to.
  m.RateLimit = "无（逐跳探测不跑吞吐）";
  m.Notes =
      "逐跳归因：每跳的数字是到那台设备的往返时间，相邻两跳之差是那一段链路的代价。中间某跳丢包而其后各跳正常"
      "，"
      "说明那台设备限制了对自己的 ICMP，不是故障。";
  return m;
}

}  // namespace korvane::cli
