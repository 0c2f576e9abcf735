#pragma once
// The judgement of a port run: each port against its peers, and the run's
// verdict.

#include <optional>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// One verdict per port result, in order; a port's peers are the control result
// (when there is one) and every other port result that reached the node.
std::vector<records::PortVerdict> decidePorts(const std::optional<records::Result>& control,
                                              const std::vector<records::Result>& ports);

// The run's verdict, with the loss-or-limit line of the tests as extra evidence.
records::Verdict overallVerdict(const std::vector<records::PortVerdict>& verdicts, bool comparable,
                                const std::vector<records::Result>& tests);

}  // namespace korvane::verdict
