// korvane probe: whether each listed port answers, and how a failure looks.

#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/header.h"
#include "cmd/korvane/method.h"
#include "cmd/korvane/test_runner.h"
#include "console/color.h"
#include "console/console.h"
#include "console/rows.h"
#include "records/port_list.h"
#include "verdict/interrupted.h"

namespace korvane::cli {
namespace {

// Probes each listed port on one node and reports the outcomes under a fixed verdict, since
// reachability alone says nothing about throughput. cmdProbe parses the ports before it resolves
// the node, so a bad list fails first. The exit code comes from probePorts, not from the verdict.
records::Verdict probeVerdict() {
  records::Verdict v;
  v.Kind = records::kKindInconclusive;
  v.Title = "仅探测可达性，未测量吞吐";
  v.Detail = "失败形态已按 RST / 超时 / ICMP unreachable 分类，可据此区分「端口没开」和「被中途丢弃」。";
  v.Confidence = records::kConfidenceHigh;
  return v;
}

}  // namespace

int cmdProbe(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("probe");
  common c;
  c.bind(fs);
  const Words positional = parseMixed(fs, c, words);
  if (!positional) return positional.error();
  setColor(c);
  console::setReportOnly(c.jsonOut);
  if (positional->empty()) {
    console::errf("用法: korvane probe <端口,端口...> --to <节点>");
    return kExitUsage;
  }
  const auto ports = records::parsePortList(positional->front());
  if (!ports) {
    console::errf(ports.error().Message());
    return kExitUsage;
  }
  const auto t = resolveNode(ctx, c);
  if (!t) {
    console::errf(t.error().Message());
    return kExitNoNode;
  }
  header("端口可达性", *t);
  report::Report rep = newReport("端口可达性探测", *t);
  // Fills rep.Tests in place, so the report must exist before the probing starts.
  const int code = probePorts(ctx, *ports, c.udp ? "udp" : "tcp", *t, *rep.Tests);
  rep.Verdict = probeVerdict();
  // An empty test list tells judgeInterrupted that nothing was measured before the stop.
  verdict::judgeInterrupted(ctx, rep.Verdict, !rep.Tests->empty());
  rep.Method = methodOf("", c);
  finishVerdict(rep);
  return finish(ctx, c, rep, code);
}

}  // namespace korvane::cli
