// korvane trace --port P: the path to one port hop by hop, beside the node's
// control port or, without one, an ICMP trace, and where it ends.

#include <chrono>

#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/header.h"
#include "cmd/korvane/method.h"
#include "cmd/korvane/path_diag.h"
#include "cmd/korvane/port_followup.h"
#include "console/color.h"
#include "console/console.h"
#include "console/verdict_block.h"
#include "console/walk_table.h"
#include "path/port_walk.h"
#include "path/trace.h"
#include "verdict/interrupted.h"
#include "verdict/locate.h"

namespace korvane::cli {
namespace {

constexpr auto kICMPProbeWait = std::chrono::seconds(2);

// Starts from the shared methodOf description, then replaces the timing and rate-limit texts,
// because a walk sends probes hop by hop and runs no throughput.
report::Method portTraceMethod(const common& c, const path::WalkBudget& budget, const std::string& proto) {
  report::Method m = methodOf("", c);
  m.Timing = proto == "udp" ? "按 TTL 递增向端口发送 UDP 探测包（原生握手包），各跳同时探测"
                            : "按 TTL 递增向端口发送 TCP SYN，各跳同时探测";
  m.RateLimit = "无（逐跳探测不跑吞吐）";
  m.Notes = walkNote(budget, proto);
  return m;
}

}  // namespace

// Walks the requested port, picks a reference path, locates the end of the first against the
// second, and prints table and verdict before handing the report to finish.
int tracePort(std::stop_token ctx, const common& c, const target& t, int port, int maxHops, int probes) {
  const std::string proto = c.udp ? "udp" : "tcp";
  const std::string title = base::Sprintf("%s/%d 逐跳定位", proto == "udp" ? "UDP" : "TCP", port);
  header(title, t);
  path::WalkBudget budget;
  // Zero or a negative maxHops keeps the budget's own default, and a large one is capped: 100
  // becomes 64.
  if (maxHops > 0) budget.MaxHops = std::min(maxHops, 64);
  // Order matters: the requested port goes first and the control port, if added, last, since the
  // results are read back with front() and back().
  std::vector<path::WalkTarget> targets{{port, proto}};
  // The node's control port is the natural path to compare with; else ICMP.
  const bool refPort = t.control > 0 && t.control != port;
  if (refPort) targets.push_back({t.control, proto});
  std::vector<records::TraceResult> walks = path::WalkPorts(ctx, t.dialHost, targets, budget);
  std::optional<records::TraceResult> icmp;
  if (!refPort && !ctx.stop_requested()) {
    icmp = path::Trace(ctx, t.dialHost, budget.MaxHops, probes, kICMPProbeWait);
    // Dropping an unusable trace leaves both the reference and rep.Trace empty, instead of
    // comparing against a path without hops.
    if (icmp->Unsupported || icmp->Hops.empty()) icmp.reset();
  }
  const records::TraceResult& walk = walks.front();
  // An error ends the command only when no hop was recorded; a partial walk is still shown. After
  // a stop this exit is skipped, so the interruption reaches the verdict.
  if (!ctx.stop_requested() && walk.Hops.empty() && !walk.Err.empty()) {
    console::errf(walk.Err);
    return kExitDegraded;
  }
  // Points into walks or icmp, so neither may be resized or reset from here on.
  const records::TraceResult* ref = nullptr;
  if (refPort) {
    walks.back().Reference = true;
    ref = &walks.back();
  } else if (icmp) {
    ref = &*icmp;
  } else {
    console::out().Print(
        "  " + console::paint(console::colors().grey, "本机发不了 ICMP 探测，没有能对照的路径") + "\n");
  }
  const verdict::Location where = verdict::Locate(walk, ref, records::Reach(records::kReachTimeout));
  console::out().Print(console::walkTable(walk, ref, where));
  report::Report rep = newReport(title, t);
  rep.Walks = walks;
  rep.Trace = icmp;
  rep.Verdict = verdict::DecidePortWalk(walk, ref);
  // Must follow DecidePortWalk, which assigns the whole verdict, and precede the printing and the
  // exit code, which both read it.
  verdict::judgeInterrupted(ctx, rep.Verdict, false, "逐跳定位被中断，没有走完");
  rep.Method = portTraceMethod(c, budget, proto);
  console::out().Print("\n");
  console::printVerdict(rep.Verdict);
  const int code = rep.Verdict.Kind == records::kKindPortBlocked ? kExitBlocked : kExitOK;
  return finish(ctx, c, rep, code);
}

}  // namespace korvane::cli
