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
#include "cmd/korvane/port_pass.h"
#include "console/color.h"
#include "console/console.h"
#include "console/rows.h"
#include "console/verdict_block.h"
#include "records/port_list.h"
#include "verdict/families.h"
#include "verdict/interrupted.h"
#include "verdict/port_run.h"

namespace korvane::cli {
namespace {

constexpr size_t kMaxPorts = 8;

// The run's code from what it found beyond the port verdicts: a port blocked
// on one family only is blocked, any other difference a degradation.
int findingsExitCode(const std::vector<verdict::FamilyFinding>& findings) {
  int code = kExitOK;
  for (const auto& f : findings)
    code = std::max(code, f.Kind == records::kKindPortBlocked ? kExitBlocked : kExitDegraded);
  return code;
}

std::vector<records::Result> testsOf(const std::vector<records::Result>& tests, int family) {
  std::vector<records::Result> out;
  for (const records::Result& r : tests)
    if (r.Family == family) out.push_back(r);
  return out;
}

struct PortRun {
  std::stop_token ctx;
  const common& c;
  int control;
  bool up;
  portFollowUp follow;
  std::string title;
  uint64_t testID = measure::NewTestID();
  report::Report rep;

  // The header and the traffic estimate; the report is made after the first
  // ping, when the measurements start.
  void begin(const target& t, int passes, int ports) {
    header(title, t);
    console::out().Print(
        "  " +
        console::paint(console::colors().grey,
                       trafficEstimate(c, passes * (ports + 1)) +
                           (follow.confirm ? "；第 1 轮指向某个端口时会换顺序复测，另计" : "")) +
        "\n\n");
  }

  int conclude(int code, bool measuredAny) {
    verdict::judgeInterrupted(ctx, rep.Verdict, measuredAny);
    finishVerdict(rep);
    console::out().Print("\n" + console::verdictBlock(rep.Verdict));
    return finish(ctx, c, rep, code);
  }

  // One address: the run as it has always been.
  int single(const target& t, const std::vector<int>& ports, const std::string& note = "") {
    begin(t, 1, static_cast<int>(ports.size()));
    if (!note.empty()) console::out().Print("  " + console::paint(console::colors().amber, note) + "\n");
    std::vector<records::Result> tests;
    PortPass pass{ctx, c, t, control, up, follow, testID, tests};
    pass.Ping();
    rep = newReport(title, t);
    pass.Tests(ports);
    const auto verdicts = pass.Judge();
    // An incomplete run concludes nothing, whatever the other ports showed.
    const int code = pass.NodeLost() ? kExitNoNode : std::max(pass.code, verdictExitCode(verdicts));
    *rep.Tests = std::move(tests);
    rep.Ping = pass.ping;
    rep.Walks = std::move(pass.walks);
    rep.Verdict = verdict::overallVerdict(verdicts, pass.Comparable(), *rep.Tests);
    verdict::AddFindings(rep.Verdict, pass.findings);
    if (!note.empty()) rep.Verdict.Evidence.push_back(note);
    rep.Method = methodOf(pass.ControlPorts(), c);
    rep.Method.Notes = pass.Notes();
    return conclude(code, !verdicts.empty());
  }

