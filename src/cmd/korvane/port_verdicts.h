#pragma once
// The port command's judgement: each port against its peers, the run's
// verdict, and the exit code the port verdicts give.

#include <optional>
#include <vector>

#include "measure/result.h"
#include "measure/verdict.h"

namespace korvane::cli {

// One verdict per port result, in order; a port's peers are the control result
// (when there is one) and every other port result that reached the node.
std::vector<measure::PortVerdict> decidePorts(const std::optional<measure::Result>& control,
                                              const std::vector<measure::Result>& ports);

// The run's verdict, with the loss-or-limit line of the tests as extra evidence.
measure::Verdict overallVerdict(const std::vector<measure::PortVerdict>& verdicts, bool comparable,
                                const std::vector<measure::Result>& tests);

// 2 for a blocked port, 1 for shaping or degradation, else 0.
int verdictExitCode(const std::vector<measure::PortVerdict>& verdicts);

}  // namespace korvane::cli
