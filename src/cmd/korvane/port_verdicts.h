#pragma once
// The port command's judgement: each port against its peers, the run's
// verdict, and the exit code the port verdicts give.

#include <optional>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::cli {

// One verdict per port result, in order; a port's peers are the control result
// (when there is one) and every other port result that reached the node.
std::vector<records::PortVerdict> decidePorts(const std::optional<records::Result>& control,
                                              const std::vector<records::Result>& ports);

// The run's verdict, with the loss-or-limit line of the tests as extra evidence.
records::Verdict overallVerdict(const std::vector<records::PortVerdict>& verdicts, bool comparable,
                                const std::vector<records::Result>& tests);

// 2 for a blocked port, 1 for shaping or degradation, else 0.
int verdictExitCode(const std::vector<records::PortVerdict>& verdicts);

}  // namespace korvane::cli
