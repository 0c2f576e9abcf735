// korvane proto: the same node's upload as HTTPS, plain HTTP with browser and
// with client headers, and the native protocol, each on TCP/443 and TCP/80,
// to tell port shaping from protocol shaping.

#include <chrono>
#include <optional>

#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/finish.h"
#include "cmd/korvane/header.h"
#include "cmd/korvane/method.h"
#include "cmd/korvane/test_runner.h"
#include "console/color.h"
#include "console/console.h"
#include "console/proto_grid.h"
#include "console/rows.h"
#include "console/verdict_block.h"
#include "measure/matrix.h"
#include "verdict/decide_matrix.h"
#include "verdict/interrupted.h"

namespace korvane::cli {
namespace {

constexpr const char* kProtoTitle = "协议 × 端口 上行识别";

// HTTPS goes to the node's web host name, whose certificate the system store
// must vouch for; the native wrap inside TLS is asked for by ALPN.
std::optional<measure::TLSConfig> protoTLS(const target& t) {
  if (t.webHost.empty()) return std::nullopt;
  return measure::TLSConfig{.ServerName = t.webHost, .NextProtos = {"korvane"}};
}

void protoProgress(int index, int total, const std::string& label, const records::Result* r) {
  if (r == nullptr) return;
  console::out().Print(
      "  " +
      console::paint(console::colors().grey, base::Sprintf("[%d/%d] %s", index, total, label.c_str())) +
      "\n");
  showThroughput(*r);
}

int protoExitCode(const records::Verdict& v) {
  const bool finding = v.Kind == records::kKindDegraded || v.Kind == records::kKindPortShaping ||
                       v.Kind == records::kKindProtocolShaping;
  return finding ? kExitDegraded : kExitOK;
}

report::Method protoMethod(const common& c) {
  report::Method m = methodOf("", c);
  m.RateLimit = "上行不限速（进节点的流量不计费）";
  m.Notes =
      "协议 × 端口 上行交叉测试：HTTPS、明文 HTTP（定长 POST，与浏览器相同）、korvane 自有协议，各在 TCP/443 "
      "与 "
      "TCP/80 上测上行";
  return m;
}

}  // namespace

int cmdProto(std::stop_token ctx, std::span<const std::string> words) {
  using namespace std::chrono_literals;
  base::FlagSet fs("proto");
  common c;
  c.bind(fs);
  if (const Words parsed = parseMixed(fs, c, words); !parsed) return parsed.error();
  // Shorter and single-stream by default: eight full uploads run back to back.
  if (!fs.IsSet("dur")) c.dur = 5s;
  if (!fs.IsSet("streams")) c.streams = 1;
  setColor(c);
  console::setReportOnly(c.jsonOut);
  const auto t = resolveNode(ctx, c);
  if (!t) {
    console::errf(t.error().Message());
    return kExitNoNode;
  }
  header(kProtoTitle, *t);
  const std::optional<measure::TLSConfig> tls = protoTLS(*t);
  if (!tls)
    console::out().Print(
        "  " + console::paint(console::colors().amber, "节点没有 HTTPS 证书，HTTPS 一行不测") + "\n");
  console::out().Print("  " + console::paint(console::colors().grey, console::protoPlanText(c.dur)) + "\n\n");

  measure::Options base;
  base.Streams = c.streams;
  base.Dur = c.dur;
  base.TestID = measure::NewTestID();
  base.OnQueue = cliQueueNotice;
  const std::vector<records::MatrixCell> cells =
      measure::ProtocolMatrix(ctx, t->dialHost, tls, protoProgress, base);

  report::Report rep = newReport(kProtoTitle, *t);
  for (const records::MatrixCell& cell : cells) {
    if (cell.Result) rep.Tests->push_back(*cell.Result);
  }
  rep.Verdict = verdict::DecideMatrix(cells);
  verdict::judgeInterrupted(ctx, rep.Verdict, !cells.empty());
  rep.Method = protoMethod(c);
  console::out().Print("\n");
  console::printProtoGrid(*rep.Tests, verdict::SlowBelow(*rep.Tests));
  console::out().Print("\n");
  console::printVerdict(rep.Verdict);
  return finish(ctx, c, rep, protoExitCode(rep.Verdict));
}

}  // namespace korvane::cli
