#pragma once
// The judgement of a port run: each port against its peers, and the run's
// verdict.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// One verdict per port result, in order; a port's peers are the control result
// (when there is one) and every other port result that reached the node.
std::vector<records::PortVerdict> decidePorts(const std::optional<records::Result>& control,
                                              const std::vector<records::Result>& ports);

// The run's verdict, with the loss-or-limit line of the tests as extra
// evidence; "inconclusive" when the node stopped answering during any test
// (judgeNodeLost), whatever the other ports show.
records::Verdict overallVerdict(const std::vector<records::PortVerdict>& verdicts, bool comparable,
                                const std::vector<records::Result>& tests);

// Whether the node stopped answering during any of `tests`.
bool nodeLostIn(std::span<const records::Result> tests);
// Makes `v` the run verdict of a run whose node stopped answering: which
// tests it hit, and that the rest lacks its comparison; the evidence stays.
void judgeNodeLost(records::Verdict& v, std::span<const records::Result> tests);
// Adds to the run's verdict each of `findings` (where a blocked port ends,
// what each round measured) that its detail and evidence do not carry yet:
// with several ports the run's evidence names each port's title only.
void AddFindings(records::Verdict& run, const std::vector<std::string>& findings);

}  // namespace korvane::verdict
