// korvane port: download throughput through each listed port (plus an optional
// control port and one upload), ports judged against each other.

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/header.h"
#include "cmd/korvane/method.h"
#include "cmd/korvane/port_followup.h"
#include "cmd/korvane/test_runner.h"
#include "console/color.h"
#include "console/console.h"
#include "console/rows.h"
#include "console/verdict_block.h"
#include "path/icmp_ping.h"
#include "records/port_list.h"
#include "verdict/interrupted.h"
#include "verdict/port_run.h"

namespace korvane::cli {
namespace {

constexpr size_t kMaxPorts = 8;

struct PortRun {
  std::stop_token ctx;
  const common& c;
  const target& t;
  int control;
  bool up;
  portFollowUp follow;

  report::Report rep;
  measure::Options shared;  // what every test of the run has in common
  std::optional<records::Result> controlResult;
  std::vector<records::Result> portResults;
  int code = kExitOK;

  // One test (of a later round, for another duration, when given); what a
  // stop cut short stays out of the report.
  records::Result test(int port, const std::string& dir, int round = 0, base::Duration dur = {}) {
    measure::Options o = shared;
    o.Port = port;
    o.Dir = dir;
    if (dur > base::Duration::zero()) o.Dur = dur;
    // Uploads go into the node, which pays nothing for them; UDP still needs a pace.
    if (dir == "up" && o.Proto == "tcp") o.RateKbps = 0;
    records::Result r = runThroughput(ctx, std::move(o), c, witness());
    r.Round = round;
    if (!ctx.stop_requested()) rep.Tests->push_back(r);
    return r;
  }

  // The port of the run's first test that reached the node: the one to ask
  // whether the node is still there when a later test fails. 0 when none.
  int witness() const {
    for (const records::Result& t : *rep.Tests)
      if (t.Reach == records::kReachOK && t.Dir != "probe") return t.Port;
    return 0;
  }

  // A control that cannot be reached is still a tested port that is not
  // reachable: it is judged like the listed ports.
  void runControl() {
    if (control <= 0) return;
    records::Result r = test(control, "down");
    if (ctx.stop_requested()) return;
    if (r.Reach == records::kReachOK) {
      controlResult = std::move(r);
    } else {
      portResults.push_back(std::move(r));
    }
  }

  void testPort(int port, bool first) {
    if (t.reserved.contains(port)) {
      rep.Tests->push_back(reservedPlaceholder(port, shared.Proto));
      console::printProbe(rep.Tests->back());
      return;
    }
    records::Result r = test(port, "down");
    if (ctx.stop_requested()) return;
    if (r.PortMismatch()) {
      console::errf(base::Sprintf("节点实际收到的是端口 %d，不是 %d —— 捕获规则不正确，本次结果作废",
                                  r.ObservedPort, port));
      code = std::max(code, kExitDegraded);
      return;
    }
    if (c.minMbps > 0 && r.Mbps < c.minMbps) code = std::max(code, kExitDegraded);
    portResults.push_back(std::move(r));
    if (up && first) test(port, "up");
  }

  int run(const std::vector<int>& ports, const std::string& title) {
    header(title, t);
    console::out().Print(
        "  " +
        console::paint(console::colors().grey,
                       trafficEstimate(c, static_cast<int>(ports.size()) + 1) +
                           (follow.confirm ? "；第 1 轮指向某个端口时会换顺序复测，另计" : "")) +
        "\n\n");
    const records::PingResult ping = path::PingICMP(ctx, t.dialHost, 3, std::chrono::seconds(2));
    rep = newReport(title, t);
    if (ctx.stop_requested()) return conclude();  // a ping cut short is no measurement
    console::printPing(ping, t.dialHost);
    rep.Ping = ping;
    shared = baseOptions(c, t, measure::NewTestID());
    if (t.reserved.contains(control)) control = 0;
    runControl();
    for (int port : ports) {
      if (ctx.stop_requested()) break;
      // A listed port named as the control was tested once already, as the control.
      if (control > 0 && port == control) continue;
      testPort(port, port == ports.front());
    }
    return conclude();
  }

