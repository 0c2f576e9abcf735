#pragma once
// Folding the per-port verdicts of a run into the run's verdict.

#include <span>

#include "records/verdict.h"

namespace korvane::measure {

// The run verdict: the worst port's verdict (first of the most severe) with
// one evidence line per port and a title counting the ports with problems.
// `comparable` tells whether the run had anything to compare with (a control
// port measured, or more than one port tested). Pure.
records::Verdict Summarize(std::span<const records::PortVerdict> verdicts, bool comparable);

}  // namespace korvane::measure
