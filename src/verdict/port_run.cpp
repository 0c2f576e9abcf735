#include "verdict/port_run.h"

#include "verdict/decide.h"
#include "verdict/summarize.h"

namespace korvane::verdict {

std::vector<records::PortVerdict> decidePorts(const std::optional<records::Result>& control,
                                              const std::vector<records::Result>& ports) {
  std::vector<records::PortVerdict> verdicts;
  for (size_t i = 0; i < ports.size(); ++i) {
    std::vector<records::Result> peers;
    if (control) peers.push_back(*control);
    for (size_t k = 0; k < ports.size(); ++k) {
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

}  // namespace korvane::verdict
