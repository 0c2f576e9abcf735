/*
 * Turns a stored report into the texts, rows and charts the report page prints. buildView drives
 * it: it copies the report into the view, then lets one helper per section fill its own fields,
 * skipping the optional sections the report lacks. Table rows come from makeRow, which combines a
 * test with the run's verdict, the control ports and a mark computed beforehand over the whole
 * run. Placeholders such as "—" stand where a value was not measured.
 */
#include "center/view.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/format.h"
#include "verdict/trace_decide.h"

namespace korvane::center {
namespace {

using records::Result;

std::string confidenceCN(std::string_view c) {
  if (c == "low") return "低";
  if (c == "medium") return "中";
  if (c == "high") return "高";
  return "—";
}

std::string verdictColor(std::string_view kind) {
  if (kind == "ok") return "#0F7B6C";
  if (kind == "degraded") return "#B26B00";
  if (kind == "port_blocked" || kind == "port_shaping" || kind == "protocol_shaping") return "#C0246A";
  return "#9A968E";
}

// Picks at most two charts from the tests that carry samples. The first non-control test becomes
// the main chart with the first control test drawn against it; further control tests are dropped,
// and further non-control tests compete for the second place in list order.
void addCharts(reportView& v, const std::vector<Result>& tests, const std::set<int>& controls) {
  const Result *main = nullptr, *control = nullptr;
  std::vector<const Result*> extra;
  for (const Result& t : tests) {
    if (t.Dir == "probe" || t.Samples.empty()) continue;
    if (controls.contains(t.Port)) {
      if (!control) control = &t;
    } else if (!main) {
      main = &t;
    } else {
      extra.push_back(&t);
    }
  }
  // With only control ports sampled, the control becomes the main chart and has nothing to be
  // compared with.
  if (!main && control) std::swap(main, control);
  // Only the main chart gets the verdict, read from v.R, so buildView must have copied the report
  // before this runs.
  if (main) v.Charts.push_back(makeChart(*main, control, &v.R.Verdict));
  for (const Result* t : extra) {
    if (v.Charts.size() >= 2) break;
    v.Charts.push_back(makeChart(*t, nullptr, nullptr));
  }
}

// In a protocol comparison run, tests far below the best one are marked slow.
std::vector<std::string> uploadMarks(const std::vector<Result>& tests) {
  // One entry per test, at the same index. All stay empty unless some test used the "native" wrap,
  // which is what makes the run a comparison.
  std::vector<std::string> marks(tests.size());
  if (std::none_of(tests.begin(), tests.end(), [](const Result& t) { return t.Wrap == "native"; }))
    return marks;
  double best = 0;
  for (const Result& t : tests)
    if (t.Reach == records::kReachOK) best = std::max(best, t.Mbps);
  for (size_t i = 0; i < tests.size(); ++i) {
    const Result& t = tests[i];
    // With a best rate of 100 Mbps, a reachable test at 34 is "slow" and one at 35 is "fast".
    // Unreachable tests also get "fast", but makeRow settles their state before it looks at the
    // mark.
    marks[i] = (t.Reach == records::kReachOK && t.Mbps > 0 && t.Mbps < 0.35 * best) ? "slow" : "fast";
  }
  return marks;
}

// Adds one row per hop and flags the one with the largest step in round-trip time.
void addHops(reportView& v, const records::TraceResult& trace) {
  const std::optional<verdict::HopStep> worst = verdict::biggestStep(trace.Hops);
  for (size_t i = 0; i < trace.Hops.size(); ++i) {
    const records::Hop& h = trace.Hops[i];
    hopView hv{h.TTL, h.IP, "", "", "", false};
    if (h.IP.empty()) {
      // A silent hop has no time to print, so the whole row is replaced by placeholders and cannot
      // be flagged.
      hv = {h.TTL, "*", "—", "100", "无应答：这台设备通常只是不回 ICMP", false};
    } else {
      hv.RTT = base::Sprintf("%.1f", h.RTTMs);
      hv.Loss = std::to_string(h.Loss);
      // The destination is tested first: even when the largest step ends there, it is labelled as
      // the target and not flagged.
      if (h.Dest) {
        hv.Note = "目标";
      } else if (worst && worst->Index == i) {
        hv.Note = base::Sprintf("这一段 +%.1f ms，是路径上最贵的一跳", worst->StepMs);
        hv.Bad = true;
      }
    }
    v.Hops.push_back(std::move(hv));
  }
  v.TraceNote =
      "逐跳是按 TTL 递增探测出来的：每行是到那台设备的往返时间，相邻两行之差就是那一段链路的代价。"
      "中间某跳丢包而后面的跳正常，说明那台设备限制了对自己的 ICMP，不是故障。";
}

void addMTU(reportView& v, const records::MTUResult& mtu) {
  if (mtu.PathMTU <= 0) return;
  v.MTULine = base::Sprintf("路径 %d 字节", mtu.PathMTU);
  if (mtu.LocalMTU > 0) v.MTULine += base::Sprintf("　本机接口 %d 字节", mtu.LocalMTU);
  // A narrower segment is reported only when both sizes are known, for example path 1400 against
  // local 1500.
  v.MTUNote =
      (mtu.LocalMTU > 0 && mtu.PathMTU < mtu.LocalMTU)
          ? "中间有更窄的一段：大包会被丢弃，如果那一段不回 ICMP，就是「握手正常、传大文件卡死」的 MTU 黑洞"
          : "整条路径都能通过本机发得出的最大包";
}

// The order of the cases matters: a ping that could not be sent must be ruled out before zero
// replies are read as silence from the host.
void addPing(reportView& v, const records::PingResult& p) {
  if (p.Unsupported) {
    v.PingLine = "未测";
    v.PingNote = "本机无法发送 ICMP，未做此项";
  } else if (p.Sent == 0 && !p.Err.empty()) {
    // Nothing went out: no statement about the path, only why.
    v.PingLine = "未测";
    v.PingNote = "ping 没有发出：" + p.Err;
  } else if (p.Recv > 0) {
    v.PingLine = base::Sprintf("%d/%d 回包　min/avg/max %.1f/%.1f/%.1f ms　抖动 %.1f ms", p.Recv, p.Sent,
                               p.MinMs, p.AvgMs, p.MaxMs, p.MdevMs);
    v.PingNote = p.LossPct > 0 ? "存在丢包，链路本身即不稳定 —— 端口级差异要在此基础上看"
                               : "主机可达、链路通畅，因此下面的端口差异不是「机器没了」";
  } else {
    v.PingLine = base::Sprintf("0/%d 回包", p.Sent);
    v.PingNote = "ICMP 无响应：可能被路径或安全组过滤，不能据此判定主机离线";
  }
}

}  // namespace

std::string joinInts(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : " / ") + std::to_string(v);
  return out;
}

