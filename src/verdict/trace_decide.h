#pragma once
// The verdict on a trace and its text pieces.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "records/trace_result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// The verdict on a trace; none = no trace was made. Pure.
records::Verdict DecideTrace(const std::optional<records::TraceResult>& t);

// The hop after which the round trip grows the most: among the hops with an
// IP and a positive RTT, each one's step over the previous such hop; the
// largest positive step wins, the earlier hop on a tie.
struct HopStep {
  size_t Index = 0;
  double StepMs = 0;
};
std::optional<HopStep> biggestStep(std::span<const records::Hop> hops);

// "第 3 跳 10.0.0.1 12.5 ms（丢 33%） ← 目标".
std::string hopLine(int ttl, const std::string& ip, int loss, bool dest, double rtt);
// "第 %d 跳 %s" of the last hop before index n that has an address; "（无）".
std::string prevIP(std::span<const records::Hop> hops, size_t n);

}  // namespace korvane::verdict
