/*
 * Runs single tests and prints their rows. Probes go through probePorts; a throughput test starts
 * from baseOptions, runs in runThroughput, and is judged by judgeNodeLoss before its row is shown.
 * That judgement asks the port, or a witness port that worked earlier, whether the node still
 * answers, and may rewrite the error and set NodeLost. A stop request is checked after each
 * measurement, because an interrupted one proves nothing about the port.
 */
#include "cmd/korvane/test_runner.h"

#include <chrono>

#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "console/color.h"
#include "console/console.h"
#include "console/live_progress.h"
#include "console/rows.h"
#include "measure/probe.h"
#include "measure/throughput.h"
#include "verdict/analyze.h"

namespace korvane::cli {

// Nothing is sent for such a port. Its own reach value keeps probePorts from counting it as
// blocked.
records::Result reservedPlaceholder(int port, const std::string& proto) {
  records::Result r;
  r.Port = port;
  r.Proto = proto;
  r.Dir = "probe";
  r.Reach = records::kReachReserved;
  return r;
}

records::Result reservedOrProbe(std::stop_token ctx, int port, const std::string& proto, const target& t) {
  if (t.reserved.contains(port)) return reservedPlaceholder(port, proto);
  return measure::Probe(ctx, t.dialHost, port, proto, std::chrono::seconds(5));
}

int probePorts(std::stop_token ctx, const std::vector<int>& ports, const std::string& proto, const target& t,
               std::vector<records::Result>& tests) {
  int code = kExitOK;
  for (int port : ports) {
    if (ctx.stop_requested()) break;
    records::Result r = reservedOrProbe(ctx, port, proto, t);
    // The stop may have come during the probe, whose result is then dropped unrecorded.
    if (ctx.stop_requested()) break;
    tests.push_back(std::move(r));
    console::printProbe(tests.back());
    const records::Reach& reach = tests.back().Reach;
    // Never lowered again: one unreachable port decides the code even if later ports answer.
    if (reach != records::kReachOK && reach != records::kReachReserved) code = kExitBlocked;
  }
  return code;
}

std::string queueNoticeText(base::Duration wait) {
  return "  " +
         console::paint(console::colors().grey, base::Sprintf("节点正在服务另一组测试，排队中… %.0fs",
                                                              std::chrono::duration<double>(wait).count()));
}

void cliQueueNotice(base::Duration wait) { console::out().Status(queueNoticeText(wait)); }

measure::Options baseOptions(const common& c, const target& t, uint64_t testID) {
  measure::Options o;
  o.Host = t.dialHost;
  o.Proto = c.udp ? "udp" : "tcp";
  o.Dir = "down";
  o.Streams = c.streams;
  o.Dur = c.dur;
  // Depends on `Proto`, so it must follow that assignment.
  o.RateKbps = c.perStream(o.Proto);
  o.TestID = testID;
  o.OnQueue = cliQueueNotice;
  return o;
}

void showThroughput(const records::Result& r) { console::printThroughput(r, verdict::Analyze(r.Samples)); }

records::Result runThroughput(std::stop_token ctx, measure::Options opts, const common& c, int witness) {
  console::LiveProgress live(console::out(), console::isTTY() && !c.jsonOut);
  // The callback belongs to `live`, which therefore has to outlive the measurement.
  opts.OnProgress = live.Callback();
  // Copied first because `opts` is moved away on the next line, and the judgement still needs the
  // host.
  const std::string host = opts.Host;
  records::Result r = measure::Throughput(ctx, std::move(opts));
  live.Stop();
  // A stopped result goes back unjudged and unprinted, so callers must check the token before
  // using it.
  if (ctx.stop_requested()) return r;
  judgeNodeLoss(ctx, r, host, witness);
  showThroughput(r);
  return r;
}

namespace {

constexpr auto kLivenessProbe = std::chrono::seconds(3);

bool answers(std::stop_token ctx, const std::string& host, int port, const std::string& proto) {
  // Port 0 means no witness and counts as no answer, without a probe.
  return port > 0 && measure::Probe(ctx, host, port, proto, kLivenessProbe).Reach == records::kReachOK;
}

std::string label(const records::Result& r, int port) {
  return base::Sprintf("%s/%d", r.Proto == "udp" ? "UDP" : "TCP", port);
}

// A transfer whose data stopped early.
void judgeCut(std::stop_token ctx, records::Result& r, const std::string& host, int witness) {
  const double at = r.cut->ms / 1000.0;
  // If the port answers now, `closed` tells the cases apart. A stream cut at 4200 ms without being
  // closed is blamed on the path at 4.2 seconds and NodeLost stays unset; a closed one is blamed
  // on the node.
  if (answers(ctx, host, r.Port, r.Proto)) {
    if (r.cut->closed) {
      r.NodeLost = true;
      r.Err = base::Sprintf(
          "节点在第 %.1f 秒提前结束了数据流（节点重启过，或它的单项时长上限比 --dur 短）：这一项不算数", at);
    } else {
      r.Err = base::Sprintf("数据在第 %.1f 秒中断，节点仍有应答：中断来自路上，只计前 %.1f 秒", at, at);
    }
    return;
  }
  if (answers(ctx, host, witness, r.Proto)) {
    r.Err = base::Sprintf("数据在第 %.1f 秒中断，之后这个端口连不上，而同一节点的 %s 能连：中断来自路上", at,
                          label(r, witness).c_str());
    return;
  }
  // Also reached without a witness, when the silence of the tested port alone decides.
  r.NodeLost = true;
  r.Err = base::Sprintf("节点在第 %.1f 秒起停止响应，之后也连不上：这一项不算数，节点恢复后重测", at);
}

}  // namespace

void judgeNodeLoss(std::stop_token ctx, records::Result& r, const std::string& host, int witness) {
  if (r.cut) return judgeCut(ctx, r, host, witness);
  // Only a failed port with a different, earlier working port to compare against goes further; a
  // busy node did answer.
  if (r.Reach == records::kReachOK || r.busy || witness <= 0 || witness == r.Port) return;
  // The port failed after another reached the node: the node, or the port?
  const std::string cause = r.Err.empty() ? "" : "（" + r.Err + "）";
  // Say 443 is refused and the witness is 8443. If 8443 is silent, the node is lost; if it
  // answers, 443 is asked again, and a second failure leaves the result untouched as the port's
  // own.
  if (!answers(ctx, host, witness, r.Proto)) {
    r.NodeLost = true;
    r.Err = base::Sprintf("节点在这项测试时停止了响应，之前能连的 %s 也连不上了：这一项不算数，不代表端口被封%s",
                          label(r, witness).c_str(), cause.c_str());
  } else if (r.Reach != records::kReachTimeout && answers(ctx, host, r.Port, r.Proto)) {
    // Refused, then answering: a node that restarted. A port that drops
    // stays silent, so a time-out is not asked again.
    r.NodeLost = true;
    r.Err = "这项测试时节点没有应答，之后又能连上（节点可能重启过）：这一项不算数，不代表端口被封" + cause;
  }
}

}  // namespace korvane::cli
