#pragma once
// Judging one port against the other ports measured in the same run.

#include <span>

#include "measure/result.h"
#include "measure/verdict.h"

namespace korvane::measure {

// The verdict of `target` with `others` as controls: the control-port results
// of the run and the other ports' results that reached the node (the target
// itself not among them). A control is usable when it reached the node and
// moved data. Pure.
Verdict Decide(const Result& target, std::span<const Result> others);

}  // namespace korvane::measure
