/*
 * Fills in the parts of a browser speed test's report that the center decides itself.
 * completeWebReport overwrites the limitations, node, verdict and method, taking the numbers from
 * the report's tests and the names and rate limit from the registered node. The verdict is a
 * summary rather than a judgement: it lists the rates per port and stays "inconclusive" whatever
 * they are. Ports are listed in order of first appearance, so title, evidence and method agree.
 */
#include "center/web_report.h"

#include <algorithm>
#include <map>

#include "base/format.h"

namespace korvane::center {
namespace {

// Probes and other directions carry no rate to report and are left out of every list below.
bool measured(const records::Result& t) { return t.Dir == "down" || t.Dir == "up"; }

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// Distinct measured ports in order of first appearance.
std::vector<int> measuredPorts(const std::vector<records::Result>& tests) {
  std::vector<int> ports;
  for (const records::Result& t : tests)
    if (measured(t) && std::find(ports.begin(), ports.end(), t.Port) == ports.end()) ports.push_back(t.Port);
  return ports;
}

std::string shortLabel(int port) { return port == 80 ? "HTTP/80" : base::Sprintf("HTTPS/%d", port); }

}  // namespace

// Built on first use and returned by reference; callers that store it take a copy.
const std::vector<report::Limitation>& browserLimitations() {
  static const std::vector<report::Limitation> kList = {
      {"任意 TCP 端口", "浏览器只会说 HTTPS：3389、5060、游戏端口上跑的真实协议，它一概碰不到", false},
      {"裸 UDP 吞吐", "WebRTC 之外发不出裸 UDP 包，RDP / 游戏 / 音视频的真实上限测不到", false},
      {"端口限速检测", "同一时刻几个端口互相对照、逐秒看曲线掉档；浏览器的计时被缓冲和 TLS 抹平，看不出来",
       false},
      {"按协议识别限速",
       "同一端口用 HTTPS、明文 HTTP、自有协议各测一遍，揪出「只放行网页流量」的线路；浏览器只能发它自己的 "
       "HTTPS",
       false},
      {"丢包还是限速", "重传率和拥塞窗口是内核数据，JS 读不到；同样慢，丢包该查线路，限速该找运营商", false},
      {"iperf3 兼容",
       "节点任意 TCP 端口都接受标准 iperf3：结果能用每个网工都信任的工具自己复核，不用信我们的一面之词",
       false},
  };
  return kList;
}

std::vector<std::string> webPortLabels(const std::vector<records::Result>& tests) {
  std::vector<std::string> labels;
  for (int port : measuredPorts(tests))
    labels.push_back(port == 80 ? "明文 HTTP/80（独立窗口）" : base::Sprintf("HTTPS/%d", port));
  return labels;
}

records::Verdict webVerdict(const std::vector<records::Result>& tests, const report::Node& node) {
  // Ports 443 then 80 would come out as 80, 443 if this map were iterated, which is why the texts
  // below follow measuredPorts instead.
  std::map<int, std::pair<double, double>> rates;  // port -> (down, up); later tests replace earlier ones
  for (const records::Result& t : tests) {
    if (!measured(t)) continue;
    (t.Dir == "down" ? rates[t.Port].first : rates[t.Port].second) = t.Mbps;
  }
  std::vector<std::string> labels, lines;
  // measuredPorts applies the same filter as the loop above, so each port here already has its
  // rates.
  for (int port : measuredPorts(tests)) {
    labels.push_back(shortLabel(port));
    lines.push_back(base::Sprintf("%s 下行 %.1f / 上行 %.1f Mbps", shortLabel(port).c_str(),
                                  rates[port].first, rates[port].second));
  }
  records::Verdict v;
  v.Kind = "inconclusive";
  v.Title = base::Sprintf("浏览器 → %s：%s", node.ID.c_str(), join(lines, "；").c_str());
  v.Detail =
      "这是浏览器能达到的全部。除上面列出的端口外没有测其他端口，也没有对照端口和逐秒整形分析，"
      "因此不就「某个端口是否被限速」下判定 —— 那需要本地客户端。";
  v.Confidence = "low";
  v.Evidence.push_back("测量了 " + join(labels, "、"));
  v.Evidence.push_back("无对照端口，未做整形检测");
  // Comparing ports only makes sense with two or more of them.
  if (labels.size() > 1) v.Evidence.push_back("几个端口同节点、同一次运行测得，数字可以直接互相比较");
  // A MaxMbps of 0 or less means no limit to mention; completeWebReport words that case as "无".
  if (node.MaxMbps > 0)
    v.Evidence.push_back(
        base::Sprintf("节点单流上限 %.0f Mbps：数字触顶只说明链路至少有这么快", node.MaxMbps));
  return v;
}

void completeWebReport(report::Report& r, const report::Node& node) {
  static const std::vector<records::Result> kNone;
  // Refers into r.Tests, which stays valid because the assignments below touch other fields only.
  const std::vector<records::Result>& tests = r.Tests ? *r.Tests : kNone;
  r.Untested = browserLimitations();
  // The node's web host and the mode "browser" take the places that a client run fills with its
  // own host and mode.
  r.Node = report::NodeInfo{node.ID, node.Name, node.Region, node.WebHost, "browser"};
  r.Verdict = webVerdict(tests, node);
  // Starts from an empty Method, so nothing of a posted one survives; duration, streams and bucket
  // are fixed values, not read from the tests.
  report::Method m;
  m.Timing = "按时长计时（浏览器到点截断），非按字节";
  m.DurationMs = 10000;
  m.Streams = 1;
  m.BucketMs = 100;
  m.RateLimit = node.MaxMbps > 0 ? base::Sprintf("节点单流上限 %.0f Mbps", node.MaxMbps) : "无";
  m.Clock = "浏览器 performance.now()（单调时钟）";
  m.Notes = base::Sprintf("浏览器沙箱内测量，目标为测速节点 %s 的 %s", node.ID.c_str(),
                          join(webPortLabels(tests), "、").c_str());
  r.Method = m;
}

}  // namespace korvane::center