// Fills the measured columns first, then lets the first matching rule choose the state text and
// its CSS class.
rowView makeRow(const Result& test, bool isControl, const records::Verdict& verdict, std::string_view mark) {
  rowView r;
  r.Port = test.Port;
  r.Proto = protoLabel(test.Proto);
  r.Wrap = test.Wrap.empty() ? "" : wrapLabel(test.Wrap);
  r.Dir = dirLabel(test.Dir);
  // A stored count of 0 is shown as one stream.
  r.Streams = std::max(test.Streams, 1);
  if (test.Round >= 2) r.Round = base::Sprintf("第 %d 轮", test.Round);
  const bool ok = test.Reach == records::kReachOK;
  // A probe carries no throughput, so it shows a dash even when it reached the port.
  r.Mbps = (test.Dir != "probe" && ok) ? base::Sprintf("%.1f", test.Mbps) : "—";
  r.Loss = r.Jitter = "—";
  if (test.Proto == "udp" && ok) {
    r.Loss = base::Sprintf("%.2f", test.LossPct);
    if (test.JitterMs > 0) r.Jitter = base::Sprintf("%.2f", test.JitterMs);
  }
  // Sets both state fields on r and returns a copy, so each rule below can end the function in one
  // line.
  auto state = [&r](const char* text, const char* cls) {
    r.State = text;
    r.Class = cls;
    return r;
  };
  // Must precede the !ok test, since a reserved port is not kReachOK either and would be shown as
  // blocked.
  if (test.Reach == records::kReachReserved) return state("节点保留 · 未测", "t-none");
  if (!ok) return state("不通", "t-bad");
  // An ObservedPort of 0 means there is nothing to compare.
  if (test.ObservedPort != 0 && test.ObservedPort != test.Port) return state("端口不符", "t-bad");
  // In a comparison run the mark is non-empty, so it decides here and the control and verdict
  // rules below are not reached.
  if (mark == "slow") return state("上行被压低", "t-bad");
  if (mark == "fast") return state("放行", "t-ok");
  // Precedes the verdict rules because the verdict covers the whole run: control rows stay normal
  // while other reachable rows take the run's fault.
  if (isControl) return state("对照 · 正常", "t-ok");
  if (verdict.Kind == "port_shaping" || verdict.Kind == "port_blocked") return state("异常", "t-bad");
  if (verdict.Kind == "degraded") return state("降级", "t-warn");
  return state("正常", "t-ok");
}

