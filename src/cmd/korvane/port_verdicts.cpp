/*
 * Judges each port against the other results of the same run, then reduces those judgements to one
 * verdict and an exit code. decidePorts comes first, and overallVerdict and verdictExitCode each
 * read its output independently. The comparison rules themselves live in measure::Decide and
 * measure::Summarize.
 */
#include "cmd/korvane/port_verdicts.h"

#include <algorithm>

#include "cmd/korvane/commands.h"
#include "measure/decide.h"
#include "measure/summarize.h"
#include "measure/tcp_info.h"

namespace korvane::cli {

std::vector<measure::PortVerdict> decidePorts(const std::optional<measure::Result>& control,
                                              const std::vector<measure::Result>& ports) {
  std::vector<measure::PortVerdict> verdicts;
  for (size_t i = 0; i < ports.size(); ++i) {
    std::vector<measure::Result> peers;
    // The control joins the peers whatever its Reach, while other ports must have reached the
    // node. A port is left out of its own peers by index.
    if (control) peers.push_back(*control);
    for (size_t k = 0; k < ports.size(); ++k) {
      if (k != i && ports[k].Reach == measure::kReachOK) peers.push_back(ports[k]);
    }
    measure::PortVerdict pv;
    pv.Port = ports[i].Port;
    pv.Verdict = measure::Decide(ports[i], peers);
    verdicts.push_back(std::move(pv));
  }
  return verdicts;
}

measure::Verdict overallVerdict(const std::vector<measure::PortVerdict>& verdicts, bool comparable,
                                const std::vector<measure::Result>& tests) {
  measure::Verdict v = measure::Summarize(verdicts, comparable);
  if (auto line = measure::LossOrLimit(tests)) v.Evidence.push_back(*line);
  return v;
}

int verdictExitCode(const std::vector<measure::PortVerdict>& verdicts) {
  int code = kExitOK;
  for (const auto& pv : verdicts) {
    const std::string& kind = pv.Verdict.Kind;
    // max keeps the worst outcome whatever the order, so a degraded port after a blocked one
    // leaves the code at 2.
    if (kind == measure::kKindPortBlocked) code = std::max(code, kExitBlocked);
    if (kind == measure::kKindPortShaping || kind == measure::kKindDegraded)
      code = std::max(code, kExitDegraded);
  }
  return code;
}

}  // namespace korvane::cli
