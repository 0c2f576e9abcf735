#pragma once
// Folding the per-port verdicts of a run into the run's verdict, and the
// run's loss-or-limit line.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// How bad a verdict kind is: port_blocked 4, port_shaping 3, degraded 2,
// inconclusive 1, ok (or anything else) 0.
int Severity(std::string_view kind);

// The run verdict: the worst port's verdict (first of the most severe) with
// one evidence line per port and a title counting the ports with problems.
// `comparable` tells whether the run had anything to compare with (a control
// port measured, or more than one port tested). Pure.
records::Verdict Summarize(std::span<const records::PortVerdict> verdicts, bool comparable);

// "丢包还是限速 → " and the Note of the first upload that has kernel counters;
// none when no upload has them.
std::optional<std::string> LossOrLimit(std::span<const records::Result> results);

}  // namespace korvane::verdict