// Leaves the mail fields at their defaults; they are not derived from the report.
reportView buildView(const report::Report& r, std::string origin) {
  reportView v;
  v.R = r;
  v.Origin = std::move(origin);
  v.ConfidenceCN = confidenceCN(r.Verdict.Confidence);
  v.ControlPorts = joinInts(r.Verdict.ControlPorts);
  v.VerdictColor = verdictColor(r.Verdict.Kind);
  const std::set<int> controls(r.Verdict.ControlPorts.begin(), r.Verdict.ControlPorts.end());
  // A static empty list lets `tests` be a plain reference whether or not the report has tests,
  // without copying them.
  static const std::vector<Result> kNone;
  const std::vector<Result>& tests = r.Tests ? *r.Tests : kNone;
  addCharts(v, tests, controls);
  const std::vector<std::string> marks = uploadMarks(tests);
  // A run over both families lists each port twice: the rows say which is which.
  std::set<int> families;
  for (const Result& t : tests)
    if (t.Family != 0) families.insert(t.Family);
  for (size_t i = 0; i < tests.size(); ++i) {
    v.Rows.push_back(makeRow(tests[i], controls.contains(tests[i].Port), r.Verdict, marks[i]));
    // Only a run with both families gets the suffix, and tests with Family 0 stay unlabelled even
    // then.
    if (families.size() > 1 && tests[i].Family != 0)
      v.Rows.back().Proto += " · IPv" + std::to_string(tests[i].Family);
  }
  if (r.Trace) addHops(v, *r.Trace);
  v.Walks = walkViews(r);
  if (!v.Walks.empty())
    v.WalkNote =
        "逐跳定位：向不通的端口和能通的端口各发 TTL 递增的探测包（TCP 为 SYN，UDP "
        "为原生握手包），每一行是第几跳回应的设备；"
        "不通的端口在哪一跳之后不再有回应、而能通的端口继续往前走，拦截就在那一段。";
  // The page has one TCP line, so the first test with TCP data supplies it.
  for (const Result& t : tests) {
    if (!t.TCP) continue;
    v.TCPLine = t.TCP->Line();
    v.TCPNote = t.TCP->Note();
    break;
  }
  if (r.MTU) addMTU(v, *r.MTU);
  if (r.Ping) addPing(v, *r.Ping);
  return v;
}

}  // namespace korvane::center