  int conclude() {
    auto verdicts = verdict::decidePorts(controlResult, portResults);
    const firstRound r1{controlResult, portResults};
    const path::WalkBudget budget;
    std::vector<std::string> findings;
    // A node that stopped answering has nothing more to show: no walks, no rounds.
    const bool lost = verdict::nodeLostIn(*rep.Tests);
    if (follow.locate && !lost && !ctx.stop_requested())
      rep.Walks = locateBlocked(ctx, t, r1, verdicts, budget, findings);
    if (follow.confirm && !lost && !ctx.stop_requested()) {
      const roundTest again = [this](int port, int round, base::Duration dur) {
        return test(port, "down", round, dur);
      };
      confirmSuspects(ctx, r1, verdicts, c.dur, again, findings);
    }
    const bool comparable = controlResult.has_value() || portResults.size() > 1;
    rep.Verdict = verdict::overallVerdict(verdicts, comparable, *rep.Tests);
    verdict::AddFindings(rep.Verdict, findings);
    verdict::judgeInterrupted(ctx, rep.Verdict, !verdicts.empty());
    rep.Method = methodOf(controlResult ? records::joinPorts({*controlResult}) : "", c);
    rep.Method.Notes = confirmNote(follow.confirm);
    if (follow.locate) rep.Method.Notes += walkNote(budget, c.udp ? "udp" : "tcp");
    finishVerdict(rep);
    console::out().Print("\n" + console::verdictBlock(rep.Verdict));
    code = std::max(code, verdictExitCode(verdicts));
    // An incomplete run concludes nothing, whatever the other ports showed.
    if (verdict::nodeLostIn(*rep.Tests)) code = kExitInconclusive;
    return finish(ctx, c, rep, code);
  }
};

}  // namespace

int verdictExitCode(const std::vector<records::PortVerdict>& verdicts) {
  int code = kExitOK;
  for (const auto& pv : verdicts) {
    const std::string& kind = pv.Verdict.Kind;
    if (kind == records::kKindPortBlocked) code = std::max(code, kExitBlocked);
    if (kind == records::kKindPortShaping || kind == records::kKindDegraded)
      code = std::max(code, kExitDegraded);
  }
  return code;
}

int cmdPort(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("port");
  common c;
  c.bind(fs);
  int control = 0;
  bool up = false;
  fs.Int("control", &control, 0, "额外测一个参照端口，0 = 不测（你填的端口互为参照）");
  fs.Bool("up", &up, false, "同时测上行（只对第一个端口）");
  portFollowUp follow;
  bool once = false, noLocate = false;
  fs.Bool("once", &once, false, "只测一轮：第 1 轮指向某个端口时不换顺序复测");
  fs.Bool("no-locate", &noLocate, false, "端口不通时不做逐跳定位");
  const Words positional = parseMixed(fs, c, words);
  if (!positional) return positional.error();
  setColor(c);
  console::setReportOnly(c.jsonOut);
  if (positional->empty()) {
    console::errf("用法: korvane port <端口[;端口...]> --to <节点>");
    return kExitUsage;
  }
  const auto ports = records::parsePortList(positional->front());
  if (!ports) {
    console::errf(ports.error().Message());
    return kExitUsage;
  }
  if (ports->size() > kMaxPorts) {
    console::errf(
        base::Sprintf("一次最多测 %zu 个端口（当前 %zu 个）—— 每个端口都是一次完整传输，节点按流量计费",
                      kMaxPorts, ports->size()));
    return kExitUsage;
  }
  const auto t = resolveNode(ctx, c);
  if (!t) {
    console::errf(t.error().Message());
    return kExitNoNode;
  }
  follow.confirm = !once;
  follow.locate = !noLocate;
  return runPort(ctx, c, *t, *ports, control, up, follow);
}

int runPort(std::stop_token ctx, const common& c, const target& t, const std::vector<int>& ports, int control,
            bool up, portFollowUp follow) {
  const std::string proto = c.udp ? "udp" : "tcp";
  PortRun run{ctx, c, t, control, up, follow};
  return run.run(ports, base::Sprintf("%s/%s 深测", console::upperASCII(proto).c_str(),
                                      records::joinInts(ports).c_str()));
}

}  // namespace korvane::cli
