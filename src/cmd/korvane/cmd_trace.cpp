// korvane trace: the path hop by hop with increasing TTL, pointing at the hop
// where the latency jumps.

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
#include "path/trace.h"
#include "verdict/interrupted.h"
#include "verdict/trace_decide.h"

namespace korvane::cli {
namespace {

// Used twice, in the on-screen header and as the title of the report, so both carry the same
// words.
constexpr const char* kTraceTitle = "逐跳归因";
constexpr auto kTraceProbeWait = std::chrono::seconds(2);

}  // namespace

int cmdTrace(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("trace");
  common c;
  c.bind(fs);
  int maxHops = 0, probes = 0;
  fs.Int("max-hops", &maxHops, 20, "最多走多少跳");
  fs.Int("probes", &probes, 3, "每跳探测几次");
  int port = 0;
  fs.Int("port", &port, 0, "逐跳定位这个端口：向它发 TTL 递增的 TCP SYN（加 --udp 为 UDP 探测包）");
  // A failed parse already holds the exit code, so it is returned as it is: 0 after -h, 2 after a
  // bad option.
  if (const Words parsed = parseMixed(fs, words); !parsed) return parsed.error();
  // The option accepts a whole int, so the range is checked here: 65536 ends the command with the
  // usage code. 0 passes and means that no port was asked for, which selects the plain trace
  // below.
  if (port < 0 || port > 65535) {
    console::errf(base::Sprintf("端口不合法: %d", port));
    return kExitUsage;
  }
  setColor(c);
  console::setReportOnly(c.jsonOut);
  const auto t = resolveNode(ctx, c);
  if (!t) {
    console::errf(t.error().Message());
    return kExitNoNode;
  }
  // Branches off before the header is printed, so a port trace does not get the title of the plain
  // trace.
  if (port > 0) return tracePort(ctx, c, *t, port, maxHops, probes);
  header(kTraceTitle, *t);
  // Stays empty unless output goes to a terminal and JSON was not asked for, so piped and JSON
  // runs carry no live status text.
  path::TraceProgressFunc live;
  if (console::isTTY() && !c.jsonOut)
    live = [](const records::TraceProgress& p) { console::out().Status(console::traceLiveText(p)); };
  const records::TraceResult r = path::Trace(ctx, t->dialHost, maxHops, probes, kTraceProbeWait, live);
  // Must come before concludeTrace prints its table, because the live callback has been writing
  // status text to the same console.
  console::out().Settle();
  return concludeTrace(ctx, c, *t, r);
}

int concludeTrace(std::stop_token ctx, const common& c, const target& t, const records::TraceResult& r) {
  // Read once, up front. A stopped run with no hops skips the error exit below and still gets a
  // report with an interrupted verdict, while the same result without a stop returns 1.
  const bool stopped = ctx.stop_requested();
  if (r.Unsupported) {
    console::errf("本机无法发送 TTL 探测包（Linux 下需要 root 或 CAP_NET_RAW）");
    return kExitDegraded;
  }
  if (!stopped && !r.Err.empty() && r.Hops.empty()) {
    console::errf(r.Err);
    return kExitDegraded;
  }
  // A probe error after some hops keeps them: they are shown and reported.
  console::printTrace(r, verdict::biggestStep(r.Hops));
  // The report is filled step by step and its verdict can still change: DecideTrace sets it, then
  // judgeInterrupted may amend it. Both must run before printVerdict and finish, or the screen and
  // the JSON would miss the interruption.
  report::Report rep = newReport(kTraceTitle, t);
  rep.Trace = r;
  rep.Verdict = verdict::DecideTrace(r);
  // The hops walked before Ctrl-C are listed; they cannot say where the delay is.
  verdict::judgeInterrupted(ctx, rep.Verdict, false, "逐跳归因被中断，没有走到目标");
  rep.Method = traceMethod(c, t.family);
  console::out().Print("\n");
  console::printVerdict(rep.Verdict);
  return finish(ctx, c, rep, kExitOK);
}

}  // namespace korvane::cli
