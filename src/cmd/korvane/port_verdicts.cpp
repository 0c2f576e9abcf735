/*
 * Judges ports in three steps: each port result is decided against its peers, the port verdicts
 * are summed up for the run, and the same verdicts give the exit code. The functions keep no
 * state, so a caller may amend the port verdicts between the steps, and the summary and exit code
 * then follow the amended list.
 */
#include "cmd/korvane/port_verdicts.h"

#include <algorithm>

#include "cmd/korvane/commands.h"
#include "measure/tcp_info.h"
#include "verdict/decide.h"
#include "verdict/summarize.h"

namespace korvane::cli {

std::vector<records::PortVerdict> decidePorts(const std::optional<records::Result>& control,
                                              const std::vector<records::Result>& ports) {
  std::vector<records::PortVerdict> verdicts;
  for (size_t i = 0; i < ports.size(); ++i) {
    std::vector<records::Result> peers;
    if (control) peers.push_back(*control);
    for (size_t k = 0; k < ports.size(); ++k) {
      // A failed port still gets its own verdict but is no yardstick for others. With results OK,
      // failed, OK and no control, the failed one has two peers and the others one each.
      if (k != i && ports[k].Reach == records::kReachOK) peers.push_back(ports[k]);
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
  if (auto line = verdict::LossOrLimit(tests)) v.Evidence.push_back(*line);
  return v;
}

int verdictExitCode(const std::vector<records::PortVerdict>& verdicts) {
  // Taking the maximum lets the worst port win in any order.
  int code = kExitOK;
  for (const auto& pv : verdicts) {
    const std::string& kind = pv.Verdict.Kind;
    if (kind == records::kKindPortBlocked) code = std::max(code, kExitBlocked);
    if (kind == records::kKindPortShaping || kind == records::kKindDegraded)
      code = std::max(code, kExitDegraded);
  }
  return code;
}

}  // namespace korvane::cli
