// korvane matrix: download throughput on a list of ports across several
// nodes, as a port-by-node table. A side-by-side view; it judges nothing.

#include <map>

#include "base/duration.h"
#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/method.h"
#include "cmd/korvane/test_runner.h"
#include "console/color.h"
#include "console/console.h"
#include "console/matrix_table.h"
#include "console/rows.h"
#include "directory/nodes.h"
#include "measure/throughput.h"
#include "records/port_list.h"
#include "verdict/analyze.h"
#include "verdict/interrupted.h"

namespace korvane::cli {
namespace {

// Runs one download test after another, node by node and port by port, and turns the outcomes into
// a table and a report. MatrixRun holds what the tests share: test() stores each outcome in
// results, keyed for the table, and in rep.Tests for the report. Once the loops end, cmdMatrix
// prints the table, sets the verdict, lets judgeInterrupted adjust it for a stopped run and hands
// the report to finish.
constexpr const char* kMatrixTitle = "端口 × 节点 矩阵";

// Takes no results, so the verdict is the same text and kind however far apart the cells are.
records::Verdict matrixVerdict() {
  records::Verdict v;
  v.Kind = records::kKindInconclusive;
  v.Title = kMatrixTitle;
  v.Detail = "矩阵用于横向比较；单元格之间的差异，要在同一次测试里多测几个端口互相比较才能定性。";
  v.Confidence = records::kConfidenceMedium;
  return v;
}

struct MatrixRun {
  std::stop_token ctx;
  // Held by reference, so the flags must outlive the run; cmdMatrix keeps both in one scope.
  const common& c;
  // Made once per run, so every cell's test carries the same ID.
  uint64_t testID = measure::NewTestID();
  report::Report rep = newReport(kMatrixTitle, target{});
  std::map<std::string, console::MatrixEntry> results;

  void test(const report::Node& n, int port) {
    // Each node over the run's family, as a single-node command would pick it.
    auto t = dialAddress(nodeTarget(n), c.family());
    records::Result r;
    // A node without a usable address still gets a cell and a report row, marked as an error,
    // instead of ending the run.
    if (!t) {
      r = records::Result{.Port = port,
                          .Proto = c.udp ? "udp" : "tcp",
                          .Dir = "down",
                          .Reach = records::kReachError,
                          .Err = t.error().Message()};
    } else {
      measure::Options o = baseOptions(c, *t, testID);
      o.Port = port;
      r = measure::Throughput(ctx, std::move(o));
    }
    if (ctx.stop_requested()) return;  // cut short: the cell stays unmeasured
    r.NodeID = n.ID;
    // The copy and the analysis must come before the move below, which empties r. A repeated node
    // and port would replace its cell here but add a second row to the report.
    results[console::matrixKey(n.ID, port)] = console::MatrixEntry{r, verdict::Analyze(r.Samples)};
    rep.Tests->push_back(std::move(r));
  }
};

}  // namespace

int cmdMatrix(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("matrix");
  common c;
  c.bind(fs);
  std::string portList, nodeList;
  fs.String("ports", &portList, "22,80,443,3389,8080,8443", "端口列表");
  fs.String("nodes", &nodeList, "", "节点 ID 列表，逗号分隔；留空表示中心里所有在线节点");
  if (const Words parsed = parseOnce(fs, c, words); !parsed) return parsed.error();
  setColor(c);
  console::setReportOnly(c.jsonOut);
  const auto ports = records::parsePortList(portList);
  if (!ports) {
    console::errf(ports.error().Message());
    return kExitUsage;
  }
  const auto all = directory::fetchNodes(ctx, c.center);
  if (!all) {
    console::errf("拉取节点失败: " + all.error().Message());
    return kExitNoNode;
  }
  const std::vector<report::Node> chosen = directory::chooseNodes(*all, nodeList, base::Time::Now());
  if (chosen.empty()) {
    console::errf("没有可用节点");
    return kExitNoNode;
  }
  const console::Palette& p = console::colors();
  console::out().Print(base::Sprintf("%s端口 × 节点矩阵%s  %s/%s  %d 流 · %s\n\n", p.bold.c_str(),
                                     p.reset.c_str(), console::upperASCII(c.udp ? "udp" : "tcp").c_str(),
                                     "下行", c.streams, base::FormatDuration(c.dur).c_str()));
  MatrixRun run{ctx, c};
  std::vector<std::string> ids;
  for (const report::Node& n : chosen) {
    ids.push_back(n.ID);
    for (int port : *ports) {
      // This leaves only the port loop. The outer loop goes on collecting IDs, so the table is
      // still given every chosen node after a stop.
      if (ctx.stop_requested()) break;
      run.test(n, port);
    }
  }
  console::printMatrix(*ports, ids, run.results);
  run.rep.Verdict = matrixVerdict();
  // One stored cell is enough to count as measured, even if it holds only an address error.
  verdict::judgeInterrupted(ctx, run.rep.Verdict, !run.results.empty());
  run.rep.Method = methodOf("", c);
  finishVerdict(run.rep);
  return finish(ctx, c, run.rep, kExitOK);
}

}  // namespace korvane::cli
