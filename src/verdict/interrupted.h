#pragma once
// The verdict of a run stopped by Ctrl-C (SIGINT or SIGTERM): drawn from the
// tests it finished alone. The test that was running when the stop came is
// dropped: a cancelled test is neither reached nor blocked. A test that
// returns once the stop has been requested counts as cut short (its result
// cannot tell the two apart).

#include <stop_token>

#include "records/verdict.h"

namespace korvane::verdict {

inline constexpr const char* kNothingMeasured = "测试被中断，没有测完任何一项";

// Nothing once `ctx` has not been stopped. Otherwise, with nothing measured
// that the verdict could rest on, it becomes "inconclusive" with `title`
// saying what is missing; else it gains a line saying it rests on the tests
// finished before the stop.
void judgeInterrupted(std::stop_token ctx, records::Verdict& v, bool measuredAny,
                      const char* title = kNothingMeasured);

}  // namespace korvane::verdict
