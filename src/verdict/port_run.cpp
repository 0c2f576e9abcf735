/*
 * Judges port results against one another, condenses them into a run verdict and corrects it when
 * the node went away. The order in overallVerdict matters: the summary comes first, judgeNodeLost
 * then overwrites its conclusion but keeps its evidence, and the loss line is appended to either.
 */
#include "verdict/port_run.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "verdict/decide.h"
#include "verdict/summarize.h"

namespace korvane::verdict {

std::vector<records::PortVerdict> decidePorts(const std::optional<records::Result>& control,
                                              const std::vector<records::Result>& ports) {
  std::vector<records::PortVerdict> verdicts;
  for (size_t i = 0; i < ports.size(); ++i) {
    std::vector<records::Result> peers;
    // The control joins the peers whatever its reach, unlike the ports below.
    if (control) peers.push_back(*control);
    for (size_t k = 0; k < ports.size(); ++k) {
      // Leaves out the port itself, ports that failed, and those during which the node vanished,
      // as none of them is a yardstick.
      if (k != i && ports[k].Reach == records::kReachOK && !ports[k].NodeLost) peers.push_back(ports[k]);
    }
    records::PortVerdict pv;
    pv.Port = ports[i].Port;
    pv.Verdict = verdict::Decide(ports[i], peers);
    verdicts.push_back(std::move(pv));
  }
  return verdicts;
}

records::Verdict overallVerdict(const std::vector<records::PortVerdict>& verdicts, bool comparable,
                                const std::vector<records::Result>& tests) {
  records::Verdict v = verdict::Summarize(verdicts, comparable);
  if (nodeLostIn(tests)) judgeNodeLost(v, tests);
  if (auto line = verdict::LossOrLimit(tests)) v.Evidence.push_back(*line);
  return v;
}

bool nodeLostIn(std::span<const records::Result> tests) {
  return std::any_of(tests.begin(), tests.end(), [](const records::Result& t) { return t.NodeLost; });
}

void judgeNodeLost(records::Verdict& v, std::span<const records::Result> tests) {
  std::vector<std::string> lost;
  for (const records::Result& t : tests)
    if (t.NodeLost) lost.push_back(base::Sprintf("%s/%d", t.Proto == "udp" ? "UDP" : "TCP", t.Port));
  std::string ports;
  for (const std::string& p : lost) ports += (ports.empty() ? "" : "、") + p;
  v.Kind = records::kKindInconclusive;
  v.Confidence = records::kConfidenceLow;
  v.Title = base::Sprintf("测试途中节点停止了响应（%s），本次结果不完整", ports.c_str());
  v.Detail =
      "节点在这次运行中不再应答（停了、重启了，或整条路断了）：受影响的测试不算数，其余端口缺了对照 —— "
      "等节点恢复后重测。";
  // The shape belonged to the conclusion just replaced.
  v.Shape.reset();
}

void AddFindings(records::Verdict& run, const std::vector<std::string>& findings) {
  for (const std::string& f : findings) {
    // A finding inside a longer detail counts as carried, while evidence must match exactly. Lines
    // pushed here are searched too, so a repeated finding is added once.
    if (run.Detail.find(f) != std::string::npos) continue;
    if (std::find(run.Evidence.begin(), run.Evidence.end(), f) != run.Evidence.end()) continue;
    run.Evidence.push_back(f);
  }
}

}  // namespace korvane::verdict