  // The same ports over IPv4, then over IPv6, in one test group; each family
  // keeps its rows and verdict, and the run's verdict compares them.
  int families(const target& t, const target& t4, const target& t6, const std::vector<int>& ports) {
    title += "（IPv4 对比 IPv6）";
    begin(t, 2, static_cast<int>(ports.size()));
    rep = newReport(title, t);  // made again after the first ping, as the measurements start
    std::vector<records::Result> tests;
    std::vector<verdict::FamilySide> sides;
    int code = kExitOK;
    bool measuredAny = false, lost = false;
    for (const target* ft : {&t4, &t6}) {
      // A node that went away during the first family is not asked over the
      // second: with no earlier test to vouch for it, its silence there
      // would read as blocked ports.
      if (ctx.stop_requested() || lost) break;
      const std::string name = verdict::FamilyName(ft->family);
      if (!sides.empty()) console::out().Print("\n");
      console::out().Print("  " + console::paint(console::colors().bold, name + " · " + ft->dialHost) + "\n");
      PortPass pass{ctx, c, *ft, control, up, follow, testID, tests};
      pass.Ping();
      if (sides.empty()) {
        rep = newReport(title, t);
        rep.Node.Host = t.listed ? t.host : t.node.Host;
        rep.Ping = pass.ping;
      }
      pass.Tests(ports);
      verdict::FamilySide side{.Family = ft->family, .Verdicts = pass.Judge()};
      side.Ports = pass.portResults;
      side.Verdict = verdict::overallVerdict(side.Verdicts, pass.Comparable(), testsOf(tests, ft->family));
      verdict::AddFindings(side.Verdict, pass.findings);
      for (records::TraceResult& w : pass.walks) rep.Walks.push_back(std::move(w));
      console::out().Print(
          "  " + console::paint(console::colors().grey, name + " 结论：" + side.Verdict.Title) + "\n");
      rep.Families.push_back(
          {.Family = ft->family, .IP = ft->dialHost, .Ping = pass.ping, .Verdict = side.Verdict});
      if (rep.Method.Timing.empty() || rep.Method.ControlPorts.empty()) {
        rep.Method = methodOf(pass.ControlPorts(), c);
        rep.Method.Notes = pass.Notes();
      }
      code = std::max({code, pass.code, verdictExitCode(side.Verdicts)});
      lost = lost || pass.NodeLost();
      measuredAny = measuredAny || !side.Verdicts.empty();
      sides.push_back(std::move(side));
    }
    *rep.Tests = std::move(tests);
    if (sides.size() < 2) {
      rep.Verdict = sides.empty() ? records::Verdict{} : sides.front().Verdict;
      return conclude(lost ? kExitNoNode : code, measuredAny);
    }
    if (lost) {
      // A family whose series the node cut short is compared with nothing:
      // the run says the node went away, and each family's own title follows.
      rep.Verdict = verdict::FamiliesVerdict(sides[0], sides[1], {});
      verdict::judgeNodeLost(rep.Verdict, *rep.Tests);
      return conclude(kExitNoNode, measuredAny);
    }
    const auto findings = verdict::CompareFamilies(sides[0], sides[1]);
    rep.Verdict = verdict::FamiliesVerdict(sides[0], sides[1], findings);
    return conclude(std::max(code, findingsExitCode(findings)), measuredAny);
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
  bool up = false, families = false;
  fs.Int("control", &control, 0, "额外测一个参照端口，0 = 不测（你填的端口互为参照）");
  fs.Bool("up", &up, false, "同时测上行（只对第一个端口）");
  fs.Bool("families", &families, false,
          "同一组端口先走 IPv4 再走 IPv6，对比两个地址族（节点或本机只有一种时只测那一种）");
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
  if (families && c.family() != 0) {
    console::errf("--families 要两个地址族都测，不能和 -4 / -6 一起用");
    return kExitBlocked;
  }
  const auto t = resolveNode(ctx, c);
  if (!t) {
    console::errf(t.error().Message());
    return kExitNoNode;
  }
  follow.confirm = !once;
  follow.locate = !noLocate;
  return families ? runPortFamilies(ctx, c, *t, *ports, control, up, follow)
                  : runPort(ctx, c, *t, *ports, control, up, follow);
}

namespace {

std::string portTitle(const common& c, const std::vector<int>& ports) {
  return base::Sprintf("%s/%s 深测", console::upperASCII(c.udp ? "udp" : "tcp").c_str(),
                       records::joinInts(ports).c_str());
}

}  // namespace

int runPort(std::stop_token ctx, const common& c, const target& t, const std::vector<int>& ports, int control,
            bool up, portFollowUp follow) {
  PortRun run{ctx, c, control, up, follow, portTitle(c, ports)};
  return run.single(t, ports);
}

int runPortFamilies(std::stop_token ctx, const common& c, const target& t, const std::vector<int>& ports,
                    int control, bool up, portFollowUp follow, const measure::RouteCheck& routable) {
  // Each family's address, or why the run cannot take it: the node lists
  // none, or this machine has no route to it.
  std::optional<target> picked[2];
  std::string why[2];
  for (int i = 0; i < 2; ++i) {
    const int family = i == 0 ? 4 : 6;
    auto ft = dialAddress(t, family, measure::SystemLookup, routable);
    if (!ft) {
      why[i] = base::Sprintf("节点没有 IPv%d 地址", family);
    } else if (!routable(ft->dialHost)) {
      why[i] = base::Sprintf("本机没有通往 %s 的 IPv%d 路由", ft->dialHost.c_str(), family);
    } else {
      picked[i] = std::move(*ft);
    }
  }
  PortRun run{ctx, c, control, up, follow, portTitle(c, ports)};
  if (picked[0] && picked[1]) return run.families(t, *picked[0], *picked[1], ports);
  const int only = picked[0] ? 0 : 1;
  if (!picked[only]) {
    console::errf("两个地址族都测不了：" + why[0] + "；" + why[1]);
    return kExitNoNode;
  }
  return run.single(*picked[only], ports,
                    base::Sprintf("只测 IPv%d：%s", only == 0 ? 4 : 6, why[only == 0 ? 1 : 0].c_str()));
}

}  // namespace korvane::cli
