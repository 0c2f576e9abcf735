// korvane mtu: the largest packet that passes the path to the node with the
// "do not fragment" bit set (the MTU black-hole check).

#include <chrono>

#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/header.h"
#include "cmd/korvane/method.h"
#include "cmd/korvane/path_diag.h"
#include "console/color.h"
#include "console/console.h"
#include "console/path_rows.h"
#include "console/verdict_block.h"
#include "path/mtu.h"
#include "verdict/mtu_decide.h"

namespace korvane::cli {
namespace {

// Finds the path MTU to a node by sending UDP probes that may not be fragmented, then reports what
// it means. cmdMTU checks the port, resolves the node and runs the probe, with live progress where
// that suits the output. concludeMTU takes the finished result and derives from it the printed
// sizes, the report, the verdict and the exit code.
constexpr const char* kMTUTitle = "MTU 黑洞探测";
constexpr auto kMTUProbeWait = std::chrono::milliseconds(900);
constexpr int kMaxPort = 65535;

void printMTU(const records::MTUResult& r) {
  const console::Palette& c = console::colors();
  // Sizes that are zero or below are left out, so either line can be missing.
  if (r.PathMTU > 0)
    console::out().Print("  " + console::paint(c.green, base::Sprintf("路径 MTU  %d 字节", r.PathMTU)) +
                         "\n");
  if (r.LocalMTU > 0)
    console::out().Print("  " + console::paint(c.grey, base::Sprintf("本机接口  %d 字节", r.LocalMTU)) +
                         "\n");
}

}  // namespace

int cmdMTU(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("mtu");
  common c;
  c.bind(fs);
  int port = 0;
  fs.Int("port", &port, 0, "探测用的 UDP 端口，默认用节点的基线端口");
  if (const Words parsed = parseMixed(fs, words); !parsed) return parsed.error();
  setColor(c);
  console::setReportOnly(c.jsonOut);
  // Zero passes because it is the flag's default and means that no port was given; mtuPort then
  // settles the port from the node.
  if (port < 0 || port > kMaxPort) {
    console::errf(base::Sprintf("--port 必须在 1-65535 之间（当前 %d）", port));
    return kExitBlocked;
  }
  const auto t = resolveNode(ctx, c);
  if (!t) {
    console::errf(t.error().Message());
    return kExitNoNode;
  }
  const int probePort = mtuPort(port, *t);
  header(kMTUTitle, *t);
  const std::string plan =
      t->family == 6
          ? base::Sprintf("往 UDP/%d 发不分片的 IPv6 探测包（%s），二分找出路径能通过的最大包", probePort,
                          t->dialHost.c_str())
          : base::Sprintf("往 UDP/%d 发带「不分片」位的探测包，二分找出路径能通过的最大包", probePort);
  console::out().Print("  " + console::paint(console::colors().grey, plan) + "\n\n");
  path::MTUProgressFunc live;
  // Depends on the address family, as IPv6 headers are larger than IPv4 ones; the live text needs
  // it along with the probe size.
  const int overhead = t->family == 6 ? records::kIPv6UDPOverhead : records::kIPv4UDPOverhead;
  // Without a terminal, or with JSON output, live stays an empty function and no progress is
  // shown.
  if (console::isTTY() && !c.jsonOut)
    live = [overhead](int size) { console::out().Status(console::mtuLiveText(size, overhead)); };
  const records::MTUResult r = path::ProbeMTU(ctx, t->dialHost, probePort, kMTUProbeWait, live);
  console::out().Settle();
  return concludeMTU(ctx, c, *t, r);
}

int concludeMTU(std::stop_token ctx, const common& c, const target& t, const records::MTUResult& r) {
  // Ends before a report exists, so an unsupported probe prints its error and never reaches
  // finish.
  if (r.Unsupported) {
    console::errf(r.Err);
    return kExitDegraded;
  }
  printMTU(r);
  report::Report rep = newReport(kMTUTitle, t);
  rep.MTU = r;
  rep.Verdict = verdict::DecideMTU(r);
  rep.Method = mtuMethod(c, r.Family);
  console::out().Print("\n");
  console::printVerdict(rep.Verdict);
  // Only a degraded verdict changes the exit code; any other kind passes kExitOK to finish.
  return finish(ctx, c, rep, rep.Verdict.Kind == records::kKindDegraded ? kExitDegraded : kExitOK);
}

}  // namespace korvane::cli
