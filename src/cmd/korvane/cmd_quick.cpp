// korvane quick: ping, reachability of common ports, and a baseline (TCP down,
// TCP up, UDP down) on one port. No comparison between ports.

#include <array>
#include <chrono>
#include <functional>

#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/header.h"
#include "cmd/korvane/method.h"
#include "cmd/korvane/test_runner.h"
#include "console/color.h"
#include "console/console.h"
#include "console/rows.h"
#include "path/icmp_ping.h"
#include "records/port_list.h"
#include "verdict/interrupted.h"
#include "verdict/port_run.h"

namespace korvane::cli {
namespace {

constexpr const char* kQuickTitle = "常见端口体检";

int baselinePort(int control, const target& t) {
  if (control >= 1) return control;
  if (t.control >= 1) return t.control;
  return 443;
}

records::Verdict quickVerdict(int port, double down, double up, double udp) {
  records::Verdict v;
  v.Kind = records::kKindInconclusive;
  v.Confidence = records::kConfidenceLow;
  v.Title = base::Sprintf("基线（TCP/%d）：下行 %.1f Mbps，上行 %.1f Mbps；UDP/%d 下行 %.1f Mbps", port, down,
                          up, port, udp);
  v.Detail =
      "体检只建立基线并检查可达性，不做端口之间的比较，所以不判断哪个端口被限速。要判断，用 korvane "
      "port，一次填两个以上端口。";
  return v;
}

// The baseline tests run to the end: their rates, and how many there were.
struct Baseline {
  std::array<double, 3> rates{};
  size_t done = 0;
};

// The three baseline tests, appended to the report; a stop ends them, and the
// test it cut short is dropped.
Baseline runBaseline(std::stop_token ctx, const common& c, const target& t, int port, report::Report& rep) {
  measure::Options tcp = baseOptions(c, t, measure::NewTestID());
  tcp.Port = port;
  tcp.Proto = "tcp";
  tcp.RateKbps = c.perStream("tcp");  // --udp changes the UDP test alone
  measure::Options up = tcp;
  up.Dir = "up";
  measure::Options udp = tcp;
  udp.Proto = "udp";
  udp.Streams = 0;  // the engine's default: one
  udp.RateKbps = c.perStream("udp");
  Baseline b;
  for (measure::Options& o : {std::ref(tcp), std::ref(up), std::ref(udp)}) {
    if (ctx.stop_requested()) break;
    records::Result r = runThroughput(ctx, std::move(o), c);
    if (ctx.stop_requested()) break;
    b.rates[b.done++] = r.Mbps;
    rep.Tests->push_back(std::move(r));
  }
  return b;
}

}  // namespace

int runQuick(std::stop_token ctx, const common& c, const std::string& portList, int control) {
  const auto t = resolveNode(ctx, c);
  if (!t) {
    console::errf(t.error().Message());
    return kExitNoNode;
  }
  header(kQuickTitle, *t);
  const auto ports = records::parsePortList(portList);
  if (!ports) {
    console::errf(ports.error().Message());
    return kExitUsage;
  }
  report::Report rep = newReport(kQuickTitle, *t);
  const records::PingResult ping = path::PingICMP(ctx, t->dialHost, 4, std::chrono::seconds(2));
  int code = kExitOK;
  Baseline base;
  const int port = baselinePort(control, *t);
  if (!ctx.stop_requested()) {  // a ping cut short is no measurement
    rep.Ping = ping;
    console::printPing(ping, t->dialHost);
    // Always TCP: --udp does not apply to the reachability list.
    code = probePorts(ctx, *ports, "tcp", *t, *rep.Tests);
  }
  if (!ctx.stop_requested()) {
    console::out().Print("\n");
    base = runBaseline(ctx, c, *t, port, rep);
  }
  const auto [down, up, udp] = base.rates;
  rep.Verdict = quickVerdict(port, down, up, udp);
  const bool lost = verdict::nodeLostIn(*rep.Tests);
  if (lost) verdict::judgeNodeLost(rep.Verdict, *rep.Tests);
  verdict::judgeInterrupted(ctx, rep.Verdict, base.done == base.rates.size(), "测试被中断，基线没有测完");
  rep.Method = methodOf("", c, true);
  finishVerdict(rep);
  if (down > 0 && c.minMbps > 0 && down < c.minMbps && code == kExitOK) code = kExitDegraded;
  if (lost) code = kExitNoNode;
  return finish(ctx, c, rep, code);
}

int cmdQuick(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("quick");
  common c;
  c.bind(fs);
  std::string ports;
  int control = 0;
  fs.String("ports", &ports, "22,80,443,3389,8080,8443", "要探测的端口");
  fs.Int("control", &control, 0, "基线端口，0 = 用节点自己声明的可用端口");
  if (const Words parsed = parseOnce(fs, c, words); !parsed) return parsed.error();
  setColor(c);
  console::setReportOnly(c.jsonOut);
  return runQuick(ctx, c, ports, control);
}

}  // namespace korvane::cli
