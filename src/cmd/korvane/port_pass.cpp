#include "cmd/korvane/port_pass.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "cmd/korvane/port_followup.h"
#include "cmd/korvane/test_runner.h"
#include "console/console.h"
#include "console/rows.h"
#include "path/icmp_ping.h"
#include "records/port_list.h"
#include "verdict/port_run.h"

namespace korvane::cli {

// What a stop cut short stays out of the report.
records::Result PortPass::test(int port, const std::string& dir, int round, base::Duration dur) {
  measure::Options o = baseOptions(c, t, testID);
  o.Port = port;
  o.Dir = dir;
  if (dur > base::Duration::zero()) o.Dur = dur;
  // Uploads go into the node, which pays nothing for them; UDP still needs a pace.
  if (dir == "up" && o.Proto == "tcp") o.RateKbps = 0;
  records::Result r = runThroughput(ctx, std::move(o), c, witness());
  r.Round = round;
  if (!ctx.stop_requested()) tests.push_back(r);
  return r;
}

int PortPass::witness() const {
  for (const records::Result& r : tests)
    if (ours(r) && r.Reach == records::kReachOK && r.Dir != "probe") return r.Port;
  return 0;
}

bool PortPass::NodeLost() const {
  return std::any_of(tests.begin(), tests.end(), [this](const records::Result& r) { return ours(r) && r.NodeLost; });
}

// A control that cannot be reached is still a tested port that is not
// reachable: it is judged like the listed ports.
void PortPass::runControl() {
  if (control <= 0) return;
  records::Result r = test(control, "down");
  if (ctx.stop_requested()) return;
  if (r.Reach == records::kReachOK) {
    controlResult = std::move(r);
  } else {
    portResults.push_back(std::move(r));
  }
}

void PortPass::testPort(int port, bool first) {
  if (t.reserved.contains(port)) {
    tests.push_back(reservedPlaceholder(port, c.udp ? "udp" : "tcp"));
    console::printProbe(tests.back());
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

void PortPass::Ping() {
  const records::PingResult p = path::PingICMP(ctx, t.dialHost, 3, std::chrono::seconds(2));
  if (ctx.stop_requested()) return;  // a ping cut short is no measurement
  console::printPing(p, t.dialHost);
  ping = p;
}

void PortPass::Tests(const std::vector<int>& ports) {
  if (ctx.stop_requested()) return;
  if (t.reserved.contains(control)) control = 0;
  runControl();
  for (int port : ports) {
    if (ctx.stop_requested()) break;
    // A listed port named as the control was tested once already, as the control.
    if (control > 0 && port == control) continue;
    testPort(port, port == ports.front());
  }
}

std::vector<records::PortVerdict> PortPass::Judge() {
  auto verdicts = verdict::decidePorts(controlResult, portResults);
  const firstRound r1{controlResult, portResults};
  // A node that stopped answering has nothing more to show: no walks, no rounds.
  const bool lost = NodeLost();
  if (follow.locate && !lost && !ctx.stop_requested())
    walks = locateBlocked(ctx, t, r1, verdicts, path::WalkBudget{}, findings);
  if (follow.confirm && !lost && !ctx.stop_requested()) {
    const roundTest again = [this](int port, int round, base::Duration dur) {
      return test(port, "down", round, dur);
    };
    confirmSuspects(ctx, r1, verdicts, c.dur, again, findings);
  }
  return verdicts;
}

std::string PortPass::Notes() const {
  std::string notes = confirmNote(follow.confirm);
  if (follow.locate) notes += walkNote(path::WalkBudget{}, c.udp ? "udp" : "tcp");
  return notes;
}

std::string PortPass::ControlPorts() const {
  return controlResult ? records::joinPorts({*controlResult}) : "";
}

}  // namespace korvane::cli
