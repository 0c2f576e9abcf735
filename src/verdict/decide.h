#pragma once
// Judging one port against the other ports measured in the same run.

#include <span>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// Below this share of the best control's rate a port is clearly slower.
inline constexpr double kClearlySlower = 0.5;

// The verdict of `target` with `others` as controls: the control-port results
// of the run and the other ports' results that reached the node (the target
// itself not among them). A control is usable when it reached the node and
// moved data, and the node did not stop answering during it. A target during
// which the node stopped answering is "inconclusive", whatever its figures. Pure.
records::Verdict Decide(const records::Result& target, std::span<const records::Result> others);

}  // namespace korvane::verdict
